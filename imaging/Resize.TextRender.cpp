#include "imaging/Resize.TextRender.h"
#include "base/Translate.h"

#include <algorithm>

#include "base/Error.h"
#include "imaging/Resize.TextModule.h"
#include "imaging/codecs/Resize.CodecModule.h"

namespace pm {

TTextFont::TTextFont(const std::string& family) : family_(family) {}

TTextFont::~TTextFont() = default;

void TTextFont::Open() {
    if (face_) return;
    std::string error;
    const auto* module =
        static_cast<const TTextModule*>(LoadModule(kTextModuleFile, kTextModuleEntry, error));
    // Without the module no text can be drawn: the message of a missing font,
    // the module named in the detail.
    if (!module) throw Error(Tr(kNoFontMessage), error);
    std::unique_ptr<TTextFace> face = module->Open(family_);
    file_ = face->FilePath();
    face_ = std::move(face);
}

void TTextFont::SetSize(int32_t pixels) {
    Open();
    const int32_t size = std::max<int32_t>(pixels, 1);
    face_->SetSize(size);
    size_ = size;
}

TTextExtent TTextFont::Measure(const std::string& text) {
    if (!size_) SetSize(1);
    return face_->Measure(text);
}

void TTextFont::Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y) {
    if (!size_) SetSize(1);
    face_->Draw(text, mask, x, y);
}

} // namespace pm
