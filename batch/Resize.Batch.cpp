#include "batch/Resize.Batch.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "platform/Memory.h"
#include "platform/SystemError.h"
#include "platform/WorkerThread.h"
#include "storage/Resize.Storage.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>

namespace pm {

namespace {
constexpr uint64_t kTwoWorkerMemory = 3221225472ULL; // 3 GiB: each worker holds a full decoded image

// Images in flight may hold this share of the memory the system called
// available at the start; the rest covers the libraries' own buffers and the
// estimate's error.
constexpr uint64_t BudgetOf(uint64_t available) { return available / 4 * 3; }

const char* const kCopyExtensions[] = {".jpg", ".png"};
} // namespace

int32_t BatchWorkerCount(size_t sources, unsigned processors, bool memoryKnown, uint64_t availableBytes) {
    return sources > 1 && processors > 1 && memoryKnown && availableBytes > kTwoWorkerMemory ? 2 : 1;
}

int32_t JobsWorkerCount(int32_t jobs, size_t sources, bool memoryKnown) {
    if (!memoryKnown) return 1;
    return int32_t(std::clamp<int64_t>(int64_t(sources), 1, std::max(jobs, 1)));
}

TResizeBatch::TResizeBatch(const std::vector<TSourceImage>& sources, const TOptions& options,
                           const TBatchSettings& settings) {
    if (sources.empty()) throw Error(Tr("Keine Bilder ausgewählt."));
    FOptions = options;
    FSettings = settings;
    FSources = sources;
    Folder = MakeBatchFolder(FOptions, &FFolderHold);
    Items.resize(FSources.size());
    for (size_t i = 0; i < FSources.size(); ++i) Items[i].Name = FSources[i].LabelText();
    FSlots.resize(FSources.size());
    FFinished = std::make_unique<std::atomic<uint8_t>[]>(FSources.size());
    if (FOptions.FixedFolder && FSettings.Existing == TExistingCopy::Skip) MarkExistingCopies();

    uint64_t available = 0;
    const bool known = platform::AvailablePhysicalMemory(available);
    const int32_t wanted = FSettings.Jobs > 0
                               ? JobsWorkerCount(FSettings.Jobs, FSources.size(), known)
                               : BatchWorkerCount(FSources.size(), platform::LogicalProcessors(), known, available);
    if (known && wanted > 1) FMemoryBudget = FSettings.MemoryBudget > 0 ? FSettings.MemoryBudget : BudgetOf(available);
    FWorkers.reserve(size_t(wanted));
    // Fewer workers than wanted do the whole job, only slower; a thread that
    // cannot be started (memory or address space short) never ends the
    // process.
    int startError = 0;
    for (int32_t w = 0; w < wanted; ++w) {
        FRunning.fetch_add(1);
        std::thread worker;
        startError = platform::StartThread(worker, [this] { Process(); });
        if (startError != 0) {
            FRunning.fetch_sub(1);
            break;
        }
        FWorkers.push_back(std::move(worker));
        ++FWorkerCount;
    }
    if (FWorkerCount > 0) return;
    if (!FSettings.SerialFallback)
        throw Error(platform::SystemErrorText(startError), "starting the worker thread");
    // No thread at all: the caller's own thread does the work, before the
    // constructor returns.
    FRunning.fetch_add(1);
    FWorkerCount = 1;
    Process();
}

TResizeBatch::~TResizeBatch() {
    Cancel();
    for (std::thread& t : FWorkers)
        if (t.joinable()) t.join();
}

void TResizeBatch::Cancel() noexcept { FCancel.exchange(1); }

bool TResizeBatch::Stopped() const noexcept { return FCancel.load() != 0; }

int32_t TResizeBatch::Completed() const noexcept { return FCompleted.load(); }

bool TResizeBatch::Done() const noexcept {
    // acquire pairs with the release of each worker's last step, so the
    // results it wrote are visible once this is true.
    return FRunning.load(std::memory_order_acquire) == 0;
}

bool TResizeBatch::Finished(size_t index) const noexcept {
    return index < Items.size() && FFinished[index].load(std::memory_order_acquire) != 0;
}

bool TResizeBatch::WaitFinished(size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, timeout, [&] { return Finished(index) || Done(); });
    return Finished(index);
}

void TResizeBatch::Process() noexcept {
    RunWorker();
    // The last step: Done() may report the end only once the thread's set-up
    // has been undone too. Taking the lock orders the count with a waiter's
    // test in WaitFinished, so the notification cannot fall between them.
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FRunning.fetch_sub(1, std::memory_order_release);
    }
    FChanged.notify_all();
}

// A complete copy of an earlier run under the source's plain name, with
// either extension, means the source is not processed at all; decided before
// any worker writes, so the answer does not depend on which copy is written
// first. A copy cut short (by a crash of an older version, say) is not
// trusted: the source is processed and its copy replaces the broken one.
void TResizeBatch::MarkExistingCopies() {
    for (size_t i = 0; i < FSources.size(); ++i) {
        const std::string stem = OutputStem(Items[i].Name, FOptions);
        for (const char* ext : kCopyExtensions) {
            const std::filesystem::path path = Folder / (stem + ext);
            std::error_code ec;
            const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
            if (!std::filesystem::exists(status)) continue;
            // Only a regular file of ours can be cut short; a link or anything
            // else under the name is left alone, as before.
            if (std::filesystem::is_regular_file(status) && !IsCompleteCopy(path)) {
                FIncomplete.insert(path);
                continue;
            }
            Items[i].Skipped = true;
            Items[i].Path = path;
            const uintmax_t size = std::filesystem::file_size(path, ec);
            Items[i].Bytes = ec ? 0 : int64_t(size);
            break;
        }
    }
}

// An image may start when the estimate fits beside those in flight, or when
// nothing else runs (one image too large for the budget still gets done, alone).
bool TResizeBatch::AcquireMemory(size_t index, uint64_t bytes) noexcept {
    std::unique_lock<std::mutex> lock(FLock);
    bool reported = false;
    while (!Stopped()) {
        if (FMemoryBudget == 0 || FInFlight == 0 || FMemoryInUse + bytes <= FMemoryBudget) {
            FMemoryInUse += bytes;
            ++FInFlight;
            return true;
        }
        if (!reported && FSettings.OnStep) {
            // Outside the lock, so the observer may call back into the batch.
            reported = true;
            lock.unlock();
            Report(index, TBatchStep::WaitsForMemory);
            lock.lock();
            continue;
        }
        // Cancel does not notify; the short wait bounds how late it is seen.
        FChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    return false;
}

void TResizeBatch::Report(size_t index, TBatchStep step) noexcept {
    if (!FSettings.OnStep) return;
    try {
        FSettings.OnStep(index, step);
    } catch (...) {
    }
}

void TResizeBatch::ReleaseMemory(uint64_t bytes) noexcept {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FMemoryInUse -= bytes;
        --FInFlight;
    }
    FChanged.notify_all();
}

void TResizeBatch::RunWorker() noexcept {
    const TResizeProfile profile = FOptions.Current();
    const platform::TWorkerThreadScope codecs;
    const TCancelTest cancel = [this] { return Stopped(); };
    const int32_t count = int32_t(FSources.size());
    while (!Stopped()) {
        const int32_t i = FNext.fetch_add(1);
        if (i >= count) break;
        TResultImage& result = Items[size_t(i)];
        std::vector<uint8_t> stream;
        if (result.Skipped) {
            FCompleted.fetch_add(1);
            Deliver(size_t(i), std::move(stream));
            continue;
        }
        const uint64_t estimate = FMemoryBudget > 0 ? EstimateWorkingBytes(FSources[size_t(i)], profile.Edge) : 0;
        if (!AcquireMemory(size_t(i), estimate)) {
            Deliver(size_t(i), std::move(stream)); // never started; stays untouched
            break;
        }
        Report(size_t(i), TBatchStep::Starts);
        bool leave = false;
        try {
            result.Image = TEncodedImage{};
            ProcessImage(FSources[size_t(i)], profile, stream, result.Image, cancel);
            if (Stopped()) leave = true; // not counted; the copy is never written
        } catch (const std::bad_alloc&) {
            result.Error = platform::SystemErrorText(ENOMEM);
            result.ErrorKind = TErrorKind::OutOfMemory;
        } catch (const Error& e) {
            result.Error = e.what();
            result.ErrorKind = e.Kind();
        } catch (const std::exception& e) {
            result.Error = e.what();
        } catch (...) {
            result.Error = Tr("Unbekannter Fehler.");
        }
        ReleaseMemory(estimate);
        if (leave || !result.Error.empty()) stream.clear();
        if (!leave) FCompleted.fetch_add(1);
        Deliver(size_t(i), std::move(stream));
        if (leave) break;
    }
}

// Copies are written in source order, so numbered names follow the order of
// the sources whichever image is done first. The worker that finds the next
// slot ready writes every ready slot in turn; the others go on processing.
void TResizeBatch::Deliver(size_t index, std::vector<uint8_t>&& stream) noexcept {
    std::unique_lock<std::mutex> lock(FLock);
    FSlots[index].Stream = std::move(stream);
    FSlots[index].Ready = true;
    if (FWriting) return;
    FWriting = true;
    while (FNextWrite < FSlots.size() && FSlots[FNextWrite].Ready) {
        const size_t k = FNextWrite;
        const std::vector<uint8_t> data = std::move(FSlots[k].Stream);
        FSlots[k].Stream = {};
        lock.unlock();
        if (!data.empty()) WriteResult(k, data);
        lock.lock();
        FFinished[k].store(1, std::memory_order_release);
        ++FNextWrite;
        FChanged.notify_all();
    }
    FWriting = false;
}

// Runs on one writer at a time (FWriting), so FWritten needs no lock of its own.
void TResizeBatch::WriteResult(size_t index, const std::vector<uint8_t>& stream) noexcept {
    TResultImage& result = Items[index];
    try {
        std::filesystem::path plain;
        if (FOptions.FixedFolder && FSettings.Existing == TExistingCopy::Overwrite)
            plain = Folder / (OutputStem(result.Name, FOptions) + result.Image.Ext);
        if (const auto broken = FIncomplete.find(Folder / (OutputStem(result.Name, FOptions) + result.Image.Ext));
            broken != FIncomplete.end()) {
            plain = *broken;
            FIncomplete.erase(broken);
        }
        // A name this batch wrote itself is numbered, never replaced: two
        // sources of the same name both keep their copies.
        if (!plain.empty() && !FWritten.contains(plain)) {
            ReplaceCopy(stream, plain);
            result.Path = plain;
        } else {
            result.Path = WriteCopy(stream, Folder, result.Name, result.Image.Ext, FOptions);
        }
        FWritten.insert(result.Path);
        result.Bytes = int64_t(stream.size());
    } catch (const std::bad_alloc&) {
        result.Error = platform::SystemErrorText(ENOMEM);
        result.ErrorKind = TErrorKind::OutOfMemory;
    } catch (const Error& e) {
        result.Error = e.what();
        result.ErrorKind = e.Kind() == TErrorKind::Other ? TErrorKind::Io : e.Kind();
    } catch (const std::exception& e) {
        result.Error = e.what();
        result.ErrorKind = TErrorKind::Io;
    }
}

} // namespace pm
