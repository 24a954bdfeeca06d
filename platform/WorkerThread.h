#pragma once
// Worker threads of the batch and the imaging pool. Starting one may fail
// where memory or address space is short (a ulimit, a full cgroup); callers
// then go on with the threads they have, down to none.
//
// TWorkerThreadScope is the set-up that the system's image codecs need inside
// a batch worker thread, held for the thread's whole run. Linux needs nothing;
// on Windows, where some codecs are COM objects, the worker would join the
// multithreaded apartment.
#include <cstdint>
#include <functional>
#include <thread>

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

// Starts a thread running body into thread (which must not hold one). Returns
// 0, or the system's error number when no thread could be started; thread
// then stays empty and body is dropped unrun. Never throws.
int StartThread(std::thread& thread, std::function<void()> body) noexcept;

// Test seam: the next count starts fail with EAGAIN, as under a thread or
// memory limit; a negative count makes every start fail until the next call,
// 0 ends it.
void FailThreadStarts(int32_t count) noexcept;

} // namespace pm::platform
