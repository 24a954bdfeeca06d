#include <gtest/gtest.h>

#include "base/Text.h"

#include <string_view>

using namespace pm;

TEST(Text, TrimLowerAndCompare) {
    struct Case { std::string_view text, trimmed; };
    const Case cases[] = {
        {" \t\x01 a b \r\n\x7F", "a b"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // only ASCII blanks and controls are trimmed
        {"\x20\x7F\x1F", ""},
        {"x\x80", "x\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Trim(c.text), c.trimmed) << c.text;
        EXPECT_EQ(TrimText(c.text), c.trimmed) << c.text;
    }
    EXPECT_EQ(LowerAscii("\xC3\x84" "Bc.JPG@[Z]"), "\xC3\x84" "bc.jpg@[z]");
    EXPECT_TRUE(SameTextAscii("photoMinify", "PHOTOMINIFY"));
    EXPECT_FALSE(SameTextAscii("\xC3\xA4", "\xC3\x84"));
    EXPECT_FALSE(SameTextAscii("ab", "abc"));
    EXPECT_FALSE(SameTextAscii("@", "`")); // neighbours of the letters are not letters
}

TEST(Text, Utf8CountsAndCutsWholeCharacters) {
    struct Case { std::string_view text; size_t length; size_t cut; std::string_view left; };
    const Case cases[] = {
        {"abc", 3, 2, "ab"},
        {"aä€😀b", 5, 4, "aä€😀"},
        {"aä€😀b", 5, 2, "aä"},
        {"äö", 2, 0, ""},
        {"ä", 1, 5, "ä"},
        {"\xFF\xFE", 2, 1, "\xFF"},             // stray bytes count one each
        {"\xE2\x82" "a", 3, 1, "\xE2"},         // truncated sequence
        {"\xC0\xAF", 2, 1, "\xC0"},             // overlong form
        {"\xED\xA0\x80", 3, 1, "\xED"},         // surrogate
        {"\xF4\x90\x80\x80", 4, 1, "\xF4"},     // above U+10FFFF
        {"\xF0\x9F\x98\x80\x80", 2, 1, "😀"},   // extra continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Length(c.text), c.length) << c.text;
        EXPECT_EQ(Utf8Left(c.text, c.cut), c.left) << c.text;
    }
}
