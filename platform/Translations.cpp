#include "platform/Translations.h"

#include "base/Translate.h"
#include "platform/Environment.h"
#include "platform/Process.h"

namespace pm::platform {

std::string LoadProgramTranslations() {
    const std::string requested = RequestedLanguage(EnvironmentValue);
    const std::filesystem::path folder = ExecutablePath().parent_path();
    if (folder.empty()) return LoadTranslations(requested, {});
    return LoadTranslations(requested, {folder / "locale", folder.parent_path() / "share" / "locale"});
}

} // namespace pm::platform
