#pragma once
// One set of sources processed in the background by one or two worker
// threads. The caller never waits on it: it polls Done, Stopped and Completed,
// may Cancel, and reads Folder and Items once Done is true.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Resize.Imaging.h"
#include "options/Resize.Options.h"
#include "storage/Resize.Storage.h"

namespace pm {

// One result of a batch, in the slot of its source.
struct TResultImage {
    std::string Name;           // LabelText of the source, set at creation
    std::filesystem::path Path; // the copy; empty when none was made
    std::string Error;          // empty on success and for sources never reached
    int64_t Bytes = 0;          // size of the copy
    TEncodedImage Image;
};

// Number of workers for a batch: two only for more than one source on more
// than one logical processor with more than 3 GiB of known free memory.
int32_t BatchWorkerCount(size_t sources, unsigned processors, bool memoryKnown, uint64_t availableBytes);

class TResizeBatch {
public:
    // Copies sources and options, makes the output folder and starts the
    // workers. Throws pm::Error "Keine Bilder ausgewählt." without sources, or
    // the folder's message; no worker runs then.
    TResizeBatch(const std::vector<TSourceImage>& sources, const TOptions& options);
    // Cancels and waits for every worker.
    ~TResizeBatch();
    TResizeBatch(const TResizeBatch&) = delete;
    TResizeBatch& operator=(const TResizeBatch&) = delete;

    // Asks the workers to stop; returns at once.
    void Cancel() noexcept;
    bool Stopped() const noexcept;
    // Sources finished so far, successfully or not.
    int32_t Completed() const noexcept;
    // True once every worker has finished; never blocks. Only then may Items
    // (beyond the names) and the results be read.
    bool Done() const noexcept;
    const TOptions& Options() const noexcept { return FOptions; }
    int32_t WorkerCount() const noexcept { return FWorkerCount; }

private:
    void Process() noexcept;
    void RunWorker() noexcept;

    TOptions FOptions;
    std::vector<TSourceImage> FSources;
    std::array<std::thread, 2> FWorkers;
    std::atomic<int32_t> FNext{0};
    std::atomic<int32_t> FCompleted{0};
    std::atomic<int32_t> FCancel{0};
    // Workers still inside Process; a thread cannot be tested for its end
    // without blocking, so each one counts itself out as its last step.
    std::atomic<int32_t> FRunning{0};
    int32_t FWorkerCount = 0;
    // Keeps other clean-ups away from the folder until the workers are gone.
    TBatchFolderHold FFolderHold;

public:
    std::filesystem::path Folder;
    std::vector<TResultImage> Items;
};

} // namespace pm
