// The modules of a build that links them into the programs
// (PM_LINKED_MODULES): the same records as the module files give, found by
// file name without the loader, so sanitizers and debuggers see the decoders
// as part of the program.
#include <cstring>

#include "imaging/Resize.TextModule.h"
#include "imaging/codecs/Resize.CodecModule.h"

extern "C" {
const void* pm_codec_module_heif() noexcept;
const void* pm_codec_module_jxl() noexcept;
const void* pm_codec_module_raw() noexcept;
const void* pm_codec_module_tiff() noexcept;
const void* pm_codec_module_webp() noexcept;
const void* pm_codec_module_gif() noexcept;
const void* pm_text_module_text() noexcept;
}

namespace pm {

const void* LinkedModule(const char* file) noexcept {
    static constexpr struct {
        const char* File;
        TModuleEntry Entry;
    } kLinked[] = {
        {"photominify-heif.so", pm_codec_module_heif}, {"photominify-jxl.so", pm_codec_module_jxl},
        {"photominify-raw.so", pm_codec_module_raw},   {"photominify-tiff.so", pm_codec_module_tiff},
        {"photominify-webp.so", pm_codec_module_webp}, {"photominify-gif.so", pm_codec_module_gif},
        {kTextModuleFile, pm_text_module_text},
    };
    for (const auto& linked : kLinked)
        if (std::strcmp(linked.File, file) == 0) return linked.Entry();
    return nullptr;
}

} // namespace pm
