#include <gtest/gtest.h>

#include "base/Ini.h"
#include "base/Text.h"

using namespace pm;

TEST(Ini, NamesIgnoreCaseCommentsAndBlanksFirstSectionWins) {
    const TIniFile ini = TIniFile::Parse(
        "; comment\r\n"
        "Key=outside any section\n"
        "[Update]\r\n"
        "  build =  42  \r"
        ";Version=1.0\n"
        "no equals sign\n"
        "Url = https://x/a=b\n"
        "build=43\n"
        "[ news ]\n"
        "Build=7\n"
        "[UPDATE]\n"
        "Build=99\n"
        "Extra=ignored\n",
        kForeignIni);
    EXPECT_TRUE(ini.HasSection("update"));
    EXPECT_TRUE(ini.HasSection("NEWS"));
    EXPECT_EQ(ini.Read("UPDATE", "BUILD"), "42");
    EXPECT_EQ(ini.Read("update", "url"), "https://x/a=b");
    EXPECT_FALSE(ini.Find("UPDATE", "Version"));
    EXPECT_FALSE(ini.Find("UPDATE", "Extra")) << "a repeated section must be ignored";
    EXPECT_EQ(ini.Read("News", "build"), "7");
    EXPECT_FALSE(ini.HasSection(""));
}

TEST(Ini, EncodingsFromMarkOrContent) {
    const std::string want = "Gr\xC3\xB6\xC3\x9F\x65 \xE2\x82\xAC"; // "Größe €"
    const auto utf16 = [](bool be, std::u16string_view s) {
        std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : s) {
            const char hi = char(c >> 8), lo = char(c & 0xFF);
            out += be ? hi : lo;
            out += be ? lo : hi;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"utf8 with mark", "\xEF\xBB\xBF[A]\nK=" + want},
        {"utf8 without mark", "[A]\nK=" + want},
        {"windows-1252", "[A]\nK=Gr\xF6\xDF" "e \x80"},
        {"utf16 le", utf16(false, u"[A]\r\nK=Größe €")},
        {"utf16 be", utf16(true, u"[A]\r\nK=Größe €")},
    };
    for (const Case& c : cases) EXPECT_EQ(TIniFile::Parse(c.bytes, kForeignIni).Read("A", "K"), want) << c.name;

    // Surrogate pairs survive, broken input becomes U+FFFD instead of failing.
    EXPECT_EQ(DecodeText(utf16(false, u"\U0001F600")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(DecodeText(std::string("\xFF\xFE\x3D\xD8", 4)), "\xEF\xBF\xBD");
    EXPECT_EQ(DecodeText("\xEF\xBB\xBF" "a\xFF"), "a\xEF\xBF\xBD");
    // Without a mark, a lone invalid byte turns the whole file to Windows-1252.
    EXPECT_EQ(DecodeText("\xC3\xA4\xE4"), "\xC3\x83\xC2\xA4\xC3\xA4");
}

// The same bytes in each dialect: what becomes of the mark and of a byte that
// is not UTF-8, and whether brackets start a section.
TEST(Ini, DialectsDifferInEncodingAndSections) {
    const std::string bytes = "\xEF\xBB\xBFK=1\n[S]\nK=2\nL=\xE4\n";
    struct Case {
        const char* name;
        const TIniDialect& dialect;
        const char *section, *key;
        const char* expected; // nullptr: missing
    } cases[] = {
        {"settings: mark skipped, no section yet", kSettingsIni, "", "K", nullptr},
        {"settings: section", kSettingsIni, "s", "k", "2"},
        {"settings: bytes kept", kSettingsIni, "S", "L", "\xE4"},
        {"foreign: broken UTF-8 after a mark repaired", kForeignIni, "S", "L", "\xEF\xBF\xBD"},
        {"value list: mark is part of the first name", kValueList, "", "\xEF\xBB\xBFk", "1"},
        {"value list: brackets are no section, so K=2 is the first K", kValueList, "", "K", "2"},
        {"value list: no sections", kValueList, "S", "K", nullptr},
        {"value list: bytes kept", kValueList, "", "l", "\xE4"},
    };
    for (const Case& c : cases) {
        const TIniFile ini = TIniFile::Parse(bytes, c.dialect);
        const std::string* value = ini.Find(c.section, c.key);
        if (c.expected == nullptr) EXPECT_EQ(value, nullptr) << c.name;
        else EXPECT_EQ(value ? *value : "(missing)", c.expected) << c.name;
    }
    EXPECT_EQ(TIniFile::Parse("[S]\nK=\xE4", kForeignIni).Read("S", "K"), "\xC3\xA4") << "Windows-1252";
}

TEST(Ini, WrittenPerDialectAndReadBack) {
    for (const TIniDialect* dialect : {&kSettingsIni, &kValueList}) {
        const char* section = dialect->Sections ? "Programm" : "";
        TIniFile ini(*dialect);
        ini.Set(section, "A", "1");
        ini.Set(section, "B", "x=y");
        ini.Set(section, "a", "2"); // same key: replaced in place
        if (dialect->Sections) ini.Set("Profil0", "Name", "Klein");
        const std::string text = ini.Text();
        EXPECT_EQ(text, dialect->Sections
                            ? "\xEF\xBB\xBF[Programm]\r\nA=2\r\nB=x=y\r\n\r\n[Profil0]\r\nName=Klein\r\n\r\n"
                            : "A=2\nB=x=y\n");
        const TIniFile back = TIniFile::Parse(text, *dialect);
        EXPECT_EQ(back.Read(section, "a"), "2");
        EXPECT_EQ(back.Read(section, "B"), "x=y");
    }
}
