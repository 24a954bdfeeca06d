// The entry of the module for GIF through giflib; see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(codec, gif) {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::DecodeGif, nullptr, nullptr};
    return &kModule;
}
