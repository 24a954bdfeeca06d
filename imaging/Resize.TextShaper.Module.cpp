// The entry of the text module; see Resize.TextModule.h.
#include "imaging/Resize.TextModule.h"
#include "imaging/Resize.ModuleFingerprint.h"

PM_MODULE_ENTRY(text, text) {
    static constexpr pm::TTextModule kModule{{pm::kModuleForm, pm::kModuleFingerprint}, pm::OpenTextFace};
    return &kModule;
}
