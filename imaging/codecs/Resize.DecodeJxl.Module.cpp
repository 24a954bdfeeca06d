// The entry of the module for JPEG XL through libjxl (with libhwy and Brotli); see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(codec, jxl) {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::DecodeJxl, pm::StreamJxl, nullptr};
    return &kModule;
}
