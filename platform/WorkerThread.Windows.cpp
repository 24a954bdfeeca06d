#include "platform/WorkerThread.h"

#include <objbase.h>

namespace pm::platform {

// S_FALSE (already initialised on this thread) also counts as success and
// must be balanced by CoUninitialize; only a failure is not.
TWorkerThreadScope::TWorkerThreadScope() noexcept
    : FInitialised(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

TWorkerThreadScope::~TWorkerThreadScope() {
    if (FInitialised) ::CoUninitialize();
}

} // namespace pm::platform
