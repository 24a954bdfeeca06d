#pragma once
// The text watermark: one line of text sized relative to the image's shorter
// side, placed in a 3 x 3 grid with a margin, blended with an opacity and an
// optional soft dark shadow.
#include <cstdint>
#include <string>

#include "imaging/Resize.Image.h"
#include "imaging/Resize.TextRender.h"
#include "options/Resize.Options.h"

namespace pm {

// Where and how large the stamp goes on a width x height image.
struct TStampPlan {
    std::string Text;      // caption trimmed of blanks and control characters
    int32_t Short = 0;     // shorter image side
    int32_t Margin = 0;    // in pixels
    int32_t Size = 0;      // character height after the fit loop
    int32_t FirstSize = 0; // character height before it (the shadow depends on it)
    int32_t Shadow = 0;    // shadow offset in pixels, 0 without shadow
    int32_t RoomWidth = 0;
    int32_t RoomHeight = 0;
    int32_t BoxWidth = 0;  // tw: text width + 2
    int32_t BoxHeight = 0; // th: text height + 2
    int32_t X = 0;         // top left of the text box
    int32_t Y = 0;
};

// Computes the plan with the font given, running the fit loop on it; the font
// is left at the final size. Throws pm::Error with the user's message:
// "Bitte einen Wasserzeichentext eintragen.", "Bild zu klein für das
// Wasserzeichen." or "Text zu lang für die Bildgröße.".
TStampPlan PlanStamp(int32_t width, int32_t height, const TStamp& stamp, TTextFont& font);

// Stamps the image in place; does nothing when the stamp is disabled. Works
// on any image of the pixel model, with or without an alpha plane.
void ApplyStamp(TImage& image, const TStamp& stamp);

// Start of a stamp of stampExtent along an axis of extent pixels for grid
// index k: margin (k = 0), centred (k = 1), or flush to the far margin (other).
int32_t StampPlace(int32_t k, int32_t extent, int32_t stampExtent, int32_t margin);

// Composes the grey mask onto the image at (x0, y0) in colour (r, g, b) with
// opacity 0..100 percent; parts outside the image are left out. With an alpha
// plane the stamp is composed over the partly transparent pixel and the
// pixel's alpha rises accordingly.
void BlendMask(TImage& image, const TGreyMask& mask, int32_t x0, int32_t y0, uint8_t r, uint8_t g,
               uint8_t b, int32_t opacity);

} // namespace pm
