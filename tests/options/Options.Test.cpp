/*
 * Checks the default options, the scaling of image dimensions and the cleaning of name parts, all
 * in memory and without touching a settings file.
 */
#include <gtest/gtest.h>

#include "base/Error.h"
#include "options/Resize.Options.h"

using namespace pm;

TEST(Options, DefaultsSelectNormalAndOnlyLastProfileStamps) {
    TOptions o;
    // Set to non-default values first, so the checks show that Defaults overwrites old contents.
    o.Selected = 3;
    o.Prefix = "x";
    o.Defaults();
    const TResizeProfile cur = o.Current();
    EXPECT_EQ(cur.Name, "Normal");
    EXPECT_EQ(cur.Edge, 2048);
    EXPECT_EQ(cur.Quality, 90);
    EXPECT_EQ(o.Prefix, "");
    EXPECT_EQ(o.Days, 1);
    EXPECT_TRUE(o.AutoUpdate);
    for (int i = 0; i < 4; ++i) {
        const TStamp& s = o.Profiles[i].Stamp;
        EXPECT_EQ(s.Enabled, i == 3) << i;
        EXPECT_EQ(s.Position, i == 3 ? 4 : 8) << i;
        EXPECT_EQ(s.Caption, "Privatverkauf");
        EXPECT_EQ(s.Color, 0xFFFFFFu);
        EXPECT_TRUE(s.Shadow);
        EXPECT_EQ(o.Profiles[i].LimitKB, 0);
    }
    EXPECT_EQ(o.Profiles[2].Name, "Groß");
}

TEST(Options, FitSizeExamples) {
    struct Case { int32_t w, h, edge, ew, eh; };
    // The longer side is brought down to the edge and the other follows: 4000x3000 at 2048 gives
    // 3000 * 2048 / 4000 = 1536. Smaller images are never enlarged, and a side that would round to
    // 0 stays at 1, as in 10000x1.
    const Case cases[] = {
        {4000, 3000, 2048, 2048, 1536}, {3000, 4000, 1280, 960, 1280}, {800, 600, 2048, 800, 600},
        {10000, 1, 64, 64, 1},          {5, 3, 64, 5, 3},              {16001, 9000, 16000, 16000, 8999},
        {10, 5000, 64, 1, 64},          {6000, 4000, 2048, 2048, 1365},
        {1920, 1080, 1000, 1000, 563}, // 562.5: rounded, not cut
    };
    for (const Case& c : cases) {
        const auto [w, h] = FitSize(c.w, c.h, c.edge);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " @" << c.edge;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " @" << c.edge;
    }
}

TEST(Options, FitSizeRejectsNonPositive) {
    // Only the first element names std::tuple; the braced ones take their type from it.
    for (auto [w, h, e] : {std::tuple{0, 100, 1280}, {100, 100, 0}, {-1, 5, 5}}) {
        try {
            FitSize(w, h, e);
            FAIL() << "no error";
        } catch (const Error& err) {
            EXPECT_STREQ(err.what(), "Ungültige Bildabmessungen.");
        }
    }
}

TEST(Options, CleanNamePart) {
    // Forbidden characters are dropped, not replaced, while multi-byte letters pass unchanged.
    EXPECT_EQ(CleanNamePart("a/b:c?"), "abc");
    EXPECT_EQ(CleanNamePart("a\tb\r\nc"), "abc");
    EXPECT_EQ(CleanNamePart("\"*<>|\\x"), "x");
    EXPECT_EQ(CleanNamePart("Äöü-ß_123 €"), "Äöü-ß_123 €");
}
