#pragma once
// Set-up that the system's image codecs need inside a batch worker thread, held
// for the thread's whole run. On Windows some codecs are COM objects, so the
// worker joins the multithreaded apartment; Linux needs nothing.

namespace pm::platform {

class TWorkerThreadScope {
public:
    TWorkerThreadScope() noexcept;
    ~TWorkerThreadScope();
    TWorkerThreadScope(const TWorkerThreadScope&) = delete;
    TWorkerThreadScope& operator=(const TWorkerThreadScope&) = delete;

private:
    [[maybe_unused]] bool FInitialised = false;
};

} // namespace pm::platform
