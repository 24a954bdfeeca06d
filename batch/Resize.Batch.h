#pragma once
// One set of sources processed in the background by worker threads. The
// caller never waits on it unless it wants to: it polls Done, Stopped and
// Completed, may Cancel, and reads Folder and Items once Done is true. A
// caller that streams results reads each item as soon as Finished says so.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "imaging/Resize.Imaging.h"
#include "options/Resize.Options.h"
#include "storage/Resize.Storage.h"

namespace pm {

// One result of a batch, in the slot of its source.
struct TResultImage {
    std::string Name;           // LabelText of the source, set at creation
    std::filesystem::path Path; // the copy; empty when none was made
    std::string Error;          // empty on success and for sources never reached
    TErrorKind ErrorKind = TErrorKind::Other; // meaningful only with Error
    bool Skipped = false;       // an existing copy was left; Path names it
    int64_t Bytes = 0;          // size of the copy
    TEncodedImage Image;
};

// What a batch does when a copy's plain name already exists in a fixed
// folder. Temporary folders start empty, so there it does not matter.
enum class TExistingCopy {
    Number,    // "Name (2).jpg", ...
    Overwrite, // replace the existing file in one step
    Skip,      // leave it and do not process the source
};

// Steps of one image that TBatchSettings::OnStep reports.
enum class TBatchStep {
    WaitsForMemory, // the images in flight leave no room; reported at most once per image
    Starts,         // its memory is granted; processing begins after the call
};

struct TBatchSettings {
    // Images processed at the same time; 0 keeps BatchWorkerCount's rule.
    int32_t Jobs = 0;
    TExistingCopy Existing = TExistingCopy::Number;
    // Bytes the images in flight may hold together; 0: three quarters of the
    // memory available at the start. Only with more than one worker.
    uint64_t MemoryBudget = 0;
    // Called on a worker thread at each step of an image, with the source's
    // index; none by default. Tests hold an image here or see one wait, which
    // no timing can show reliably. Exceptions it throws are ignored.
    std::function<void(size_t index, TBatchStep step)> OnStep = {};
    // When not even one worker thread can be started: false, the batch is
    // refused with the system's message; true, the constructor processes
    // every source itself on the caller's thread (for callers that wait for
    // the batch anyway, as the command line does).
    bool SerialFallback = false;
};

// Number of workers for a batch: two only for more than one source on more
// than one logical processor with more than 3 GiB of known free memory.
int32_t BatchWorkerCount(size_t sources, unsigned processors, bool memoryKnown, uint64_t availableBytes);

// Number of workers for an explicit number of jobs: never more than there are
// sources, and one when the free memory is unknown (nothing could bound it).
int32_t JobsWorkerCount(int32_t jobs, size_t sources, bool memoryKnown);

// Memory one source is expected to hold while it is processed to edge (0:
// full size): what its decoder will claim (ClaimEstimate, from the header),
// plus the file itself. What is not a regular file, or is missing, counts
// nothing: it fails at once. Never throws.
uint64_t EstimateWorkingBytes(const TSourceImage& source, int32_t edge) noexcept;

class TResizeBatch {
public:
    // Copies sources and options, makes the output folder and starts the
    // workers. Throws pm::Error "Keine Bilder ausgewählt." without sources, or
    // the folder's message; no worker runs then.
    TResizeBatch(const std::vector<TSourceImage>& sources, const TOptions& options,
                 const TBatchSettings& settings = {});
    // Cancels and waits for every worker.
    ~TResizeBatch();
    TResizeBatch(const TResizeBatch&) = delete;
    TResizeBatch& operator=(const TResizeBatch&) = delete;

    // Asks the workers to stop; returns at once.
    void Cancel() noexcept;
    bool Stopped() const noexcept;
    // Sources processed so far, successfully or not.
    int32_t Completed() const noexcept;
    // True once every worker has finished; never blocks. Only then may Items
    // (beyond the names and finished items) and the results be read.
    bool Done() const noexcept;
    // True once Items[index] is final and may be read. Copies are written in
    // source order, so an item is finished only after every earlier one.
    bool Finished(size_t index) const noexcept;
    // Waits at most timeout for Finished(index) or Done(); returns Finished(index).
    bool WaitFinished(size_t index, std::chrono::milliseconds timeout);
    const TOptions& Options() const noexcept { return FOptions; }
    int32_t WorkerCount() const noexcept { return FWorkerCount; }

private:
    struct TSlot {
        std::vector<uint8_t> Stream; // the encoded copy waiting for its turn
        bool Ready = false;          // processed (or given up), may be written
    };

    void Process() noexcept;
    void RunWorker() noexcept;
    bool AcquireMemory(size_t index, uint64_t bytes) noexcept;
    void Report(size_t index, TBatchStep step) noexcept;
    void ReleaseMemory(uint64_t bytes) noexcept;
    void Deliver(size_t index, std::vector<uint8_t>&& stream) noexcept;
    void WriteResult(size_t index, const std::vector<uint8_t>& stream) noexcept;
    void MarkExistingCopies();

    TOptions FOptions;
    TBatchSettings FSettings;
    std::vector<TSourceImage> FSources;
    std::vector<std::thread> FWorkers;
    std::atomic<int32_t> FNext{0};
    std::atomic<int32_t> FCompleted{0};
    std::atomic<int32_t> FCancel{0};
    // Workers still inside Process; a thread cannot be tested for its end
    // without blocking, so each one counts itself out as its last step.
    std::atomic<int32_t> FRunning{0};
    int32_t FWorkerCount = 0;
    // Keeps other clean-ups away from the folder until the workers are gone.
    TBatchFolderHold FFolderHold;

    // FLock guards the slots, the write turn, the memory in use and the
    // names written; FChanged is notified when an item finishes, memory is
    // released or a worker ends.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TSlot> FSlots;
    size_t FNextWrite = 0;
    bool FWriting = false;
    std::unique_ptr<std::atomic<uint8_t>[]> FFinished;
    uint64_t FMemoryBudget = 0; // 0: no bound (one worker)
    uint64_t FMemoryInUse = 0;
    int32_t FInFlight = 0;
    std::set<std::filesystem::path> FWritten; // the copies this batch wrote
    // Incomplete copies of an earlier run that --skip-existing replaces;
    // filled before the workers start, then used by the one writer.
    std::set<std::filesystem::path> FIncomplete;

public:
    std::filesystem::path Folder;
    std::vector<TResultImage> Items;
};

} // namespace pm
