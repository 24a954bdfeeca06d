#include "update/Tolvane.Failure.h"

#include <new>

namespace pm {

std::string FailureKind(const std::exception& e) {
    if (const auto* k = dynamic_cast<const TKindedError*>(&e)) return k->Kind();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
    return "Exception";
}

std::string FailureText(const std::exception& e) { return FailureKind(e) + ": " + e.what(); }

void ThrowFileSystem(const std::error_code& error, const std::string& what) {
    throw TKindedError(kKindFileSystem, error.message(), what);
}

} // namespace pm
