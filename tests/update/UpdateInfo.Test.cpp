/*
 * Checks the reading of update information and the small helpers around it: versions, file names,
 * progress figures, set-up parameters and SHA-256. The parsing tests pass INI text and a
 * TUpdateConfig to ParseUpdateInfo, which fills a TUpdateInfo or returns false with a message.
 * Most tests are tables of input and expected result, so a new rule usually means a new row. Only
 * the hash test touches the disk.
 */
#include <gtest/gtest.h>

#include "update/Tolvane.Sha256.h"
#include "update/Tolvane.Update.h"
#include "update/Tolvane.UpdateInfo.h"
#include "update/Tolvane.Version.h"

#include <fstream>

using namespace pm;

namespace {

// ProductName stays unset, which lets the name from the update information through. CurrentBuild
// comes out as 9000.
TUpdateConfig Config() {
    TUpdateConfig c;
    c.AppId = "photoMinify";
    c.CurrentVersion = "9.0.0.0";
    c.CurrentBuild = VersionToBuild(c.CurrentVersion);
    return c;
}

} // namespace

// Build is the one required value: rows without Version or AppId still pass. AppId is compared
// without regard to case, and [NEWS] alone is enough. Build may be hexadecimal, 0x2329 being 9001,
// but trailing letters as in 9001a spoil it. On success the error text stays empty.
TEST(UpdateInfo, ParseRulesAndMessages) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string error;
    } cases[] = {
        {"no section", "[OTHER]\nBuild=1\n", false, "Die Updateinformation enthält weder [UPDATE] noch [NEWS]."},
        {"build zero", "[UPDATE]\nBuild=0\nVersion=9.0.0.1\n", false, "Build fehlt oder ist ungültig."},
        {"build not a number", "[UPDATE]\nBuild=9001a\nVersion=9.0.0.1\n", false, "Build fehlt oder ist ungültig."},
        {"build missing", "[UPDATE]\nVersion=9.0.0.1\n", false, "Build fehlt oder ist ungültig."},
        {"build negative", "[UPDATE]\nBuild=-5\n", false, "Build fehlt oder ist ungültig."},
        {"foreign app", "[UPDATE]\nBuild=1\nAppId=otherTool\n", false,
         "Die Updateinformation gehört zu \"otherTool\", erwartet wurde \"photoMinify\"."},
        {"app in capitals", "[UPDATE]\nBuild=1\nAppId=PHOTOMINIFY\n", true, ""},
        {"no app id", "[UPDATE]\nBuild=1\n", true, ""},
        {"news only", "[NEWS]\nBuild=0x2329\n", true, ""},
    };
    for (const Case& c : cases) {
        TUpdateInfo info;
        std::string error;
        EXPECT_EQ(ParseUpdateInfo(c.text, Config(), info, error), c.ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// [NEWS] comes first with its own Build and Url, so taking the first section instead of [UPDATE]
// would show up in the checks below.
TEST(UpdateInfo, FieldsFromTheRightSection) {
    const std::string text =
        "[NEWS]\nBuild=1\nUrl=https://wrong/\n"
        "[UPDATE]\n"
        "AppId= photoMinify \nName=Server Name\nBuild=9001\nVersion=9.0.0.1\n"
        "Url=https://dl.example/files/setup.exe?x=1#frag\nNewsUrl=https://n/\n"
        "ReleaseUtc=2026-09-15T08:00:00Z\nSHA256= ABC \nSetupParameters=/S\nMandatory=2\n";
    TUpdateConfig config = Config();
    TUpdateInfo info;
    std::string error;
    ASSERT_TRUE(ParseUpdateInfo(text, config, info, error)) << error;
    EXPECT_EQ(info.AppId, "photoMinify");
    EXPECT_EQ(info.ProductName, "Server Name");
    EXPECT_EQ(info.Build, 9001);
    // Derived from Url without query and fragment, while DownloadUrl keeps both.
    EXPECT_EQ(info.FileName, "setup.exe");
    EXPECT_EQ(info.DownloadUrl, "https://dl.example/files/setup.exe?x=1#frag");
    EXPECT_EQ(info.ReleaseDate, "2026-09-15");
    EXPECT_EQ(info.ReleaseUtc, "2026-09-15T08:00:00Z");
    // Blanks are trimmed, but the value isn't checked here: "ABC" is no SHA-256 digest and still
    // parses.
    EXPECT_EQ(info.SHA256, "ABC");
    EXPECT_EQ(info.SetupParameters, "/S");
    EXPECT_TRUE(info.Mandatory);

    EXPECT_EQ(info.Size, 0) << "no Size key";

    // A product name in the configuration takes precedence over the server's Name.
    config.ProductName = "Tolvane photoMinify";
    ASSERT_TRUE(ParseUpdateInfo(text, config, info, error));
    EXPECT_EQ(info.ProductName, "Tolvane photoMinify");
}

// Size caps the download; what can't be read as a positive byte count leaves
// the cap at its default.
TEST(UpdateInfo, SizeIsDecimalBytesOrUnknown) {
    // 5000000000 is beyond 32 bits, hence int64_t. Unlike Build, Size takes no hexadecimal, and a
    // bad Size gives 0 without failing the whole parse.
    const std::pair<const char*, int64_t> cases[] = {
        {"Size=48213044", 48213044}, {"Size= 5000000000 ", 5000000000}, {"Size=0", 0},
        {"Size=-1", 0},              {"Size=12MB", 0},                  {"Size=0x10", 0},
    };
    for (const auto& [line, size] : cases) {
        TUpdateInfo info;
        std::string error;
        ASSERT_TRUE(ParseUpdateInfo("[UPDATE]\nBuild=1\n" + std::string(line) + "\n", Config(), info, error));
        EXPECT_EQ(info.Size, size) << line;
    }
}

// ReleaseDate goes before CurrentDate, and that before the first ten characters of ReleaseUtc.
// "2026-09-1" has only nine, so the date stays empty, again without failing the parse.
TEST(UpdateInfo, ReleaseDateSources) {
    struct Case {
        const char* keys;
        const char* date;
    } cases[] = {
        {"ReleaseDate=2026-01-02\nCurrentDate=2025-01-01\nReleaseUtc=2024-01-01T00:00Z", "2026-01-02"},
        {"CurrentDate=2025-01-01\nReleaseUtc=2024-01-01T00:00Z", "2025-01-01"},
        {"ReleaseUtc=2026-09-15T08:00:00Z", "2026-09-15"},
        {"ReleaseUtc=2026-09-1", ""},
    };
    for (const Case& c : cases) {
        TUpdateInfo info;
        std::string error;
        ASSERT_TRUE(ParseUpdateInfo(std::string("[UPDATE]\nBuild=1\n") + c.keys, Config(), info, error));
        EXPECT_EQ(info.ReleaseDate, c.date) << c.keys;
    }
}

// Missing parts count as 0 and whatever follows the fourth is ignored, even the "x" in
// 1.2.3.4.5.x. An empty or unreadable part among the first four fails, as does 2147483648, one
// more than an int32_t holds.
TEST(UpdateInfo, Versions) {
    struct Case {
        const char* text;
        bool ok;
        std::array<int32_t, 4> parts;
    } cases[] = {
        {"9.0.0.0", true, {9, 0, 0, 0}},     {"9.1", true, {9, 1, 0, 0}},
        {" 9 . 1 ", true, {9, 1, 0, 0}},     {"1.2.3.4.5.x", true, {1, 2, 3, 4}},
        {"0x10.1", true, {16, 1, 0, 0}},     {"9..1", false, {}},
        {"9.x", false, {}},                  {"", false, {}},
        {"9.", false, {}},                   {"2147483648", false, {}},
    };
    for (const Case& c : cases) {
        std::array<int32_t, 4> parts{};
        EXPECT_EQ(ParseVersion(c.text, parts), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parts, c.parts) << c.text;
        }
    }

    // CompareVersions has no failure result: "9.x", which ParseVersion refuses, compares equal to
    // 9.0.0.0. The last pair differs by 4294967295, which needs the 64-bit result.
    struct Cmp {
        const char* left;
        const char* right;
        int sign;
    } comparisons[] = {
        {"9.0.0.1", "9.0.0.0", 1}, {"9.0", "9.0.0.0", 0},   {"9.x", "9.0.0.0", 0},
        {"8.9.9.9", "9.0", -1},    {"10", "9.99", 1},       {"2147483647", "-2147483648", 1},
    };
    for (const Cmp& c : comparisons) {
        const int64_t d = CompareVersions(c.left, c.right);
        // Reduces the difference to -1, 0 or 1, as only its sign matters.
        EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.left << " vs " << c.right;
    }

    EXPECT_EQ(VersionToBuild("9.0.0.0"), 9000);
    EXPECT_EQ(VersionToBuild("9.0.0.1"), 9001);
    EXPECT_EQ(VersionToBuild("1.2.3.4"), 1234);
    EXPECT_EQ(VersionToBuild("abc"), 0);
    EXPECT_EQ(VersionToBuild("2147483647"), 0) << "outside the 32-bit range";
    EXPECT_EQ(ExeVersionText(), "9.0.0.0");
}

TEST(UpdateInfo, FileNames) {
    // The name ends at the first ? or #, whichever comes first, and starts after the last slash or
    // backslash. An address ending in a slash has no name.
    struct Case {
        const char* url;
        const char* name;
    } fromUrl[] = {
        {"https://x/a/setup.exe?v=1#top", "setup.exe"}, {"https://x/a/", ""},
        {"https://x/a/b.exe#f?g", "b.exe"},             {"https://x/a\\c.exe", "c.exe"},
        {"setup.exe", "setup.exe"},
    };
    for (const Case& c : fromUrl) EXPECT_EQ(FileNameFromUrl(c.url), c.name) << c.url;

    // Folders in either notation and a drive prefix are cut off, leaving a bare file name. Where
    // nothing usable remains, as with ".." or a trailing slash, the result is empty.
    struct Install {
        const char* fileName;
        const char* name;
    } installer[] = {
        {"..\\setup.exe", "setup.exe"}, {"C:setup.exe", "setup.exe"}, {"../../etc/x", "x"},
        {"a\\b/", ""},                  {"..", ""},                  {"x\\.", ""},
        {"", ""},
    };
    for (const Install& c : installer) EXPECT_EQ(InstallerFileName(c.fileName), c.name) << c.fileName;
    // The explicit length keeps the NUL in the string; a plain literal would end at "a".
    EXPECT_EQ(InstallerFileName(std::string("a\0b", 3)), "");
}

TEST(UpdateInfo, ProgressFigures) {
    // A total of 0 means unknown and gives -1 percent; 0 ms gives rate 0 instead of a division by
    // zero. Otherwise the rate is count * 1000 / ms, so 5 bytes in 3 ms make 1666. The last row
    // needs 64-bit arithmetic.
    struct Case {
        int64_t count, total;
        uint64_t ms;
        int32_t percent;
        int64_t rate;
    } cases[] = {
        {1, 8, 0, 12, 0},          // 12.5 rounds to even
        {3, 8, 1000, 38, 3},       // 37.5 rounds to even
        {5, 0, 3, -1, 1666},       // unknown size; rate truncated
        {10, 10, 2, 100, 5000},
        {int64_t(3) << 40, int64_t(4) << 40, 1000, 75, int64_t(3) << 40},
    };
    for (const Case& c : cases) {
        const TUpdateProgress p = MakeUpdateProgress(c.count, c.total, c.ms);
        EXPECT_EQ(p.BytesDownloaded, c.count);
        EXPECT_EQ(p.TotalBytes, c.total);
        EXPECT_EQ(p.Percent, c.percent) << c.count << "/" << c.total;
        EXPECT_EQ(p.BytesPerSecond, c.rate) << c.count << " in " << c.ms;
    }
}

// Quotes hold blanks together and are removed, and "" yields an empty argument. Backslashes and
// shell characters such as ; | $ are ordinary text, since nothing here is expanded.
TEST(UpdateInfo, SetupParametersSplitIntoArguments) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitParameters(""), V{});
    EXPECT_EQ(SplitParameters("   "), V{});
    EXPECT_EQ(SplitParameters("/S  /NORESTART"), (V{"/S", "/NORESTART"}));
    EXPECT_EQ(SplitParameters("/D=\"C:\\Program Files\\x\" \"\""), (V{"/D=C:\\Program Files\\x", ""}));
    EXPECT_EQ(SplitParameters("a;rm -rf x|$(y)"), (V{"a;rm", "-rf", "x|$(y)"}));
}

TEST(UpdateInfo, Sha256Vectors) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // One million "a", spread over many read blocks of the file variant.
    const std::string file = ::testing::TempDir() + "pm-sha-million-a";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(file, std::ios::binary) << std::string(1000000, 'a');
    EXPECT_EQ(Sha256HexOfFile(file), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    std::remove(file.c_str());
    // An unreadable file must throw; the hash of no data would look like a valid result.
    EXPECT_THROW(Sha256HexOfFile("/nonexistent/pm-sha"), Error);
}
