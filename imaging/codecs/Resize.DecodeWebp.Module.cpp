// The entry of the module for WebP through libwebp and libwebpdemux; see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(codec, webp) {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::DecodeWebp, pm::StreamWebp, nullptr};
    return &kModule;
}
