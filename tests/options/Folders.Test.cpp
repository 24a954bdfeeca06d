/*
 * Runs the folder lookup, the image name filter, the size text and the separator choice against
 * tables of inputs and expected results. Tests that depend on the environment build a TEnv inside
 * the loop and set the variables of the row before calling the code. A helper turns a thrown Error
 * into text, so expected failures sit in the same tables as ordinary paths.
 */
#include <gtest/gtest.h>

#include "TempHome.h"
#include "base/Error.h"
#include "options/Resize.Folders.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

using namespace pm;
using pm::test::TEnv;

namespace {

// Catches only pm::Error, so any other exception still fails the test instead of being compared as
// text.
std::string FolderOrError(std::filesystem::path (*folder)()) {
    try {
        return folder().string();
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

} // namespace

TEST(Folders, BaseFolderRules) {
    constexpr const char* kFail = "error: Der lokale Anwendungsordner ist nicht verfügbar.";
    struct Case {
        const char *config, *cache, *home;
        std::string app, cacheFolder;
    };
    // An empty or relative XDG value counts as unset and falls back to HOME. The two folders are
    // resolved independently: with only "/x/conf" set, the settings path works while the cache
    // folder reports the error. A trailing slash must not produce a double one.
    const Case cases[] = {
        {"/x/conf", "/x/cache", "/h", "/x/conf/Tolvane/photoMinify/9", "/x/cache/Tolvane/photoMinify/9"},
        {"/x/conf/", "/x/cache/", "/h", "/x/conf/Tolvane/photoMinify/9", "/x/cache/Tolvane/photoMinify/9"},
        {nullptr, nullptr, "/h", "/h/.config/Tolvane/photoMinify/9", "/h/.cache/Tolvane/photoMinify/9"},
        {nullptr, nullptr, "/h/", "/h/.config/Tolvane/photoMinify/9", "/h/.cache/Tolvane/photoMinify/9"},
        {"", "", "/h", "/h/.config/Tolvane/photoMinify/9", "/h/.cache/Tolvane/photoMinify/9"},
        {"rel/conf", "./cache", "/h", "/h/.config/Tolvane/photoMinify/9", "/h/.cache/Tolvane/photoMinify/9"},
        {"/x/conf", nullptr, nullptr, "/x/conf/Tolvane/photoMinify/9", kFail},
        {nullptr, "/x/cache", "", kFail, "/x/cache/Tolvane/photoMinify/9"},
        {"rel", "", nullptr, kFail, kFail},
    };
    for (const Case& c : cases) {
        TEnv env;
        env.Set("XDG_CONFIG_HOME", c.config);
        env.Set("XDG_CACHE_HOME", c.cache);
        env.Set("HOME", c.home);
        // Building a std::string from a null pointer is undefined, so "-" stands for null and
        // stays distinct from an empty value.
        const std::string where = std::string(c.config ? c.config : "-") + " " + (c.cache ? c.cache : "-") +
                                  " " + (c.home ? c.home : "-");
        EXPECT_EQ(FolderOrError(AppDataFolder), c.app) << where;
        EXPECT_EQ(FolderOrError(CacheFolder), c.cacheFolder) << where;
        // The settings path is built on the app folder, so it must fail with the same text.
        const std::string settings = c.app == kFail ? kFail : c.app + "/photoMinify.ini";
        EXPECT_EQ(FolderOrError(SettingsFileName), settings) << where;
    }
}

TEST(Folders, IsSupportedImage) {
    struct Case { const char* name; bool supported; };
    // Only the ending after the last dot of the file name counts, in either case, so a dot in a
    // folder name does not help. "x.pg", "x.jpg;" and "x.jpg;*" would slip through a bare
    // substring search in the semicolon list.
    const Case cases[] = {
        {"Foto.JPG", true},       {"c:\\a.b\\x.NEF", true}, {"Foto.jpg.txt", false}, {"Foto", false},
        {"x.jpeg", true},         {"x.JFIF", true},         {"x.Heic", true},        {"x.cr3", true},
        {"x.RAW", true},          {"x.jp", false},          {"x.jpgx", false},       {"x.svg", false},
        {"x.", false},            {"", false},              {"/a/dir.jpg/file", false}, {"/a.b/Bild ä.PNG", true},
        {"x.jpg;", false},        {"x.pg", false},          {"x.jpg;*", false},      {"x.ÄJPG", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSupportedImage(c.name), c.supported) << c.name;

    // Every listed pattern is accepted, and the three texts agree with each other.
    const std::string_view all(kSupportedExtensions);
    const std::string_view raw(kRawExtensions);
    ASSERT_EQ(all.front(), ';');
    ASSERT_EQ(all.back(), ';');
    const std::string_view inner = all.substr(1, all.size() - 2);
    int count = 0;
    // The bound includes inner.size() so that a stray separator at the end would show up as an
    // empty pattern and fail the "*." check. After the last real pattern, pos becomes size + 1 and
    // the loop ends.
    for (size_t pos = 0; pos <= inner.size();) {
        const size_t end = std::min(inner.find(';', pos), inner.size());
        const std::string_view pattern = inner.substr(pos, end - pos);
        ASSERT_EQ(pattern.substr(0, 2), "*.") << pattern;
        EXPECT_TRUE(IsSupportedImage("Bild" + std::string(pattern.substr(1)))) << pattern;
        ++count;
        pos = end + 1;
    }
    EXPECT_EQ(count, 30);
    // Without outer semicolons, 14 separators mean 15 raw patterns, half of the 30 above.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), ';'), 14);
    EXPECT_EQ(all.substr(all.size() - raw.size() - 1), std::string(raw) + ";");
    EXPECT_EQ(std::string(kOpenDialogFilter),
              "Bilder und RAW-Dateien|" + std::string(inner) + "|Kamera-RAW|" + std::string(raw));
}

TEST(Folders, SizeText) {
    struct Case { int64_t bytes; char separator; const char* text; };
    // KB carries at most one decimal, MB at most two. The unit is chosen before rounding: 1048575
    // bytes are 1023.999 KB, which prints as 1024 KB and not as 1 MB.
    const Case cases[] = {
        {0, ',', "0 KB"},
        {100, ',', "0,1 KB"},
        {1536, ',', "1,5 KB"},
        {1048575, ',', "1024 KB"},
        {1048576, ',', "1 MB"},
        {2560000, ',', "2,44 MB"},
        {51, ',', "0 KB"},         // 0.0498
        {52, ',', "0,1 KB"},       // 0.0508
        {1023, ',', "1 KB"},       // 0.999 rounds up to a whole number
        {1179648, ',', "1,13 MB"}, // exactly 1.125: half away from zero
        {1153434, ',', "1,1 MB"},  // trailing zero dropped
        {1058013, ',', "1,01 MB"}, // leading zero of the decimals kept
        {1049000, ',', "1 MB"},
        {5368709120, ',', "5120 MB"}, // no thousands separator
        {INT64_MAX, ',', "8796093022208 MB"},
        {1536, '.', "1.5 KB"},
        {2560000, '.', "2.44 MB"},
        {1048575, '.', "1024 KB"},
    };
    for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes, c.separator), c.text) << c.bytes;

    // The call without a separator uses the one set last, so each expectation depends on the
    // setter just before it.
    SetDecimalSeparator('.');
    EXPECT_EQ(SizeText(1536), "1.5 KB");
    SetDecimalSeparator(',');
    EXPECT_EQ(SizeText(2560000), "2,44 MB");
}

TEST(Folders, DecimalSeparatorFromEnvironment) {
    struct Case { const char *all, *numeric, *lang; char separator; };
    // LC_ALL beats LC_NUMERIC, which beats LANG, and an empty value is passed over like an unset
    // one. The language alone does not decide: de_DE gives a comma but de_CH a point, es_ES a
    // comma but es_MX a point.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", ','},
        {nullptr, nullptr, "en_US.UTF-8", '.'},
        {nullptr, nullptr, nullptr, '.'},
        {"C", nullptr, "de_DE.UTF-8", '.'},
        {"POSIX", nullptr, nullptr, '.'},
        {"C.UTF-8", nullptr, nullptr, '.'},
        {"en_GB.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", '.'},
        {"", "fr_FR.UTF-8", "en_US", ','},
        {nullptr, "", "pt_BR", ','},
        {nullptr, nullptr, "de_CH.UTF-8", '.'},
        {nullptr, nullptr, "es_MX.UTF-8", '.'},
        {nullptr, nullptr, "es_ES.UTF-8", ','},
        {nullptr, nullptr, "de", ','},
        {nullptr, nullptr, "nb_NO.UTF-8@euro", ','},
        {nullptr, nullptr, "ja_JP.UTF-8", '.'},
        {nullptr, nullptr, "ru_RU", ','},
        {nullptr, nullptr, "tr_TR.UTF-8", ','},
    };
    for (const Case& c : cases) {
        TEnv env;
        env.Set("LC_ALL", c.all);
        env.Set("LC_NUMERIC", c.numeric);
        env.Set("LANG", c.lang);
        EXPECT_EQ(DecimalSeparatorFromEnvironment(), c.separator)
            << (c.all ? c.all : "-") << " " << (c.numeric ? c.numeric : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(SystemError, GivesDistinctTexts) {
    // The wording differs between systems and locales, so only presence and difference are
    // checked.
    const std::string missing = platform::SystemErrorText(ENOENT);
    EXPECT_FALSE(missing.empty());
    EXPECT_NE(missing, platform::SystemErrorText(EACCES));
}
