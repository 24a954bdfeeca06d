#include <gtest/gtest.h>

#include "StorageTestEnv.h"

#include <csignal>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include "storage/Resize.Storage.h"

using namespace pm;
using namespace pmtest;
using namespace std::chrono_literals;

namespace {

const std::vector<uint8_t> kData = {9, 8, 7};
const std::vector<fs::path> kNone;

class Cleanup : public StorageTest {
protected:
    // A batch folder with three copies whose marker was last written `age` ago.
    fs::path Batch(std::chrono::nanoseconds age, std::vector<fs::path>* copies = nullptr) {
        TOptions o;
        o.Defaults();
        const fs::path folder = MakeBatchFolder(o);
        for (const char* name : {"Foto.jpg", "Foto.jpg", "Bild.png"}) {
            const fs::path p = WriteCopy(kData, folder, name, name[0] == 'B' ? ".png" : ".jpg", o);
            if (copies) copies->push_back(p);
        }
        SetWriteTime(folder / kMarkerName, -age);
        return folder;
    }
};

// A folder with two copies and a marker recording them, written 48 hours ago.
void FakeBatch(const fs::path& folder, const std::string& header = kMarkerHeader) {
    fs::create_directories(folder);
    std::string marker = "\xEF\xBB\xBF" + header + "\r\n";
    for (const char* n : {"Foto.jpg", "Bild.png"}) {
        WriteText(folder / n, "copy");
        marker += FileSignature(folder / n) + "|" + n + "\r\n";
    }
    WriteText(folder / kMarkerName, marker);
    SetWriteTime(folder / kMarkerName, -48h);
}

size_t Entries(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST_F(Cleanup, AgeDecidesAndAgeZeroTakesAll) {
    const fs::path old = Batch(25h);
    const fs::path young = Batch(23h);
    EXPECT_EQ(CleanupCopies(1, &kNone), 3);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(Entries(young), 4u);
    EXPECT_EQ(CleanupCopies(3, &kNone), 0);
    EXPECT_EQ(CleanupCopies(0, &kNone), 3);
    EXPECT_FALSE(fs::exists(young));
    EXPECT_TRUE(fs::exists(CacheFolder()));
}

TEST_F(Cleanup, ResavedCopySurvivesAndFolderIsLeftAlone) {
    std::vector<fs::path> copies;
    const fs::path folder = Batch(25h, &copies);
    WriteText(copies[1], "edited by the user");
    EXPECT_EQ(CleanupCopies(1, &kNone), 2);
    EXPECT_FALSE(fs::exists(folder / kMarkerName));
    EXPECT_EQ(ReadText(copies[1]), "edited by the user");
    EXPECT_EQ(Entries(folder), 1u);
    EXPECT_EQ(CleanupCopies(0, &kNone), 0);
    EXPECT_TRUE(fs::exists(copies[1]));
}

TEST_F(Cleanup, ProtectedCopyKeepsMarkerUntilReleased) {
    std::vector<fs::path> copies;
    const fs::path folder = Batch(25h, &copies);
    // The protected path may be spelled differently but name the same file.
    const std::vector<fs::path> guarded = {folder / "." / copies[0].filename()};
    EXPECT_EQ(CleanupCopies(1, &guarded), 2);
    EXPECT_TRUE(fs::exists(copies[0]));
    EXPECT_TRUE(fs::exists(folder / kMarkerName));
    EXPECT_EQ(CleanupCopies(1, &kNone), 1);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Cleanup, UndeletableCopyKeepsMarker) {
    std::vector<fs::path> copies;
    const fs::path folder = Batch(25h, &copies);
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore permissions";
    EXPECT_EQ(CleanupCopies(1, &kNone), 0);
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(fs::exists(folder / kMarkerName));
    EXPECT_EQ(CleanupCopies(1, &kNone), 3);
}

TEST_F(Cleanup, ForeignFoldersAreNotTouched) {
    const fs::path cache = CacheFolder();
    const std::string guid = "PM-00000000-0000-4000-8000-00000000000";
    fs::create_directories(cache);

    FakeBatch(cache / "PM-test");
    fs::create_directory(cache / (guid + "1"));
    WriteText(cache / (guid + "1") / "Foto.jpg", "no marker");
    FakeBatch(cache / (guid + "2"), "Tolvane photoMinify 8");
    FakeBatch(cache / (guid + "3"), "tolvane photoMinify 9");
    // A link named like a batch folder, pointing at a valid one elsewhere.
    FakeBatch(Work() / "target");
    fs::create_directory_symlink(Work() / "target", cache / (guid + "4"));
    // A batch folder whose marker is a link to a valid marker.
    FakeBatch(Work() / "m");
    fs::create_directory(cache / (guid + "5"));
    fs::copy_file(Work() / "m" / "Foto.jpg", cache / (guid + "5") / "Foto.jpg", fs::copy_options::none);
    fs::create_symlink(Work() / "m" / kMarkerName, cache / (guid + "5") / kMarkerName);
    // A batch folder whose marker is a folder.
    fs::create_directories(cache / (guid + "6") / kMarkerName);
    // Named like a batch folder but a file.
    WriteText(cache / (guid + "7"), "x");

    EXPECT_EQ(CleanupCopies(0, &kNone), 0);
    for (const char* folder : {"PM-test", "PM-00000000-0000-4000-8000-000000000002",
                               "PM-00000000-0000-4000-8000-000000000003"})
        EXPECT_EQ(Entries(cache / folder), 3u) << folder;
    EXPECT_EQ(Entries(Work() / "target"), 3u);
    EXPECT_TRUE(fs::exists(cache / (guid + "1") / "Foto.jpg"));
    EXPECT_TRUE(fs::exists(cache / (guid + "5") / "Foto.jpg"));
    EXPECT_TRUE(fs::exists(cache / (guid + "6") / kMarkerName));
    // The test's own reference: a genuine folder next to them is cleaned.
    FakeBatch(cache / (guid + "8"));
    EXPECT_EQ(CleanupCopies(1, &kNone), 2);
    EXPECT_FALSE(fs::exists(cache / (guid + "8")));
}

TEST_F(Cleanup, MalformedRecordsDeleteNothing) {
    const fs::path cache = CacheFolder();
    const fs::path folder = cache / "PM-44444444-4444-4444-8444-444444444444";
    fs::create_directories(folder);
    for (const fs::path& p : {cache / "Foto.jpg", folder / "Foto.txt", folder / "Foto.jpg", folder / "Frage?.jpg",
                              folder / "a.jpg", folder / "Ok.JPG"})
        WriteText(p, "file");
    const auto sig = [&](const fs::path& p) { return FileSignature(p); };
    const std::string lines[] = {
        sig(cache / "Foto.jpg") + "|../Foto.jpg",           // leaves the folder
        sig(cache / "Foto.jpg") + "|..\\Foto.jpg",          // same, other separator
        sig(folder / "Foto.txt") + "|Foto.txt",             // not a copy's type
        sig(folder / "Foto.jpg") + ";Foto.jpg",             // no "|" at position 33
        sig(folder / "Foto.jpg").substr(1) + "|Foto.jpg",   // signature one digit short
        sig(folder / "Frage?.jpg") + "|Frage?.jpg",         // a character names may not hold
        sig(folder / "a.jpg") + "|",                        // no name
        "",
        sig(folder / "a.jpg").substr(0, 31) + "0|a.jpg",    // signature differs
        sig(folder / "Ok.JPG") + "|Ok.JPG",                 // the one valid record
    };
    std::string marker = "Tolvane photoMinify 9\n"; // no byte-order mark, LF line ends
    for (const std::string& l : lines) marker += l + "\r";
    WriteText(folder / kMarkerName, marker);
    EXPECT_EQ(CleanupCopies(0, &kNone), 1);
    EXPECT_FALSE(fs::exists(folder / "Ok.JPG"));
    EXPECT_FALSE(fs::exists(folder / kMarkerName));
    EXPECT_TRUE(fs::exists(cache / "Foto.jpg"));
    EXPECT_EQ(Entries(folder), 4u);
}

TEST_F(Cleanup, UserFileKeepsFolderButNotMarker) {
    const fs::path folder = Batch(25h);
    WriteText(folder / "Notizen.txt", "mine");
    EXPECT_EQ(CleanupCopies(1, &kNone), 3);
    EXPECT_FALSE(fs::exists(folder / kMarkerName));
    EXPECT_EQ(ReadText(folder / "Notizen.txt"), "mine");
    EXPECT_EQ(Entries(folder), 1u);
}

TEST_F(Cleanup, NothingHappensWithoutListOrCacheFolder) {
    const fs::path folder = Batch(25h);
    EXPECT_EQ(CleanupCopies(0, nullptr), 0);
    EXPECT_EQ(Entries(folder), 4u);
    // The cache folder as a link: nothing behind it is touched.
    const fs::path cache = CacheFolder();
    fs::rename(cache, Work() / "realcache");
    fs::create_directory_symlink(Work() / "realcache", cache);
    EXPECT_EQ(CleanupCopies(0, &kNone), 0);
    EXPECT_EQ(Entries(Work() / "realcache" / folder.filename()), 4u);
    fs::remove(cache);
    EXPECT_EQ(CleanupCopies(0, &kNone), 0);
}

namespace {

// One end of a pipe per direction between the test and a child process.
struct TChannel {
    int toChild[2];
    int toParent[2];
    TChannel() {
        EXPECT_EQ(::pipe(toChild), 0);
        EXPECT_EQ(::pipe(toParent), 0);
    }
    void Say(int fd) { EXPECT_EQ(::write(fd, "x", 1), 1); }
    bool Hear(int fd) {
        char c;
        return ::read(fd, &c, 1) == 1;
    }
};

} // namespace

// Another process (the command line, a second window) runs a batch in the
// same cache folder: while it runs, not even a clean-up of everything touches
// its folder; once it ends, or is killed, its copies age out as usual.
TEST_F(Cleanup, FolderOfABatchRunningInAnotherProcessIsSpared) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "batch process killed" : "batch process ends");
        TChannel ch;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TOptions o;
            o.Defaults();
            TBatchFolderHold hold;
            const fs::path folder = MakeBatchFolder(o, &hold);
            WriteCopy(kData, folder, "Foto.jpg", ".jpg", o);
            ch.Say(ch.toParent[1]);
            // Still running: one more copy once the test has tried to clean.
            ch.Hear(ch.toChild[0]);
            WriteCopy(kData, folder, "Foto.jpg", ".jpg", o);
            ch.Say(ch.toParent[1]);
            ch.Hear(ch.toChild[0]);
            ::_exit(0);
        }
        ASSERT_TRUE(ch.Hear(ch.toParent[0]));
        EXPECT_EQ(CleanupCopies(0, &kNone), 0);
        ch.Say(ch.toChild[1]);
        ASSERT_TRUE(ch.Hear(ch.toParent[0]));
        fs::path folder;
        for (const auto& e : fs::directory_iterator(CacheFolder())) folder = e.path();
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(fs::exists(folder / "Foto.jpg"));
        EXPECT_TRUE(fs::exists(folder / "Foto (2).jpg"));
        EXPECT_EQ(CleanupCopies(0, &kNone), 0);

        if (killed) ::kill(child, SIGKILL);
        else ch.Say(ch.toChild[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(CleanupCopies(0, &kNone), 2);
        EXPECT_FALSE(fs::exists(folder));
    }
}

// In this process too: a held folder is spared until the batch lets go.
TEST_F(Cleanup, HeldFolderIsSparedUntilReleased) {
    TOptions o;
    o.Defaults();
    TBatchFolderHold hold;
    const fs::path folder = MakeBatchFolder(o, &hold);
    EXPECT_TRUE(hold.Held());
    WriteCopy(kData, folder, "Foto.jpg", ".jpg", o);
    SetWriteTime(folder / kMarkerName, -48h);
    EXPECT_EQ(CleanupCopies(1, &kNone), 0);
    hold.Release();
    EXPECT_EQ(CleanupCopies(1, &kNone), 1);
    EXPECT_FALSE(fs::exists(folder));
}

// An edited copy whose size and modification time were put back (editors and
// copy tools do that) is the user's file now; the change time tells.
TEST_F(Cleanup, EditedCopyWithRestoredTimeAndSizeIsKept) {
    std::vector<fs::path> copies;
    const fs::path folder = Batch(48h, &copies);
    const fs::path edited = copies[0];
    struct stat before {};
    ASSERT_EQ(::stat(edited.c_str(), &before), 0);
    const std::string signature = FileSignature(edited);
    // The change time has a clock tick to move past the marker's.
    std::this_thread::sleep_for(20ms);
    WriteText(edited, std::string("\x01\x02\x03", 3));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(edited.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(FileSignature(edited), signature) << "the signature alone cannot tell";

    EXPECT_EQ(CleanupCopies(1, &kNone), 2);
    EXPECT_TRUE(fs::exists(edited));
    EXPECT_EQ(ReadText(edited), std::string("\x01\x02\x03", 3));
    EXPECT_FALSE(fs::exists(folder / kMarkerName));
}
