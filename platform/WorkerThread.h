#pragma once
// Set-up that the system's image codecs need inside a batch worker thread, held
// for the thread's whole run. Linux needs nothing; on Windows, where some
// codecs are COM objects, the worker would join the multithreaded apartment.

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
