#include "update/Tolvane.Failure.h"

#include "base/Translate.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <new>

namespace pm {

std::string FailureKind(const std::exception& e) {
    if (const auto* k = dynamic_cast<const TKindedError*>(&e)) return k->Kind();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
    return "Exception";
}

std::string FailureText(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return platform::SystemErrorText(ENOMEM);
    std::string text = e.what();
    if (FailureKind(e) == kKindHttpClient)
        text += std::string(" ") + Tr("Bitte die Internetverbindung und die Proxy-Einstellung prüfen.");
    return text;
}

void ThrowFileSystem(const std::error_code& error, const std::string& what) {
    throw TKindedError(kKindFileSystem, error.message(), what);
}

} // namespace pm
