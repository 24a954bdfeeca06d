// The entry of the module for camera RAW through LibRaw; see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(codec, raw) {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::DecodeRaw, pm::StreamRaw, pm::IsRawTiff};
    return &kModule;
}
