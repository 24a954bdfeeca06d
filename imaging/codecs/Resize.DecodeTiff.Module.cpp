// The entry of the module for TIFF through libtiff (with the compression
// libraries behind it: zstd, lzma, LERC, JBIG, libdeflate); see
// Resize.CodecModule.h.
#include <tiffio.h>

#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(codec, tiff) {
    static constexpr pm::TCodecModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::DecodeTiff, pm::StreamTiff, nullptr};
    // libtiff's process-wide handlers print to the terminal; they are
    // silenced when the library is loaded with the module, the entry's one
    // call (ConfigureDecoders in Resize.Decoder.h does lcms's). The decoder's
    // own handlers, set per file, collect the messages.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return &kModule;
}
