/*
 * Tests drawing a text stamp into an image, from the layout to the blended pixels. Stamp and
 * Filled build a known setting and a one-colour image; PlanStamp turns image size, setting and
 * font into sizes and a position, BlendMask mixes a grey mask into the pixels, and ApplyStamp does
 * the whole job on an image. Layout tests compare numbers worked out by hand, drawing tests look
 * at the changed pixels. The last tests use TTextFont alone and ask fontconfig which installed
 * fonts could have supplied the characters.
 */
#include "imaging/Resize.Stamp.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "imaging/Resize.TextRender.h"
#include "support/Missing.h"

using namespace pm;

// fontconfig keeps its process-wide configuration until exit; leak checkers in
// sanitizer builds would report it after the last test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// These tests draw with the installed default sans font (DejaVu on Debian), so
// they check sizes, positions and blending, never exact glyph shapes.

namespace {

TStamp Stamp(bool shadow = true) {
    TStamp s;
    s.Enabled = true;
    s.Shadow = shadow;
    s.Caption = "Privatverkauf";
    s.Typeface = "Segoe UI"; // not installed here: falls back to the default sans
    s.Color = 0xFFFFFF;
    s.Position = 8;
    s.Opacity = 50;
    s.Percent = 5;
    s.Margin = 3;
    return s;
}

// An alpha of -1 makes an image without an alpha plane, which is why the parameter is an int; 0 to
// 255 fill the plane with that value. Colours are given and stored blue first, three bytes per
// pixel.
TImage Filled(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r, int alpha = -1) {
    TImage img(w, h, alpha >= 0);
    for (size_t i = 0; i < img.Pixels.size(); i += 3) {
        img.Pixels[i] = b;
        img.Pixels[i + 1] = g;
        img.Pixels[i + 2] = r;
    }
    if (alpha >= 0) std::fill(img.Alpha.begin(), img.Alpha.end(), uint8_t(alpha));
    return img;
}

// Gives the text of the Error that fn throws, or an empty string when it throws nothing, so a
// missing error fails the comparison with an expected message. Exceptions of other types pass
// through to the test.
std::string Message(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

// Bounding box of the pixels that differ between two images of equal size.
struct TBox { int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1; };
// Widens the box around each differing pixel; alpha counts too when a has a plane, and then b
// needs one as well. The edges are inclusive. Equal images leave x1 and y1 at -1.
TBox Changed(const TImage& a, const TImage& b) {
    TBox box;
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x) {
            bool diff = std::memcmp(a.Row(y) + 3 * x, b.Row(y) + 3 * x, 3) != 0;
            if (a.HasAlpha()) diff = diff || a.AlphaRow(y)[x] != b.AlphaRow(y)[x];
            if (!diff) continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        }
    return box;
}

} // namespace

// Worked from the shorter side, 1080: 5 % gives size 54, and 3 % gives 32.4, rounded to a margin
// of 32. The room is what two margins and the shadow of 2 leave: 1920 - 64 - 2 = 1854 wide and
// 1080 - 64 - 2 = 1014 high.
TEST(StampPlan, LayoutOfA1920x1080Image) {
    TTextFont font("Segoe UI");
    font.SetSize(54);
    const TTextExtent text = font.Measure("Privatverkauf");
    EXPECT_GE(text.Height, 54);

    struct Case { int32_t position; int32_t x, y; };
    // The box is 2 pixels larger than the text each way. Text width depends on the installed font,
    // so positions are computed from the measurement above.
    const int32_t tw = text.Width + 2, th = text.Height + 2;
    const Case cases[] = {
        {0, 32, 32},
        {4, (1920 - tw - 2) / 2, (1080 - th - 2) / 2},
        {8, 1920 - 32 - tw - 2, 1080 - 32 - th - 2}, // box plus shadow ends 32 px from the edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        TStamp s = Stamp();
        s.Position = c.position;
        TTextFont f(s.Typeface);
        const TStampPlan plan = PlanStamp(1920, 1080, s, f);
        EXPECT_EQ(plan.Margin, 32);
        EXPECT_EQ(plan.FirstSize, 54);
        EXPECT_EQ(plan.Size, 54);
        EXPECT_EQ(plan.Shadow, 2);
        EXPECT_EQ(plan.RoomWidth, 1854);
        EXPECT_EQ(plan.RoomHeight, 1014);
        EXPECT_EQ(plan.BoxWidth, tw);
        EXPECT_EQ(plan.BoxHeight, th);
        EXPECT_EQ(plan.X, c.x);
        EXPECT_EQ(plan.Y, c.y);
    }
}

TEST(StampPlan, SizeRoundingShadowAndTrimming) {
    struct Case { int32_t w, h, percent; bool shadow; int32_t size, shadowPx; };
    const Case cases[] = {
        {200, 50, 5, true, 2, 1},   // 2.5 rounds to even
        {200, 70, 5, true, 4, 1},   // 3.5 rounds to even
        {1000, 1000, 10, true, 100, 4},
        {1000, 1000, 10, false, 100, 0},
        {900, 10, 1, true, 1, 1},   // 0.1 raised to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.percent << "%");
        TStamp s = Stamp(c.shadow);
        s.Percent = c.percent;
        s.Margin = 0;
        // The literal is split after \x01 because A and b are hex digits and would be read as part
        // of the escape. Blanks and control characters go at both ends.
        s.Caption = " \t\x01" "Ab\n \x7f";
        TTextFont f(s.Typeface);
        const TStampPlan plan = PlanStamp(c.w, c.h, s, f);
        EXPECT_EQ(plan.Text, "Ab");
        EXPECT_EQ(plan.FirstSize, c.size);
        EXPECT_EQ(plan.Shadow, c.shadowPx);
    }
}

// Here 25 % of 300 asks for size 75, too wide for the long caption. The margin is 3 % of 300, so
// 9, and the room is 400 - 18 - 3 = 379 pixels wide; the final box must lie above 379 * 3 / 4 =
// 284 and not exceed 379.
TEST(StampPlan, FitLoopShrinksUntilTheBoxFits) {
    TStamp s = Stamp();
    s.Percent = 25;
    s.Caption = "Privatverkauf an Selbstabholer";
    TTextFont f(s.Typeface);
    const TStampPlan plan = PlanStamp(400, 300, s, f);
    EXPECT_EQ(plan.FirstSize, 75);
    EXPECT_LT(plan.Size, plan.FirstSize);
    EXPECT_EQ(plan.Shadow, 3); // from the first size, kept while shrinking
    EXPECT_LE(plan.BoxWidth, plan.RoomWidth);
    EXPECT_LE(plan.BoxHeight, plan.RoomHeight);
    // One shrink step scales by the ratio of room to box, so the box ends
    // close to the room rather than far below it.
    EXPECT_GT(plan.BoxWidth, plan.RoomWidth * 3 / 4);
}

// In a picture one pixel wide the shadow, at least 1 pixel, uses up the only column. Without it
// one column is left, but the box is 2 wider than its text and cannot fit, which gives the other
// message. The 1x1 case shows that a missing caption is reported before a lack of room.
TEST(ApplyStamp, Failures) {
    struct Case { const char* name; int32_t w, h; bool shadow; std::string caption; std::string message; };
    const Case cases[] = {
        {"1x64 with shadow: no room", 1, 64, true, "Privatverkauf", "Bild zu klein für das Wasserzeichen."},
        {"1x64 without shadow", 1, 64, false, "Privatverkauf", "Text zu lang für die Bildgröße."},
        {"long caption, small image", 40, 40, false, std::string(140, 'W'), "Text zu lang für die Bildgröße."},
        {"blank caption", 800, 600, true, " \t\r\n ", "Bitte einen Wasserzeichentext eintragen."},
        {"empty caption", 1, 1, true, "", "Bitte einen Wasserzeichentext eintragen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImage img = Filled(c.w, c.h, 1, 2, 3);
        TStamp s = Stamp(c.shadow);
        s.Caption = c.caption;
        EXPECT_EQ(Message([&] { ApplyStamp(img, s); }), c.message);
    }
}

TEST(ApplyStamp, DisabledChangesNothing) {
    for (const std::string caption : {"", "Privatverkauf"}) {
        TImage img = Filled(1, 64, 10, 20, 30, 77); // would fail if enabled
        const TImage before = img;
        TStamp s = Stamp();
        s.Enabled = false;
        s.Caption = caption;
        ApplyStamp(img, s);
        EXPECT_EQ(img.Pixels, before.Pixels);
        EXPECT_EQ(img.Alpha, before.Alpha);
    }
}

// Blends one mask pixel onto one image pixel. The weight f is the mask value times the opacity in
// percent, rounded: 255 * 50 / 100 = 127.5 gives 128, while 49 * 1 / 100 = 0.49 gives 0 and leaves
// the pixel as it was.
TEST(BlendMask, Composition) {
    struct Case {
        const char* name;
        int opacity, m;
        uint32_t color; // RGB as in TStamp
        uint8_t b, g, r;
        int alpha; // -1: no alpha plane
        uint8_t eb, eg, er;
        int ealpha;
    };
    const Case cases[] = {
        {"opacity 100 white is exact white", 100, 255, 0xFFFFFF, 10, 20, 30, -1, 255, 255, 255, -1},
        {"opacity 50 gives f = 128", 50, 255, 0xFFFFFF, 0, 0, 0, -1, 128, 128, 128, -1},
        {"channel order", 100, 255, 0x0000FF, 0, 0, 0, -1, 0, 0, 255, -1}, // pure red
        {"empty mask pixel", 100, 0, 0xFFFFFF, 10, 20, 30, 40, 10, 20, 30, 40},
        {"f rounds to 0", 1, 49, 0xFFFFFF, 10, 20, 30, -1, 10, 20, 30, -1},
        {"transparent: alpha f, stamp colour", 50, 255, 0x204080, 1, 2, 3, 0, 0x20, 0x40, 0x80, 128},
        {"transparent, opacity 100", 100, 255, 0x204080, 1, 2, 3, 0, 0x20, 0x40, 0x80, 255},
        // g = (127 * 128 + 127) div 255 = 64, h = 192, v = (255 * 128 + 96) div 192
        {"half transparent", 50, 255, 0xFFFFFF, 0, 0, 0, 128, 170, 170, 170, 192},
        {"opaque alpha plane", 50, 255, 0xFFFFFF, 0, 0, 0, 255, 128, 128, 128, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImage img = Filled(1, 1, c.b, c.g, c.r, c.alpha);
        TGreyMask mask(1, 1);
        mask.Grey[0] = uint8_t(c.m);
        // The colour goes in red first, taken from the low byte of Color, whereas Filled and
        // Pixels are blue first. The pure red case, 0x0000FF, fails if the two orders are mixed
        // up.
        BlendMask(img, mask, 0, 0, uint8_t(c.color & 0xFF), uint8_t(c.color >> 8 & 0xFF),
                  uint8_t(c.color >> 16 & 0xFF), c.opacity);
        EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{c.eb, c.eg, c.er}));
        if (c.alpha >= 0) {
            EXPECT_EQ(int(img.Alpha[0]), c.ealpha);
        }
    }
}

// The expected counts are the part of the 4x4 mask that lands in the 10x10 image: at 8,8 and at
// -2,-2 a 2x2 corner, at 9,0 one column of four rows, at 10,10 and -4,0 nothing.
TEST(BlendMask, ClipsToTheImage) {
    TGreyMask mask(4, 4);
    std::fill(mask.Grey.begin(), mask.Grey.end(), uint8_t(255));
    struct Case { int32_t x0, y0; int changed; };
    for (const Case c : {Case{8, 8, 4}, Case{-2, -2, 4}, Case{9, 0, 4}, Case{10, 10, 0}, Case{-4, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0);
        TImage img = Filled(10, 10, 0, 0, 0);
        BlendMask(img, mask, c.x0, c.y0, 255, 255, 255, 100);
        int changed = 0;
        for (size_t i = 0; i < img.Pixels.size(); i += 3) changed += img.Pixels[i] != 0;
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(ApplyStamp, DrawsInsideTheBoxWithShadowAndColour) {
    TStamp s = Stamp(true);
    s.Opacity = 100;
    s.Percent = 10;
    // Mid grey lets both layers show: white glyphs raise the value and the dark shadow lowers it.
    const TImage before = Filled(400, 300, 128, 128, 128);
    TTextFont f(s.Typeface);
    const TStampPlan plan = PlanStamp(400, 300, s, f);
    ASSERT_GT(plan.Shadow, 0);

    TImage img = before;
    ApplyStamp(img, s);
    const TBox box = Changed(before, img);
    // An untouched box has x0 and y0 at INT32_MAX and x1 and y1 at -1, which would pass all four
    // bounds below, so an empty drawing has to stop the test here.
    ASSERT_GE(box.x1, 0) << "nothing drawn";
    EXPECT_GE(box.x0, plan.X);
    EXPECT_GE(box.y0, plan.Y);
    EXPECT_LT(box.x1, plan.X + plan.BoxWidth + plan.Shadow);
    EXPECT_LT(box.y1, plan.Y + plan.BoxHeight + plan.Shadow);
    int white = 0, dark = 0;
    for (size_t i = 0; i < img.Pixels.size(); i += 3) {
        white += img.Pixels[i] == 255 && img.Pixels[i + 1] == 255 && img.Pixels[i + 2] == 255;
        dark += img.Pixels[i] < 128;
    }
    EXPECT_GT(white, 50);  // fully covered glyph pixels at opacity 100
    EXPECT_GT(dark, 20);   // the shadow shows beside the glyphs
}

// The shadow is off so that drawn pixels have a single colour. A pixel with alpha 0 adds nothing
// of its old colour, 9 here, so even partly covered glyph edges have the exact stamp colour and
// differ only in alpha.
TEST(ApplyStamp, TransparentBackgroundGetsStampColourAndAlphaF) {
    TStamp s = Stamp(false);
    s.Color = 0x3366CC;
    s.Percent = 12;
    TImage img = Filled(300, 200, 9, 9, 9, 0);
    ApplyStamp(img, s);
    int maxAlpha = 0, drawn = 0;
    for (size_t i = 0; i < img.Alpha.size(); ++i) {
        if (img.Alpha[i] == 0) continue;
        ++drawn;
        maxAlpha = std::max<int>(maxAlpha, img.Alpha[i]);
        ASSERT_EQ(img.Pixels[3 * i], 0x33); // blue: bits 16..23 of Color
        ASSERT_EQ(img.Pixels[3 * i + 1], 0x66);
        ASSERT_EQ(img.Pixels[3 * i + 2], 0xCC); // red: bits 0..7
    }
    EXPECT_GT(drawn, 50);
    EXPECT_EQ(maxAlpha, 128); // f of opacity 50 on a fully covered pixel
}

TEST(ApplyStamp, TwoThreadsGiveTheSameResultAsOne) {
    // The stamps differ in caption, font and position, the images in shape and alpha plane, so
    // state shared between two calls could show as a changed result. The references are drawn
    // before the threads start.
    TStamp a = Stamp(), b = Stamp();
    b.Caption = "Verkauft ÄÖÜ ß";
    b.Position = 0;
    b.Typeface = "DejaVu Serif";
    TImage refA = Filled(640, 480, 50, 100, 150), refB = Filled(480, 640, 200, 100, 50, 200);
    const TImage srcA = refA, srcB = refB;
    ApplyStamp(refA, a);
    ApplyStamp(refB, b);
    // Each flag is written by one thread and read after both joins, so plain bools are enough.
    bool sameA = true, sameB = true;
    std::thread ta([&] {
        for (int i = 0; i < 8; ++i) {
            TImage img = srcA;
            ApplyStamp(img, a);
            sameA = sameA && img.Pixels == refA.Pixels;
        }
    });
    std::thread tb([&] {
        for (int i = 0; i < 8; ++i) {
            TImage img = srcB;
            ApplyStamp(img, b);
            sameB = sameB && img.Pixels == refB.Pixels && img.Alpha == refB.Alpha;
        }
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}

TEST(TextFont, MissingFamilyFallsBackToTheDefaultSans) {
    TTextFont missing("Segoe UI"), fallback(""), sans("sans-serif");
    const TTextExtent m = missing.Measure("Privatverkauf");
    fallback.Measure("x");
    sans.Measure("x");
    EXPECT_FALSE(missing.FilePath().empty());
    EXPECT_EQ(missing.FilePath(), sans.FilePath());
    EXPECT_EQ(fallback.FilePath(), sans.FilePath());
    EXPECT_GT(m.Width, 0);
    missing.SetSize(40);
    const TTextExtent big = missing.Measure("Privatverkauf");
    EXPECT_GT(big.Width, m.Width);
    EXPECT_EQ(missing.Measure("").Width, 0);
}

namespace {

// Families of the installed outline fonts that have the character.
std::vector<std::string> FamiliesWith(uint32_t c) {
    std::vector<std::string> families;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, fields)) {
        for (int i = 0; i < set->nfont; ++i) {
            // The string belongs to the font set, so it is copied into the vector before the set
            // is destroyed.
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
                families.emplace_back(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(fields);
    FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    return families;
}

// Making the mask 2 larger than the measured extent and drawing at 1,1 leaves a border of one
// pixel around the text.
TGreyMask Drawn(const std::string& family, const std::string& text) {
    TTextFont font(family);
    font.SetSize(40);
    const TTextExtent e = font.Measure(text);
    TGreyMask mask(e.Width + 2, e.Height + 2);
    font.Draw(text, mask, 1, 1);
    return mask;
}

} // namespace

// A character the chosen font lacks is drawn by an installed font that has it,
// not as the chosen font's empty box: the mask is exactly what that font
// draws. Text the chosen font covers stays in it.
TEST(TextFont, CharactersTheFontLacksComeFromAFontThatHasThem) {
    // The number has to be the code point of the first character in text, since only that one is
    // looked up: the bytes E4 B8 AD decode to 0x4E2D.
    const struct { const char* name; const char* text; uint32_t first; } scripts[] = {
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", 0x4E2D},   // 中文
        {"Japanese", "\xE3\x81\x8B\xE3\x81\xAA", 0x304B},  // かな
        {"Korean", "\xED\x95\x9C\xEA\xB8\x80", 0xD55C},    // 한글
    };
    int drawn = 0;
    for (const auto& s : scripts) {
        SCOPED_TRACE(s.name);
        const std::vector<std::string> families = FamiliesWith(s.first);
        if (families.empty()) continue;
        const TGreyMask mixed = Drawn("DejaVu Sans", s.text);
        std::string by;
        for (const std::string& f : families) {
            const TGreyMask own = Drawn(f, s.text);
            // Several families may match and the last one is kept; for the width check below one
            // is as good as another.
            if (own.Width == mixed.Width && own.Height == mixed.Height && own.Grey == mixed.Grey) by = f;
        }
        EXPECT_FALSE(by.empty()) << "drawn by none of the " << families.size() << " fonts that have it";
        // In a mixed caption each part keeps its own font's advance.
        if (!by.empty()) {
            TTextFont latin("DejaVu Sans"), other(by), both("DejaVu Sans");
            latin.SetSize(40);
            other.SetSize(40);
            both.SetSize(40);
            // Widths are whole pixels, so the sum of two rounded parts can be one off from the
            // width of the joined text.
            EXPECT_NEAR(both.Measure(std::string("Preis ") + s.text).Width,
                        latin.Measure("Preis ").Width + other.Measure(s.text).Width, 1);
        }
        ++drawn;
    }
    if (drawn == 0) PM_MISSING("a font for Chinese, Japanese or Korean (fonts-wqy-microhei)");
}
