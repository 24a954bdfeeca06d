// The entry of the module for HEIC, HEIF and AVIF through libheif and the
// codec libraries it loads (libde265, libaom, dav1d, ...); see
// Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"

extern "C" __attribute__((visibility("default"))) const void* pm_codec_module() noexcept {
    static constexpr pm::TCodecModule kModule{pm::kCodecModuleInterface, pm::DecodeHeif, pm::StreamHeif, nullptr};
    return &kModule;
}
