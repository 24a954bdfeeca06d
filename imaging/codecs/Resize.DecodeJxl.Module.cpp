// The entry of the module for JPEG XL through libjxl (with libhwy and Brotli); see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"

extern "C" __attribute__((visibility("default"))) const void* pm_codec_module() noexcept {
    static constexpr pm::TCodecModule kModule{pm::kCodecModuleInterface, pm::DecodeJxl, pm::StreamJxl, nullptr};
    return &kModule;
}
