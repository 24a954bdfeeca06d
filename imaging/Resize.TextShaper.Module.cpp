// The entry of the text module; see Resize.TextModule.h.
#include "imaging/Resize.TextModule.h"

extern "C" __attribute__((visibility("default"))) const void* pm_text_module() noexcept {
    static constexpr pm::TTextModule kModule{pm::kTextModuleInterface, pm::OpenTextFace};
    return &kModule;
}
