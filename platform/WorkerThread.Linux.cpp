#include "platform/WorkerThread.h"

namespace pm::platform {

TWorkerThreadScope::TWorkerThreadScope() noexcept = default;

TWorkerThreadScope::~TWorkerThreadScope() = default;

} // namespace pm::platform
