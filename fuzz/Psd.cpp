// Fuzz target: our own PSD decoder directly, without the dispatch in front.
#include <cstdint>

#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pm::TDecodedImage image;
    try {
        pm::DecodePsd(pm::TBytes(data, size), image);
    } catch (const pm::Error&) {
    }
    return 0;
}
