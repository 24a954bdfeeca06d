#include "platform/WorkerThread.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

namespace pm::platform {
namespace {
std::atomic<int32_t> gFailStarts{0};

bool InjectedFailure() noexcept {
    int32_t n = gFailStarts.load();
    while (n != 0) {
        if (n < 0) return true;
        if (gFailStarts.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}
} // namespace

TWorkerThreadScope::TWorkerThreadScope() noexcept = default;

TWorkerThreadScope::~TWorkerThreadScope() = default;

int StartThread(std::thread& thread, std::function<void()> body) noexcept {
    if (InjectedFailure()) return EAGAIN;
    try {
        thread = std::thread(std::move(body));
        return 0;
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EAGAIN;
    }
}

void FailThreadStarts(int32_t count) noexcept { gFailStarts.store(count); }

} // namespace pm::platform
