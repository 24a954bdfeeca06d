#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "batch/Resize.Batch.h"
#include "imaging/Resize.Encode.h"
#include "base/Error.h"
#include "platform/Memory.h"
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
    const std::string unreadable = "Bild kann nicht gelesen werden. Bitte Format und Bilddecoder prüfen.";
    const std::string expected[] = {unreadable, unreadable, "Nicht unterstütztes Bildformat.", "", unreadable};
    for (size_t i = 0; i < 5; ++i) {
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
        TResizeBatch b(sources, Defaults());
        folder = b.Folder;
        std::this_thread::sleep_for(20ms);
    }
    const auto count = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator{}); };
    const auto before = count();
    EXPECT_EQ(size_t(before), MarkerNames(folder).size() + 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(), before) << "a worker was still writing after the batch was destroyed";
}
