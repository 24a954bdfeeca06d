// A codec module of the tests' own whose decoder throws pm::Error from
// inside the module: the core must catch it by its type.
#include "base/Error.h"
#include "imaging/Resize.ModuleFingerprint.h"
#include "imaging/codecs/Resize.CodecModule.h"

namespace {

void Throw(pm::TBytes, pm::TDecodedImage&) {
    throw pm::Error("Vom Modul abgelehnt.", "thrown in the module", pm::TErrorKind::DecodeFailed);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* pm_codec_module() noexcept {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, Throw, nullptr, nullptr};
    return &kModule;
}
