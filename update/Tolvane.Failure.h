#pragma once
// Failure kinds of the updater. The public operations never raise; they turn a
// failure into its message behind their own prefix. Our own failures
// (pm::Error) are of kind "Exception"; the HTTP client and the file system get
// short fixed names of their own, which tell a network failure (its message
// gets a hint about the connection and the proxy) from the others. The names
// never reach the user.
#include "base/Error.h"

#include <exception>
#include <string>
#include <system_error>

namespace pm {

inline constexpr const char* kKindHttpClient = "HttpClient";
inline constexpr const char* kKindFileSystem = "FileSystem";

class TKindedError : public Error {
public:
    TKindedError(std::string kind, const std::string& message, std::string detail = {})
        : Error(message, std::move(detail)), FKind(std::move(kind)) {}
    const std::string& Kind() const noexcept { return FKind; }

private:
    std::string FKind;
};

// "HttpClient", "FileSystem", "OutOfMemory", or "Exception" for everything else.
std::string FailureKind(const std::exception& e);
// The user's text of a failure: e.what(), with a hint to check the
// connection and the proxy for a failure of the HTTP client, the system's
// message for memory that ran out.
std::string FailureText(const std::exception& e);

// A file-system failure with the system's message for error.
[[noreturn]] void ThrowFileSystem(const std::error_code& error, const std::string& what);

} // namespace pm
