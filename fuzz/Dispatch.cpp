// Fuzz target: the format dispatch of the codec layer over arbitrary bytes, so
// every decoder (ours and the libraries') sees hostile input. The decode
// message is the expected outcome; anything else (another exception, a crash,
// a sanitizer report) is a finding.
#include <cstdint>
#include <cstring>

#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pm::TImage image;
    try {
        pm::DecodeImage(pm::TBytes(data, size), image);
    } catch (const pm::Error& e) {
        if (std::strcmp(e.what(), pm::kDecodeFailedMessage) != 0) __builtin_trap();
    }
    return 0;
}
