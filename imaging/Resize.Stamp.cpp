#include "imaging/Resize.Stamp.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "base/Text.h"

#include <algorithm>
#include <cmath>

namespace pm {

int32_t StampPlace(int32_t k, int32_t extent, int32_t stampExtent, int32_t margin) {
    if (k == 0) return margin;
    if (k == 1) return (extent - stampExtent) / 2;
    return extent - stampExtent - margin;
}

TStampPlan PlanStamp(int32_t width, int32_t height, const TStamp& stamp, TTextFont& font) {
    TStampPlan plan;
    plan.Text = TrimText(stamp.Caption);
    if (plan.Text.empty()) throw Error(Tr("Bitte einen Wasserzeichentext eintragen."));

    plan.Short = std::min(width, height);
    plan.Margin = int32_t(int64_t(plan.Short) * stamp.Margin / 100);
    // nearbyint rounds halves to even in the default rounding mode.
    plan.FirstSize = std::max<int32_t>(1, int32_t(std::nearbyint(plan.Short * double(stamp.Percent) / 100.0)));
    plan.Shadow = stamp.Shadow ? std::max<int32_t>(1, plan.FirstSize / 24) : 0;
    plan.RoomWidth = width - 2 * plan.Margin - plan.Shadow;
    plan.RoomHeight = height - 2 * plan.Margin - plan.Shadow;
    if (plan.RoomWidth < 1 || plan.RoomHeight < 1) throw Error(Tr("Bild zu klein für das Wasserzeichen."));

    int32_t size = plan.FirstSize;
    for (;;) {
        font.SetSize(size);
        const TTextExtent extent = font.Measure(plan.Text);
        plan.BoxWidth = extent.Width + 2;
        plan.BoxHeight = extent.Height + 2;
        if (plan.BoxWidth <= plan.RoomWidth && plan.BoxHeight <= plan.RoomHeight) break;
        if (size <= 1) throw Error(Tr("Text zu lang für die Bildgröße."));
        const double s = std::min(double(plan.RoomWidth) / plan.BoxWidth, double(plan.RoomHeight) / plan.BoxHeight);
        size = std::clamp<int32_t>(int32_t(std::trunc(size * s)), 1, size - 1);
    }
    plan.Size = size;

    const int32_t p = stamp.Position;
    plan.X = StampPlace(p % 3, width, plan.BoxWidth + plan.Shadow, plan.Margin);
    plan.Y = StampPlace(p / 3, height, plan.BoxHeight + plan.Shadow, plan.Margin);
    return plan;
}

void BlendMask(TImage& image, const TGreyMask& mask, int32_t x0, int32_t y0, uint8_t r, uint8_t g,
               uint8_t b, int32_t opacity) {
    const int32_t rows = std::min(mask.Height, image.Height - y0);
    const int32_t cols = std::min(mask.Width, image.Width - x0);
    // A box that starts left of or above the image is clipped there too, so no
    // caller can make this write outside the image.
    const int32_t r0 = std::max(0, -y0), c0 = std::max(0, -x0);
    const bool alpha = image.HasAlpha();
    const int32_t k[3] = {b, g, r}; // channel order of the pixel model
    for (int32_t row = r0; row < rows; ++row) {
        const int32_t Y = y0 + row;
        uint8_t* px = image.Row(Y);
        uint8_t* ap = alpha ? image.AlphaRow(Y) : nullptr;
        for (int32_t col = c0; col < cols; ++col) {
            const int32_t m = mask.At(col, row);
            const int32_t f = (opacity * m + 50) / 100;
            if (f == 0) continue;
            const int32_t X = x0 + col;
            int32_t gw = 255 - f;
            if (ap) gw = (gw * ap[X] + 127) / 255;
            const int32_t h = f + gw;
            uint8_t* v = px + size_t(X) * 3;
            for (int ch = 0; ch < 3; ++ch) v[ch] = uint8_t((gw * v[ch] + k[ch] * f + h / 2) / h);
            if (ap) ap[X] = uint8_t(h);
        }
    }
}

void ApplyStamp(TImage& image, const TStamp& stamp) {
    if (!stamp.Enabled) return;
    TTextFont font(stamp.Typeface);
    const TStampPlan plan = PlanStamp(image.Width, image.Height, stamp, font);

    TGreyMask mask(plan.BoxWidth, plan.BoxHeight);
    font.Draw(plan.Text, mask, 1, 1);

    if (plan.Shadow > 0)
        BlendMask(image, mask, plan.X + plan.Shadow, plan.Y + plan.Shadow, 0, 0, 0, stamp.Opacity * 2 / 3);
    const uint8_t r = uint8_t(stamp.Color & 0xFF);
    const uint8_t g = uint8_t((stamp.Color >> 8) & 0xFF);
    const uint8_t b = uint8_t((stamp.Color >> 16) & 0xFF);
    BlendMask(image, mask, plan.X, plan.Y, r, g, b, stamp.Opacity);
}

} // namespace pm
