#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "batch/Resize.Batch.h"
#include "imaging/Resize.Encode.h"
#include "base/Error.h"
#include "platform/Memory.h"
#include "platform/WorkerThread.h"
#include "storage/Resize.Storage.h"
#include "storage/StorageTestEnv.h"

using namespace pm;
using namespace pmtest;
using namespace std::chrono_literals;

namespace {

// A JPEG with some texture, so that decoding and scaling take real time.
fs::path MakeJpeg(const fs::path& path, int32_t w, int32_t h) {
    TImage image(w, h);
    uint32_t state = uint32_t(w * 7919 + h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = image.Row(y);
        for (int32_t x = 0; x < w * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = uint8_t((x + y) / 3 + (state >> 29));
        }
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeJpeg(image, 90, bytes));
    WriteText(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

TOptions Defaults() {
    TOptions o;
    o.Defaults();
    return o;
}

bool WaitDone(const TResizeBatch& b) {
    for (int i = 0; i < 60000 && !b.Done(); ++i) std::this_thread::sleep_for(1ms);
    return b.Done();
}

std::vector<std::string> MarkerNames(const fs::path& folder) {
    std::vector<std::string> names;
    const std::string text = ReadText(folder / kMarkerName);
    size_t start = text.find("\r\n") + 2;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        names.push_back(text.substr(start + 33, end - start - 33));
    return names;
}

bool MachineRunsTwoWorkers() {
    uint64_t bytes = 0;
    const bool known = platform::AvailablePhysicalMemory(bytes);
    return BatchWorkerCount(2, platform::LogicalProcessors(), known, bytes) == 2;
}

using Batch = StorageTest;

// Records the steps the workers report and holds the chosen images at their
// start until Open. A held worker gives up after a minute, so a failing test
// ends instead of hanging in the batch's destructor.
class TSteps {
public:
    using TStep = std::pair<size_t, TBatchStep>;
    explicit TSteps(std::set<size_t> held) : held_(std::move(held)) {}

    TBatchSettings Settings(int32_t jobs, uint64_t memoryBudget = 0) {
        TBatchSettings s{jobs, TExistingCopy::Number, memoryBudget};
        s.OnStep = [this](size_t index, TBatchStep step) {
            std::unique_lock<std::mutex> lock(lock_);
            log_.emplace_back(index, step);
            changed_.notify_all();
            if (step == TBatchStep::Starts && held_.contains(index))
                changed_.wait_for(lock, 60s, [&] { return open_; });
        };
        return s;
    }
    void Open() {
        const std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // The log once it holds count steps; what there is after a minute.
    std::vector<TStep> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, 60s, [&] { return log_.size() >= count; });
        return log_;
    }
    std::vector<TStep> Log() {
        const std::lock_guard<std::mutex> lock(lock_);
        return log_;
    }
    bool WaitFor(TStep step) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, 60s, [&] { return std::ranges::find(log_, step) != log_.end(); });
    }

private:
    const std::set<size_t> held_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TStep> log_;
    bool open_ = false;
};

} // namespace

TEST(BatchWorkers, SecondWorkerNeedsSourcesProcessorsAndMemory) {
    const uint64_t gib3 = 3221225472ULL;
    struct Case { size_t sources; unsigned cpus; bool known; uint64_t bytes; int32_t workers; };
    const Case cases[] = {
        {5, 8, true, 8 * gib3, 2}, {1, 8, true, 8 * gib3, 1}, {5, 1, true, 8 * gib3, 1},
        {5, 8, false, 8 * gib3, 1}, {5, 8, true, gib3, 1},    {5, 8, true, gib3 + 1, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchWorkerCount(c.sources, c.cpus, c.known, c.bytes), c.workers)
            << c.sources << " " << c.cpus << " " << c.known << " " << c.bytes;
    uint64_t bytes = 0;
    EXPECT_TRUE(platform::AvailablePhysicalMemory(bytes));
    EXPECT_GT(bytes, 0u);
}

TEST(BatchWorkers, JobsBoundBySourcesAndKnownMemory) {
    struct Case { int32_t jobs; size_t sources; bool known; int32_t workers; };
    const Case cases[] = {{8, 20, true, 8}, {8, 3, true, 3}, {1, 20, true, 1}, {8, 20, false, 1}, {256, 1, true, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(JobsWorkerCount(c.jobs, c.sources, c.known), c.workers) << c.jobs << " " << c.sources << " " << c.known;
}

// The batch admits a source by what its decoder will claim: the whole
// picture at 13 bytes a pixel, or, where it streams to a smaller edge, the
// scaled picture and 512 rows in flight.
TEST_F(Batch, EstimateFromDeclaredSize) {
    const fs::path jpeg = MakeJpeg(Work() / "a.jpg", 300, 200);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0, 0, 0x0F, 0xA0, 0, 0, 0x0B, 0xB8, 8, 6, 0, 0, 0}; // 4000 x 3000
    WriteText(Work() / "b.png", std::string(png.begin(), png.end()));
    std::vector<uint8_t> interlaced = png;
    interlaced[28] = 1;
    std::vector<uint8_t> bmp(54, 0); // 640 x -480: top-down rows
    bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[18] = 0x80, bmp[19] = 2;
    bmp[22] = 0x20, bmp[23] = 0xFE, bmp[24] = bmp[25] = 0xFF;
    WriteText(Work() / "c.heic", std::string(1000, 'x'));
    const std::vector<uint8_t> heif = {0, 0, 0, 0x10, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
    ASSERT_EQ(::mkfifo((Work() / "pipe.jpg").c_str(), 0600), 0);
    const uint64_t jpegBytes = fs::file_size(jpeg);
    const uint64_t streamed = 1000ull * 750 * 13 + 4000ull * 4 * 512;
    struct Case { const char* name; TSourceImage source; int32_t edge; uint64_t bytes; };
    const Case cases[] = {
        {"JPEG frame header, full size", {jpeg, {}}, 0, 300 * 200 * 13 + jpegBytes},
        {"PNG header, streamed to an edge", {Work() / "b.png", {}}, 1000, streamed + png.size()},
        {"PNG header, full size", {{}, png}, 0, 4000ull * 3000 * 13 + png.size()},
        {"interlaced PNG: read whole", {{}, interlaced}, 1000, 4000ull * 3000 * 13 + png.size()},
        {"BMP header", {{}, bmp}, 300, 640 * 480 * 13 + bmp.size()},
        {"module format: from the file size", {{}, heif}, 300, heif.size() * 6 * 13 + heif.size()},
        {"unknown content", {Work() / "c.heic", {}}, 300, 1000},
        {"missing", {Work() / "fehlt.jpg", {}}, 300, 0},
        {"pipe: never opened", {Work() / "pipe.jpg", {}}, 300, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EstimateWorkingBytes(c.source, c.edge), c.bytes) << c.name;
}

TEST_F(Batch, JobsRunAtOnceAndCopiesAreWrittenInSourceOrder) {
    // The second source is held at its start. The first is written
    // meanwhile; with two jobs the third and fourth are processed beside the
    // held one, yet the third is written only after it, and the numbering
    // follows the sources: the second and third are both named a.jpg.
    fs::create_directories(Work() / "x");
    fs::create_directories(Work() / "y");
    const std::vector<TSourceImage> sources = {{MakeJpeg(Work() / "first.jpg", 120, 90), {}},
                                               {MakeJpeg(Work() / "x" / "a.jpg", 640, 480), {}},
                                               {MakeJpeg(Work() / "y" / "a.jpg", 100, 80), {}},
                                               {MakeJpeg(Work() / "last.jpg", 60, 40), {}}};
    TSteps steps({1});
    TResizeBatch b(sources, Defaults(), steps.Settings(2));
    ASSERT_EQ(b.WorkerCount(), 2);
    EXPECT_TRUE(b.WaitFinished(0, 60s)) << "a copy waited for a later image";
    // The fourth starts on the free worker only once the third is delivered.
    EXPECT_TRUE(steps.WaitFor({3, TBatchStep::Starts})) << "the jobs did not run beside the held one";
    EXPECT_FALSE(b.Finished(1));
    EXPECT_FALSE(b.Finished(2)) << "a copy was written before an earlier one";
    EXPECT_FALSE(fs::exists(b.Folder / "a.jpg"));
    steps.Open();
    ASSERT_TRUE(WaitDone(b));
    EXPECT_EQ(b.Completed(), 4);
    const fs::path names[] = {"first.jpg", "a.jpg", "a (2).jpg", "last.jpg"};
    const int32_t widths[] = {120, 640, 100, 60};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(b.Finished(i)) << i;
        EXPECT_EQ(b.Items[i].Path, b.Folder / names[i]) << i;
        EXPECT_EQ(b.Items[i].Image.W, widths[i]) << i;
    }
}

TEST_F(Batch, MemoryHoldsJobsBack) {
    // Either source alone exceeds the budget. Whichever starts first runs,
    // since nothing else does; the other waits for its memory instead of
    // joining it, and starts only once the first is done. Both are held at
    // their start, so the first two steps are all there can be meanwhile.
    const std::vector<TSourceImage> sources = {{MakeJpeg(Work() / "a.jpg", 640, 480), {}},
                                               {MakeJpeg(Work() / "b.jpg", 100, 80), {}}};
    TSteps steps({0, 1});
    TResizeBatch b(sources, Defaults(), steps.Settings(2, 1024));
    ASSERT_EQ(b.WorkerCount(), 2);
    const std::vector<TSteps::TStep> early = steps.WaitFor(2);
    ASSERT_EQ(early.size(), 2u);
    const auto started = std::ranges::find(early, TBatchStep::Starts, &TSteps::TStep::second);
    ASSERT_NE(started, early.end());
    const size_t other = 1 - started->first;
    EXPECT_EQ(std::ranges::count(early, TSteps::TStep{other, TBatchStep::WaitsForMemory}), 1)
        << "the second image ran beside one that fills the budget";
    EXPECT_EQ(b.Completed(), 0);
    steps.Open();
    ASSERT_TRUE(WaitDone(b));
    EXPECT_EQ(b.Completed(), 2);
    EXPECT_EQ(steps.Log().back(), (TSteps::TStep{other, TBatchStep::Starts}));
    EXPECT_EQ(b.Items[0].Path, b.Folder / "a.jpg");
    EXPECT_EQ(b.Items[1].Path, b.Folder / "b.jpg");
}

TEST_F(Batch, ExistingCopiesInAFixedFolder) {
    // Two sources share the name of a copy of an earlier run; b.jpg is new.
    // Skipping trusts only a complete copy: one cut short is redone in place.
    fs::create_directories(Work() / "out");
    fs::create_directories(Work() / "x");
    std::vector<uint8_t> whole;
    ASSERT_TRUE(EncodeJpeg(TImage(8, 8), 90, whole));
    const std::string complete(whole.begin(), whole.end()), cut = complete.substr(0, complete.size() / 2);
    const std::vector<TSourceImage> sources = {{MakeJpeg(Work() / "a.jpg", 120, 90), {}},
                                               {MakeJpeg(Work() / "x" / "a.jpg", 90, 60), {}},
                                               {MakeJpeg(Work() / "b.jpg", 60, 40), {}}};
    TOptions fixed = Defaults();
    fixed.FixedFolder = true;
    fixed.Directory = (Work() / "out").string();
    struct Case {
        TExistingCopy mode;
        std::string earlier;
        std::vector<std::string> names; // per source, in the folder
        std::vector<bool> skipped;
        bool earlierKept;
    };
    const Case cases[] = {
        {TExistingCopy::Number, complete, {"a (2).jpg", "a (3).jpg", "b.jpg"}, {false, false, false}, true},
        {TExistingCopy::Overwrite, complete, {"a.jpg", "a (2).jpg", "b.jpg"}, {false, false, false}, false},
        {TExistingCopy::Skip, complete, {"a.jpg", "a.jpg", "b.jpg"}, {true, true, false}, true},
        {TExistingCopy::Skip, cut, {"a.jpg", "a (2).jpg", "b.jpg"}, {false, false, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        for (const auto& e : fs::directory_iterator(Work() / "out"))
            if (e.path().filename() != "a.jpg") fs::remove(e.path());
        WriteText(Work() / "out" / "a.jpg", c.earlier);
        TResizeBatch b(sources, fixed, TBatchSettings{3, c.mode});
        ASSERT_TRUE(WaitDone(b));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(b.Items[i].Error, "") << i;
            EXPECT_EQ(b.Items[i].Path, Work() / "out" / c.names[i]) << i;
            EXPECT_EQ(b.Items[i].Skipped, c.skipped[i]) << i;
        }
        EXPECT_EQ(ReadText(Work() / "out" / "a.jpg") == c.earlier, c.earlierKept);
        if (!c.earlierKept) {
            EXPECT_EQ(b.Items[0].Bytes, int64_t(fs::file_size(Work() / "out" / "a.jpg")));
            EXPECT_FALSE(fs::exists(Work() / "out" / "a.jpg.new"));
        }
    }
}

TEST_F(Batch, RefusedBeforeAnythingIsCreated) {
    try {
        TResizeBatch b({}, Defaults());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Keine Bilder ausgewählt.");
    }
    EXPECT_FALSE(fs::exists(CacheFolder()));
    TOptions fixed = Defaults();
    fixed.FixedFolder = true;
    fixed.Directory = "Bilder";
    EXPECT_THROW(TResizeBatch({TSourceImage{Work() / "a.jpg", {}}}, fixed), Error);
}

TEST_F(Batch, ResultsStayInSourceOrder) {
    // The first source is large, the others small: a second worker finishes
    // later sources first, yet every result stays in its source's slot.
    std::vector<TSourceImage> sources;
    const int32_t widths[] = {3000, 101, 102, 103, 104};
    for (int32_t w : widths) sources.push_back({MakeJpeg(Work() / ("s" + std::to_string(w) + ".jpg"), w, 80), {}});
    TResizeBatch b(sources, Defaults());
    EXPECT_EQ(b.WorkerCount(), MachineRunsTwoWorkers() ? 2 : 1);
    ASSERT_TRUE(WaitDone(b));
    EXPECT_EQ(b.Completed(), 5);
    for (size_t i = 0; i < 5; ++i) {
        const TResultImage& r = b.Items[i];
        EXPECT_EQ(r.Name, sources[i].Path.filename().string());
        EXPECT_EQ(r.Error, "");
        EXPECT_EQ(r.Path, b.Folder / ("s" + std::to_string(widths[i]) + ".jpg"));
        EXPECT_EQ(r.Image.W, std::min(widths[i], 2048));
        EXPECT_EQ(r.Bytes, int64_t(fs::file_size(r.Path)));
    }
    const std::vector<std::string> recorded = MarkerNames(b.Folder);
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()).size(), 5u);
}

TEST_F(Batch, OneSourceUsesOneWorker) {
    TResizeBatch b({{MakeJpeg(Work() / "a.jpg", 64, 64), {}}}, Defaults());
    EXPECT_EQ(b.WorkerCount(), 1);
    ASSERT_TRUE(WaitDone(b));
    EXPECT_EQ(b.Items[0].Path.filename(), "a.jpg");
}

// Threads the system refuses: fewer workers, or with none at all the batch is
// refused with a message, or done on the caller's thread where it may wait.
TEST_F(Batch, WorkerThreadsThatCannotStart) {
    const std::vector<TSourceImage> sources = {{MakeJpeg(Work() / "a.jpg", 64, 64), {}},
                                               {MakeJpeg(Work() / "b.jpg", 64, 48), {}}};
    platform::FailThreadStarts(-1);
    EXPECT_THROW(TResizeBatch(sources, Defaults(), TBatchSettings{.Jobs = 4}), Error);
    {
        TResizeBatch serial(sources, Defaults(), TBatchSettings{.Jobs = 4, .SerialFallback = true});
        EXPECT_TRUE(serial.Done());
        EXPECT_EQ(serial.Completed(), 2);
        for (const TResultImage& r : serial.Items) EXPECT_TRUE(fs::exists(r.Path)) << r.Error;
    }
    platform::FailThreadStarts(0);
}

TEST_F(Batch, EveryImageFailingLeavesFolderWithOnlyTheMarker) {
    std::vector<TSourceImage> sources;
    WriteText(Work() / "kaputt.jpg", "not a jpeg at all");
    WriteText(Work() / "leer.jpg", "");
    WriteText(Work() / "Notiz.txt", "text");
    sources.push_back({Work() / "kaputt.jpg", {}});
    sources.push_back({Work() / "leer.jpg", {}});
    sources.push_back({Work() / "Notiz.txt", {}});
    sources.push_back({Work() / "fehlt.jpg", {}});
    sources.push_back({{}, {1, 2, 3}});
    TResizeBatch b(sources, Defaults());
    ASSERT_TRUE(WaitDone(b));
    EXPECT_EQ(b.Completed(), 5);
    // A text named .jpg and an empty file are no pictures; a damaged picture has its own message.
    const std::string noPicture = "Die Datei ist kein Bild in einem bekannten Format.";
    const std::string expected[] = {noPicture, noPicture, "Nicht unterstütztes Bildformat.", "", noPicture};
    const TErrorKind kinds[] = {TErrorKind::NotAnImage, TErrorKind::NotAnImage, TErrorKind::UnsupportedFormat,
                                TErrorKind::Io, TErrorKind::NotAnImage};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b.Items[i].ErrorKind, kinds[i]) << i;
        EXPECT_TRUE(b.Items[i].Path.empty()) << i;
        EXPECT_FALSE(b.Items[i].Error.empty()) << i;
        if (!expected[i].empty()) {
            EXPECT_EQ(b.Items[i].Error, expected[i]) << i;
        }
    }
    EXPECT_EQ(b.Items[4].Name, "Screenshot.bmp");
    ASSERT_TRUE(fs::is_directory(b.Folder));
    std::vector<fs::path> entries(fs::directory_iterator(b.Folder), fs::directory_iterator{});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].filename(), kMarkerName);
}

TEST_F(Batch, CancelAfterSomeCopiesLeavesConsistentStates) {
    std::vector<TSourceImage> sources;
    for (int i = 0; i < 10; ++i) sources.push_back({MakeJpeg(Work() / ("c" + std::to_string(i) + ".jpg"), 2600, 1800), {}});
    TResizeBatch b(sources, Defaults());
    while (b.Completed() < 3 && !b.Done()) std::this_thread::sleep_for(1ms);
    b.Cancel();
    EXPECT_TRUE(b.Stopped());
    ASSERT_TRUE(WaitDone(b));
    int copies = 0, cancelled = 0, untouched = 0;
    for (const TResultImage& r : b.Items) {
        if (!r.Path.empty()) {
            EXPECT_EQ(r.Error, "");
            EXPECT_TRUE(fs::exists(r.Path));
            ++copies;
        } else if (!r.Error.empty()) {
            EXPECT_EQ(r.Error, "Abgebrochen");
            EXPECT_EQ(r.ErrorKind, TErrorKind::Cancelled);
            ++cancelled;
        } else {
            ++untouched;
        }
    }
    EXPECT_GE(copies, 3);
    EXPECT_GT(untouched, 0) << "the cancel came too late to leave sources untouched";
    EXPECT_EQ(b.Completed(), copies + cancelled);
    EXPECT_EQ(MarkerNames(b.Folder).size(), size_t(copies));
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(b.Folder), fs::directory_iterator{})), size_t(copies + 1));
}

TEST_F(Batch, DestroyingRunningBatchJoinsWorkers) {
    std::vector<TSourceImage> sources;
    for (int i = 0; i < 6; ++i) sources.push_back({MakeJpeg(Work() / ("d" + std::to_string(i) + ".jpg"), 2600, 1800), {}});
    fs::path folder;
    {
        TSteps steps({});
        TResizeBatch b(sources, Defaults(), steps.Settings(0));
        folder = b.Folder;
        steps.WaitFor(1); // destroyed while an image is being made
    }
    const auto count = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator{}); };
    const auto before = count();
    EXPECT_EQ(size_t(before), MarkerNames(folder).size() + 1);
    // A later batch making the same image gives a worker left running the
    // time to write its copy.
    {
        TResizeBatch later({sources[0]}, Defaults());
        ASSERT_TRUE(WaitDone(later));
    }
    EXPECT_EQ(count(), before) << "a worker was still writing after the batch was destroyed";
}
