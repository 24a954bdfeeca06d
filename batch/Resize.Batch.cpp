#include "batch/Resize.Batch.h"

#include "base/Error.h"
#include "platform/Memory.h"
#include "platform/SystemError.h"
#include "platform/WorkerThread.h"
#include "storage/Resize.Storage.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace pm {

namespace {
constexpr uint64_t kTwoWorkerMemory = 3221225472ULL; // 3 GiB: each worker holds a full decoded image
} // namespace

int32_t BatchWorkerCount(size_t sources, unsigned processors, bool memoryKnown, uint64_t availableBytes) {
    return sources > 1 && processors > 1 && memoryKnown && availableBytes > kTwoWorkerMemory ? 2 : 1;
}

TResizeBatch::TResizeBatch(const std::vector<TSourceImage>& sources, const TOptions& options) {
    if (sources.empty()) throw Error("Keine Bilder ausgewählt.");
    FOptions = options;
    FSources = sources;
    Folder = MakeBatchFolder(FOptions, &FFolderHold);
    Items.resize(FSources.size());
    for (size_t i = 0; i < FSources.size(); ++i) Items[i].Name = FSources[i].LabelText();

    uint64_t available = 0;
    const bool known = platform::AvailablePhysicalMemory(available);
    const int32_t wanted = BatchWorkerCount(FSources.size(), platform::LogicalProcessors(), known, available);
    for (int32_t w = 0; w < wanted; ++w) {
        FRunning.fetch_add(1);
        try {
            FWorkers[size_t(w)] = std::thread(&TResizeBatch::Process, this);
            ++FWorkerCount;
        } catch (const std::system_error& e) {
            FRunning.fetch_sub(1);
            // One worker does the whole job, only slower.
            if (FWorkerCount > 0) break;
            throw Error(platform::SystemErrorText(e.code().value()), "starting the worker thread");
        }
    }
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

void TResizeBatch::Process() noexcept {
    RunWorker();
    // The last step: Done() may report the end only once the thread's set-up
    // has been undone too.
    FRunning.fetch_sub(1, std::memory_order_release);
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
        bool leave = false;
        try {
            std::vector<uint8_t> stream;
            result.Image = TEncodedImage{};
            ProcessImage(FSources[size_t(i)], profile, stream, result.Image, cancel);
            if (Stopped()) {
                leave = true; // not counted; the copy is never written
            } else {
                result.Path = WriteCopy(stream, Folder, result.Name, result.Image.Ext, FOptions);
                result.Bytes = int64_t(stream.size());
            }
        } catch (const std::bad_alloc&) {
            result.Error = platform::SystemErrorText(ENOMEM);
        } catch (const std::exception& e) {
            result.Error = e.what();
        } catch (...) {
            result.Error = "Unbekannter Fehler.";
        }
        if (leave) break;
        FCompleted.fetch_add(1);
    }
}

} // namespace pm
