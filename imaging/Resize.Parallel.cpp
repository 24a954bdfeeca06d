#include "imaging/Resize.Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Processors.h"
#include "platform/WorkerThread.h"

namespace pm {
namespace {

// The processors this process may use (affinity mask and CPU quota), not
// those of the machine.
int32_t HardwareThreads() { return std::min(platform::UsableProcessors(), 256); }

std::atomic<int32_t> gMaxThreads{0}; // 0 = usable processors

struct TJob {
    const std::function<void(int64_t, int64_t)>* Body = nullptr;
    int64_t Count = 0;
    int64_t Ranges = 0;
    std::atomic<int64_t> Next{0};
    std::atomic<bool> Failed{false};
    std::mutex Lock;
    std::condition_variable Finished;
    int64_t Done = 0;            // guarded by Lock
    std::exception_ptr Error;    // guarded by Lock

    // Claims and runs ranges until none is left. Exceptions stay inside: they
    // are carried over to the caller of ParallelFor, never out of a pool thread.
    void Work() {
        for (;;) {
            const int64_t r = Next.fetch_add(1);
            if (r >= Ranges) return;
            std::exception_ptr error;
            if (!Failed.load()) {
                const int64_t begin = Count * r / Ranges;
                const int64_t end = Count * (r + 1) / Ranges;
                try {
                    (*Body)(begin, end);
                } catch (...) {
                    error = std::current_exception();
                    Failed.store(true);
                }
            }
            std::lock_guard<std::mutex> guard(Lock);
            if (error && !Error) Error = error;
            if (++Done == Ranges) Finished.notify_all();
        }
    }
};

class TPool {
public:
    // Takes the helpers the system gives: a start that fails (memory or
    // address space short) leaves the pool smaller, down to none, when the
    // callers do all the work themselves.
    explicit TPool(int32_t helpers) {
        threads_.reserve(size_t(std::max(helpers, 0)));
        for (int32_t i = 0; i < helpers; ++i) {
            std::thread t;
            if (platform::StartThread(t, [this] { Run(); }) != 0) break;
            threads_.push_back(std::move(t));
        }
    }
    int32_t Helpers() const { return int32_t(threads_.size()); }

    void Offer(const std::shared_ptr<TJob>& job, int64_t copies) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (int64_t i = 0; i < copies; ++i) queue_.push_back(job);
        }
        if (copies == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
    }

private:
    void Run() {
        for (;;) {
            std::shared_ptr<TJob> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->Work();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<TJob>> queue_;
    std::vector<std::thread> threads_;
};

// Created on first use and never destroyed: its threads wait idle until the
// process ends, which avoids any ordering trouble between static destructors
// and batch threads still finishing at exit.
TPool& Pool() {
    static TPool* pool = new TPool(HardwareThreads() - 1);
    return *pool;
}

} // namespace

void SetMaxThreads(int32_t n) { gMaxThreads.store(n < 1 ? 0 : n); }

int32_t MaxThreads() {
    const int32_t n = gMaxThreads.load();
    return n > 0 ? n : HardwareThreads();
}

void ParallelFor(int64_t count, const std::function<void(int64_t, int64_t)>& body, int64_t grain) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int32_t threads = MaxThreads();
    // A few ranges per thread: a thread held up by other work on the machine
    // leaves its later ranges to the others.
    constexpr int64_t kRangesPerThread = 4;
    const int64_t ranges = threads <= 1 ? 1 : std::min<int64_t>(threads * kRangesPerThread, (count + grain - 1) / grain);
    if (ranges <= 1) {
        body(0, count);
        return;
    }
    auto job = std::make_shared<TJob>();
    job->Body = &body;
    job->Count = count;
    job->Ranges = ranges;
    TPool& pool = Pool();
    const int64_t helpers = std::min<int64_t>({int64_t(pool.Helpers()), int64_t(threads) - 1, ranges - 1});
    if (helpers > 0) pool.Offer(job, helpers);
    job->Work();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> guard(job->Lock);
        job->Finished.wait(guard, [&] { return job->Done == job->Ranges; });
        error = job->Error;
    }
    if (error) std::rethrow_exception(error);
}

} // namespace pm
