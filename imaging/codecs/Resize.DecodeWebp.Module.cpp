// The entry of the module for WebP through libwebp and libwebpdemux; see Resize.CodecModule.h.
#include "imaging/codecs/Resize.CodecModule.h"

extern "C" __attribute__((visibility("default"))) const void* pm_codec_module() noexcept {
    static constexpr pm::TCodecModule kModule{pm::kCodecModuleInterface, pm::DecodeWebp, pm::StreamWebp, nullptr};
    return &kModule;
}
