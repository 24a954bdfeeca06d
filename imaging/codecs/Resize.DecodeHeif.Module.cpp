// The entry of the module for HEIC, HEIF and AVIF through libheif and the
// codec libraries it loads (libde265, libaom, dav1d, ...); see
// Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(codec, heif) {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::DecodeHeif, pm::StreamHeif, nullptr};
    return &kModule;
}
