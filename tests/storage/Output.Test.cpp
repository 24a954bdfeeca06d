#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "StorageTestEnv.h"
#include "base/Error.h"
#include "platform/StorageFiles.h"
#include "storage/Resize.Storage.h"

#include <algorithm>
#include <sys/stat.h>

using namespace pm;
using namespace pmtest;

namespace {

const std::vector<uint8_t> kData = {1, 2, 3, 4, 5};

TOptions TempOptions() {
    TOptions o;
    o.Defaults();
    return o;
}

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

std::vector<std::string> MarkerRecords(const fs::path& folder) {
    const std::string text = ReadText(folder / kMarkerName);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "marker must end with CR LF";
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

} // namespace

using BatchFolder = StorageTest;

TEST_F(BatchFolder, TemporaryFolderHasGuidNameAndMarker) {
    const fs::path a = MakeBatchFolder(TempOptions());
    const fs::path b = MakeBatchFolder(TempOptions());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), CacheFolder());
    const std::regex form("PM-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(a.filename().string(), form)) << a;
    EXPECT_EQ(a.filename().string().size(), kBatchFolderNameLength);
    EXPECT_EQ(ReadText(a / ".photoMinify9"), "\xEF\xBB\xBFTolvane photoMinify 9\r\n");
}

TEST_F(BatchFolder, CacheFolderThatIsALinkOrAFileIsRefused) {
    const fs::path cache = CacheFolder();
    fs::create_directories(cache.parent_path());
    fs::create_directories(Work() / "elsewhere");
    fs::create_directory_symlink(Work() / "elsewhere", cache);
    EXPECT_EQ(ErrorOf([] { MakeBatchFolder(TempOptions()); }), "Der temporäre Ordner ist nicht verfügbar.");
    fs::remove(cache);
    WriteText(cache, "x");
    EXPECT_EQ(ErrorOf([] { MakeBatchFolder(TempOptions()); }), "Der temporäre Ordner ist nicht verfügbar.");
}

TEST_F(BatchFolder, FixedFolderRules) {
    const std::string notAvailable = "Der feste Zielordner ist nicht verfügbar. Bitte Einstellungen prüfen.";
    const std::string inCache = "Der feste Zielordner darf nicht im temporären Bereich liegen.";
    const fs::path cache = CacheFolder();
    fs::create_directories(cache / "PM-x");
    fs::create_directories(cache.string() + "Old");
    fs::create_directories(Work() / "Bilder");
    fs::create_directory_symlink(Work() / "Bilder", Work() / "link");
    WriteText(Work() / "file.jpg", "x");
    struct Case { std::string dir; std::string error; fs::path result; };
    const Case cases[] = {
        {"Bilder", notAvailable, {}},
        {(Work() / "missing").string(), notAvailable, {}},
        {(Work() / "file.jpg").string(), notAvailable, {}},
        {"", notAvailable, {}},
        {cache.string(), inCache, {}},
        {cache.string() + "/", inCache, {}},
        {(cache / "PM-x").string(), inCache, {}},
        {(cache / "PM-x" / ".." / "PM-x" / ".").string(), inCache, {}},
        {(Work() / ".." / cache.lexically_relative(Base())).string(), inCache, {}},
        {cache.string() + "Old", "", cache.string() + "Old"},
        {(Work() / "Bilder").string() + "/", "", Work() / "Bilder"},
        {(Work() / "Bilder" / "." / ".." / "Bilder").string(), "", Work() / "Bilder"},
        {(Work() / "link").string(), "", Work() / "link"},
        {std::string("/tm\0p", 5), "*", {}},
    };
    for (const Case& c : cases) {
        TOptions o = TempOptions();
        o.FixedFolder = true;
        o.Directory = c.dir;
        if (c.error.empty()) {
            try {
                EXPECT_EQ(MakeBatchFolder(o), c.result) << c.dir;
            } catch (const std::exception& e) {
                ADD_FAILURE() << c.dir << ": " << e.what();
            }
            EXPECT_FALSE(fs::exists(c.result / kMarkerName));
        } else if (c.error == "*") {
            // The system's text for an invalid path, whatever its language.
            EXPECT_NE(ErrorOf([&] { MakeBatchFolder(o); }), "<no error>");
        } else {
            EXPECT_EQ(ErrorOf([&] { MakeBatchFolder(o); }), c.error) << c.dir;
        }
    }
}

using Names = StorageTest;

TEST_F(Names, StemExamples) {
    struct Case { std::string prefix, suffix, name, stem; };
    const std::string a250(250, 'a');
    // 250 two-byte characters: the 255-byte name limit cuts first.
    std::string umlauts;
    for (int i = 0; i < 250; ++i) umlauts += "ä";
    const Case cases[] = {
        {"", "_klein", "IMG_0001.HEIC", "IMG_0001_klein"},
        {"", "", ".jpg", "Bild"},
        {"", "", "   .jpg", "Bild"},
        {"", "", "..jpg", "Bild"},
        {"a:b", "", "Foto.jpg", "abFoto"},
        {"", "", "Archiv.tar.gz", "Archiv.tar"},
        {"", "", "ohne Punkt", "ohne Punkt"},
        {"", "", "Ordner/Foto.png", "Foto"},
        {" ", " ", "  Foto  .jpg", "Foto"},
        {"", "", "Tab\there?.jpg", "Tabhere"},
        {"", "", a250 + ".jpg", std::string(200, 'a')},
        {"", "", umlauts + ".jpg", umlauts.substr(0, 242)},
        {"", "", "Ünïcödé.jpg", "Ünïcödé"},
    };
    for (const Case& c : cases) {
        TOptions o = TempOptions();
        o.Prefix = c.prefix;
        o.Suffix = c.suffix;
        EXPECT_EQ(OutputStem(c.name, o), c.stem) << c.name;
    }
}

TEST_F(Names, EqualNamesAreNumberedAndRecorded) {
    const TOptions o = TempOptions();
    const fs::path folder = MakeBatchFolder(o);
    const std::string longName = std::string(250, 'x') + ".jpg";
    std::string umlauts;
    for (int i = 0; i < 200; ++i) umlauts += "ö";
    const std::string cutUmlauts = umlauts.substr(0, 242); // 200 characters would be 400 bytes
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"Foto.jpg", "Foto.jpg"},         {"Foto.jpg", "Foto (2).jpg"},
        {"Foto.jpg", "Foto (3).jpg"},     {"Foto.png", "Foto (4).jpg"},
        {longName, std::string(200, 'x') + ".jpg"}, {longName, std::string(200, 'x') + " (2).jpg"},
        {umlauts + ".jpg", cutUmlauts + ".jpg"},    {umlauts + ".jpg", cutUmlauts + " (2).jpg"},
    };
    for (const auto& [name, expected] : writes) EXPECT_EQ(WriteCopy(kData, folder, name, ".jpg", o), folder / expected);
    EXPECT_EQ(WriteCopy(kData, folder, "Bild.png", ".PNG", o), folder / "Bild.PNG");

    const std::vector<std::string> records = MarkerRecords(folder);
    ASSERT_EQ(records.size(), writes.size() + 1);
    for (size_t i = 0; i < writes.size(); ++i) {
        const fs::path copy = folder / writes[i].second;
        EXPECT_EQ(ReadText(copy), std::string(kData.begin(), kData.end()));
        EXPECT_EQ(records[i], FileSignature(copy) + "|" + writes[i].second);
    }
}

TEST_F(Names, FixedFolderNeverOverwritesAndHasNoMarker) {
    TOptions o = TempOptions();
    o.FixedFolder = true;
    o.Directory = Work().string();
    WriteText(Work() / "Foto.jpg", "original");
    fs::create_symlink(Work() / "target.jpg", Work() / "Foto (2).jpg");
    EXPECT_EQ(WriteCopy(kData, MakeBatchFolder(o), "Foto.heic", ".jpg", o), Work() / "Foto (3).jpg");
    EXPECT_EQ(ReadText(Work() / "Foto.jpg"), "original");
    EXPECT_FALSE(fs::exists(Work() / "target.jpg")) << "a planted link must not be followed";
    EXPECT_FALSE(fs::exists(Work() / kMarkerName));
}

TEST_F(Names, Failures) {
    const TOptions o = TempOptions();
    const fs::path folder = MakeBatchFolder(o);
    EXPECT_EQ(ErrorOf([&] { WriteCopy(kData, folder, "a.jpg", ".gif", o); }), "Unbekanntes Ausgabeformat.");
    EXPECT_EQ(ErrorOf([&] { WriteCopy(kData, folder, "a.jpg", "", o); }), "Unbekanntes Ausgabeformat.");
    EXPECT_EQ(ErrorOf([&] { WriteCopy({}, folder, "a.jpg", ".jpg", o); }), "Leere Bilddatei.");
    // Creation fails for a reason other than a taken name: the system's message.
    try {
        WriteCopy(kData, folder / "gone", "a.jpg", ".jpg", o);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()), "");
        EXPECT_NE(e.Detail().find("gone"), std::string::npos);
    }
    // The marker cannot be appended to (a folder took its name): no copy is left.
    fs::remove(folder / kMarkerName);
    fs::create_directory(folder / kMarkerName);
    EXPECT_THROW(WriteCopy(kData, folder, "b.jpg", ".jpg", o), Error);
    EXPECT_FALSE(fs::exists(folder / "b.jpg"));
}

TEST_F(Names, NumbersEndAtTenThousand) {
    TOptions o = TempOptions();
    o.FixedFolder = true;
    o.Directory = Work().string();
    WriteText(Work() / "Foto.jpg", "");
    for (int n = 2; n < 10000; ++n) WriteText(Work() / ("Foto (" + std::to_string(n) + ").jpg"), "");
    EXPECT_EQ(WriteCopy(kData, Work(), "Foto.jpg", ".jpg", o), Work() / "Foto (10000).jpg");
    EXPECT_EQ(ErrorOf([&] { WriteCopy(kData, Work(), "Foto.jpg", ".jpg", o); }), "Kein freier Dateiname gefunden.");
    EXPECT_FALSE(fs::exists(Work() / "Foto (10001).jpg"));
}

TEST_F(Names, VanishedMarkerIsRecreatedWithoutByteOrderMark) {
    const TOptions o = TempOptions();
    const fs::path folder = MakeBatchFolder(o);
    fs::remove(folder / kMarkerName);
    const fs::path copy = WriteCopy(kData, folder, "a.jpg", ".jpg", o);
    EXPECT_EQ(ReadText(folder / kMarkerName), FileSignature(copy) + "|a.jpg\r\n");
}

TEST_F(Names, TwoThreadsWithEqualStemsGetDistinctNames) {
    const TOptions o = TempOptions();
    const fs::path folder = MakeBatchFolder(o);
    constexpr int kPerThread = 40;
    std::vector<fs::path> paths[2];
    auto run = [&](int t) {
        for (int i = 0; i < kPerThread; ++i) paths[t].push_back(WriteCopy(kData, folder, "Foto.jpg", ".jpg", o));
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    std::set<fs::path> all(paths[0].begin(), paths[0].end());
    all.insert(paths[1].begin(), paths[1].end());
    EXPECT_EQ(all.size(), size_t(2 * kPerThread));
    std::set<std::string> recorded;
    for (const std::string& r : MarkerRecords(folder)) {
        ASSERT_GT(r.size(), 33u);
        EXPECT_EQ(r.substr(0, 32), FileSignature(folder / r.substr(33))) << r;
        recorded.insert(r.substr(33));
    }
    EXPECT_EQ(recorded.size(), size_t(2 * kPerThread));
}

// Within a held batch the numbers of a stem go on from the last one given,
// for temporary and fixed folders alike; a number freed meanwhile is not
// reused, and once the hold ends the search starts from 1 again.
TEST_F(Names, HeldBatchNumbersGoOnFromTheLast) {
    TOptions fixed = TempOptions();
    fixed.FixedFolder = true;
    fixed.Directory = Work().string();
    for (const TOptions& o : {TempOptions(), fixed}) {
        SCOPED_TRACE(o.FixedFolder ? "fixed folder" : "temporary folder");
        TBatchFolderHold hold;
        const fs::path folder = MakeBatchFolder(o, &hold);
        WriteText(folder / "Foto (3).jpg", "someone else's");
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i) names.push_back(WriteCopy(kData, folder, "Foto.jpg", ".jpg", o).filename());
        EXPECT_EQ(names[0], "Foto.jpg");
        EXPECT_EQ(names[1], "Foto (2).jpg");
        EXPECT_EQ(names[2], "Foto (4).jpg");
        EXPECT_EQ(names[299], "Foto (301).jpg");
        // Other stems and extensions count on their own.
        EXPECT_EQ(WriteCopy(kData, folder, "Foto.png", ".png", o).filename(), "Foto.png");
        EXPECT_EQ(WriteCopy(kData, folder, "Bild.jpg", ".jpg", o).filename(), "Bild.jpg");
        fs::remove(folder / "Foto (2).jpg");
        EXPECT_EQ(WriteCopy(kData, folder, "Foto.jpg", ".jpg", o).filename(), "Foto (302).jpg");
        hold.Release();
        EXPECT_EQ(WriteCopy(kData, folder, "Foto.jpg", ".jpg", o).filename(), "Foto (2).jpg");
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != kMarkerName) fs::remove(e.path());
    }
}

using Signature = StorageTest;

TEST_F(Signature, FormAndChanges) {
    const fs::path f = Work() / "a.jpg";
    WriteText(f, "12345");
    timespec times[2] = {{0, UTIME_OMIT}, {1704067200, 123456789}}; // 2024-01-01 00:00:00.123456789 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_EQ(FileSignature(f), "01DA3C45769C96870000000000000005");

    times[1].tv_nsec += 100; // one file-time tick later
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_EQ(FileSignature(f), "01DA3C45769C96880000000000000005");

    WriteText(f, "123456");
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_EQ(FileSignature(f), "01DA3C45769C96880000000000000006");

    const std::string before = FileSignature(f);
    SetWriteTime(f, std::chrono::seconds(0));
    EXPECT_NE(FileSignature(f), before);
}

TEST_F(Signature, EmptyAndMissingOrLinkCases) {
    WriteText(Work() / "file", "x");
    fs::create_directory(Work() / "dir");
    fs::create_symlink(Work() / "file", Work() / "link");
    fs::create_symlink(Work() / "nothing", Work() / "dangling");
    fs::create_directory_symlink(Work() / "dir", Work() / "dirlink");
    struct Case { const char* name; bool signature; bool missingOrLink; };
    const Case cases[] = {
        {"file", true, false},     {"dir", false, false},      {"link", false, true},
        {"dangling", false, true}, {"dirlink", false, true},   {"absent", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSignature(Work() / c.name).size(), c.signature ? 32u : 0u) << c.name;
        EXPECT_EQ(IsMissingOrLink(Work() / c.name), c.missingOrLink) << c.name;
    }
}

// Copies and batch folders are the user's alone, whatever the umask and the
// home folder's mode; a copy never shows under its name before it is whole.
TEST_F(Names, PrivateModesAndNoTemporaryFileLeft) {
    const mode_t before = ::umask(0);
    const TOptions o = TempOptions();
    const fs::path folder = MakeBatchFolder(o);
    const fs::path copy = WriteCopy(kData, folder, "Foto.jpg", ".jpg", o);
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder / kMarkerName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kMarkerName, "Foto.jpg"}));
}

// A writer's temporary file is swept only once its writer is gone: the next
// run into a fixed folder, and the clean-up of a temporary one, remove a
// killed writer's file and leave a live writer's alone.
TEST_F(Names, StaleTemporaryFilesGoLiveOnesStay) {
    namespace sf = platform::storagefs;
    const std::string stale = std::string(sf::kPendingPrefix) + "00000000deadbeef" + sf::kPendingSuffix;
    TOptions fixed = TempOptions();
    fixed.FixedFolder = true;
    fixed.Directory = Work().string();
    const fs::path folder = MakeBatchFolder(TempOptions());
    for (const fs::path& dir : {Work(), folder}) {
        WriteText(dir / stale, "half");
        const sf::TPendingFile live(dir, kData, 4);
        if (dir == Work())
            MakeBatchFolder(fixed);
        else
            CleanupCopies(1, nullptr); // even without a list of what must survive
        EXPECT_FALSE(fs::exists(dir / stale)) << dir;
        int pending = 0;
        for (const auto& e : fs::directory_iterator(dir))
            pending += e.path().filename().string().starts_with(sf::kPendingPrefix) ? 1 : 0;
        EXPECT_EQ(pending, 1) << "the live writer's file stays";
    }
}
