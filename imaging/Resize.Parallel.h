#pragma once
// A small process-wide thread pool for splitting pixel work over rows.
// The calling thread always takes part, so nested calls and concurrent calls
// from several batch workers cannot deadlock; they only share the helpers.
#include <cstdint>
#include <functional>

namespace pm {

// Runs body(begin, end) over consecutive ranges that cover 0..count-1 exactly
// once: a few ranges per thread, each at least `grain` long (except the
// last), on at most MaxThreads() threads at a time. One range (run inline on
// the caller) when there is little work or only one thread. The first exception thrown by any range is
// rethrown here after every range has finished; ranges not yet started are
// then skipped. The body must not depend on how the work is split.
void ParallelFor(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body,
                 int64_t grain = 1);

// Limits how many ranges ParallelFor runs at once; n < 1 restores the default
// (the processors this process may use: its affinity mask and CPU quota, at
// least 1). Values above that still split the work that far, which lets
// tests check that a split does not change a result on any machine.
void SetMaxThreads(int32_t n);
int32_t MaxThreads();

} // namespace pm
