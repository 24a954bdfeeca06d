#include "platform/SystemError.h"
#include "base/Translate.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace pm::platform {
namespace {

// The two strerror_r variants: GNU returns the text (maybe not in buf), XSI fills buf.
[[maybe_unused]] const char* ErrorResult(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* ErrorResult(int xsi, const char* buf) { return xsi == 0 ? buf : nullptr; }

// The messages category picks the catalogue; the character type category must
// come along, because the catalogue's text is converted to its codeset and the
// C locale's ASCII would turn every umlaut into "?". The locale exists only
// where it has been generated; without it strerror_l would give English
// anyway, so fall back then.
locale_t GermanMessages() {
    static const locale_t loc =
        newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "de_DE.UTF-8", locale_t(nullptr));
    return loc;
}

} // namespace

std::string SystemErrorText(int errnoValue) {
    if (const locale_t de = GermanMessages()) {
        if (const char* text = strerror_l(errnoValue, de); text != nullptr && *text != '\0') return text;
    }
    char buf[256] = {};
    const char* text = ErrorResult(strerror_r(errnoValue, buf, sizeof buf), buf);
    if (text != nullptr && *text != '\0') return text;
    return Tr("Systemfehler ") + std::to_string(errnoValue);
}

} // namespace pm::platform
