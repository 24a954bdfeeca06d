#include "options/Resize.Options.h"
#include "base/Translate.h"

#include "base/Error.h"

#include <algorithm>

namespace pm {

void TOptions::Defaults() {
    *this = TOptions{};
    struct Row { int32_t edge, quality; bool stamp; int32_t position; };
    static constexpr Row kRows[4] = {
        {1280, 85, false, 8},
        {2048, 90, false, 8},
        {3840, 92, false, 8},
        {1920, 90, true, 4},
    };
    for (size_t i = 0; i < Profiles.size(); ++i) {
        TResizeProfile& p = Profiles[i];
        p.Name = Tr(kDefaultProfileNames[i]);
        p.Edge = kRows[i].edge;
        p.Quality = kRows[i].quality;
        p.Stamp.Enabled = kRows[i].stamp;
        p.Stamp.Position = kRows[i].position;
        p.Stamp.Caption = Tr(kDefaultCaption);
        p.Stamp.Typeface = kDefaultTypeface;
        p.Stamp.Color = 0xFFFFFF;
        p.Stamp.Shadow = true;
        p.Stamp.Opacity = 50;
        p.Stamp.Percent = 5;
        p.Stamp.Margin = 3;
    }
    Selected = 1;
    Days = 1;
    Action = saCopy;
    After = aaStay;
    AutoUpdate = true;
}

TResizeProfile TOptions::Current() const {
    return Profiles[size_t(std::clamp(Selected, 0, 3))];
}

std::pair<int32_t, int32_t> FitSize(int32_t width, int32_t height, int32_t edge) {
    if (width <= 0 || height <= 0 || edge <= 0) throw Error(Tr("Ungültige Bildabmessungen."));
    const int64_t longest = std::max(width, height);
    const int64_t target = std::min<int64_t>(edge, longest);
    const int64_t w = (int64_t(width) * target + longest / 2) / longest;
    const int64_t h = (int64_t(height) * target + longest / 2) / longest;
    return {int32_t(std::max<int64_t>(w, 1)), int32_t(std::max<int64_t>(h, 1))};
}

std::string CleanNamePart(const std::string& text) {
    // Every removed character is ASCII, and in UTF-8 ASCII bytes never occur
    // inside a multi-byte sequence, so filtering bytes never splits a character.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32) continue;
        switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            continue;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace pm
