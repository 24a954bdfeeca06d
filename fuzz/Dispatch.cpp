// Fuzz target: the format dispatch of the codec layer over arbitrary bytes, so
// every decoder (ours and the libraries') sees hostile input. The messages of
// an unreadable file (damaged, not a picture, too large) are the expected
// outcome; anything else (another exception, a crash, a sanitizer report) is
// a finding.
#include <cstdint>

#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pm::TImage image;
    try {
        pm::DecodeImage(pm::TBytes(data, size), image);
    } catch (const pm::Error& e) {
        const pm::TErrorKind kind = e.Kind();
        if (kind != pm::TErrorKind::DecodeFailed && kind != pm::TErrorKind::NotAnImage &&
            kind != pm::TErrorKind::TooLarge)
            __builtin_trap();
    }
    return 0;
}
