/*
 * Feeds literal INI text and raw bytes to the parser and checks what comes back. The first test
 * covers lookup by section and key, the second how the encoding is chosen, by a byte order mark
 * or, without one, by the bytes themselves. Results are compared as UTF-8, whatever the input was.
 */
#include <gtest/gtest.h>

#include "update/Tolvane.IniText.h"

using namespace pm;

TEST(UpdateIniText, NamesIgnoreCaseCommentsAndBlanksFirstSectionWins) {
    const TIniText ini = TIniText::Parse(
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
        "Extra=ignored\n");
    EXPECT_TRUE(ini.HasSection("update"));
    EXPECT_TRUE(ini.HasSection("NEWS"));
    // The first of two equal keys wins, so 42 beats the later 43. Its line ends in a lone \r,
    // which must count as a line end or the value would run on into ";Version=1.0".
    EXPECT_EQ(ini.Read("UPDATE", "BUILD"), "42");
    // Only the first = splits a line; later ones belong to the value.
    EXPECT_EQ(ini.Read("update", "url"), "https://x/a=b");
    EXPECT_FALSE(ini.Find("UPDATE", "Version"));
    EXPECT_FALSE(ini.Find("UPDATE", "Extra")) << "a repeated section must be ignored";
    EXPECT_EQ(ini.Read("News", "build"), "7");
    EXPECT_FALSE(ini.HasSection(""));
}

TEST(UpdateIniText, EncodingsFromMarkOrContent) {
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
    for (const Case& c : cases) EXPECT_EQ(TIniText::Parse(c.bytes).Read("A", "K"), want) << c.name;

    // Surrogate pairs survive, broken input becomes U+FFFD instead of failing.
    EXPECT_EQ(DecodeText(utf16(false, u"\U0001F600")), "\xF0\x9F\x98\x80");
    // After the mark comes D83D, a high surrogate without its partner.
    EXPECT_EQ(DecodeText(std::string("\xFF\xFE\x3D\xD8", 4)), "\xEF\xBF\xBD");
    EXPECT_EQ(DecodeText("\xEF\xBB\xBF" "a\xFF"), "a\xEF\xBF\xBD");
    // Without a mark, a lone invalid byte turns the whole file to Windows-1252.
    EXPECT_EQ(DecodeText("\xC3\xA4\xE4"), "\xC3\x83\xC2\xA4\xC3\xA4");
}
