// The entry of the module for camera RAW through LibRaw; see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"

extern "C" __attribute__((visibility("default"))) const void* pm_codec_module() noexcept {
    static constexpr pm::TCodecModule kModule{pm::kCodecModuleInterface, pm::DecodeRaw, pm::StreamRaw, pm::IsRawTiff};
    return &kModule;
}
