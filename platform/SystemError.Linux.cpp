#include "platform/SystemError.h"
#include "platform/Environment.h"
#include "base/Translate.h"

#include "base/Translate.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace pm::platform {
namespace {

// The two strerror_r variants: GNU returns the text (maybe not in buf), XSI fills buf.
[[maybe_unused]] const char* ErrorResult(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* ErrorResult(int xsi, const char* buf) { return xsi == 0 ? buf : nullptr; }

// The locale whose messages strerror_l gives, chosen once by the program's
// language. German: the messages category picks the catalogue; the character
// type category must come along, because the catalogue's text is converted to
// its codeset and the C locale's ASCII would turn every umlaut into "?". That
// locale exists only where it has been generated; without it the C library
// would answer in English anyway, so the caller falls back then. English: the
// C locale, whose texts are the C library's own English ones, so that a French
// or German process locale does not leak into an English program.
locale_t MessagesLocale() {
    static const locale_t loc = [] {
        if (ProgramLanguage(RequestedLanguage(EnvironmentValue)) == "de")
            return newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "de_DE.UTF-8", locale_t(nullptr));
        return newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    }();
    return loc;
}

} // namespace

std::string SystemErrorText(int errnoValue) {
    if (const locale_t loc = MessagesLocale()) {
        if (const char* text = strerror_l(errnoValue, loc); text != nullptr && *text != '\0') return text;
    }
    char buf[256] = {};
    const char* text = ErrorResult(strerror_r(errnoValue, buf, sizeof buf), buf);
    if (text != nullptr && *text != '\0') return text;
    return Tr("Systemfehler ") + std::to_string(errnoValue);
}

} // namespace pm::platform
