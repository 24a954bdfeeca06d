#include "update/Tolvane.Failure.h"

#include <cstring>
#include <new>

namespace pm {

std::string FailureKind(const std::exception& e) {
    if (const auto* k = dynamic_cast<const TKindedError*>(&e)) return k->Kind();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
    return "Exception";
}

std::string FailureText(const std::exception& e) { return FailureKind(e) + ": " + e.what(); }

void ThrowFileSystem(int err, const std::string& what) {
    throw TKindedError(kKindFileSystem, std::strerror(err), what);
}

} // namespace pm
