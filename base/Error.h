#pragma once
// The one error type of the core. what() is the complete German sentence the
// user sees; Detail() keeps technical context (errno text, library message)
// apart so that it never leaks into the user's message by accident. Kind()
// sorts the failure for programs that read results (the command line's JSON),
// independent of the message's language.
#include "base/Translate.h"

#include <stdexcept>
#include <string>

namespace pm {

enum class TErrorKind {
    Other,
    UnsupportedFormat,    // the file's type is not one the program reads
    DecodeFailed,         // the file is damaged or cut off
    NotAnImage,           // the content is no picture of a known format (a text named .jpg)
    TooLarge,             // the picture holds more pixels than the program or the memory allows
    InvalidName,          // an input name no file can have (a NUL byte, longer than a path may be)
    SizeLimitUnreachable, // the size limit cannot be met even at the smallest edge
    Io,                   // the system refused a file operation
    OutOfMemory,
    Cancelled,
};

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {}, TErrorKind kind = TErrorKind::Other)
        : std::runtime_error(message), detail_(std::move(detail)), kind_(kind) {}
    const std::string& Detail() const noexcept { return detail_; }
    TErrorKind Kind() const noexcept { return kind_; }

private:
    std::string detail_;
    TErrorKind kind_;
};

// Raised by the cancel test of a batch; its message is "Abgebrochen".
class Cancelled : public Error {
public:
    Cancelled() : Error(Tr("Abgebrochen"), {}, TErrorKind::Cancelled) {}
};

} // namespace pm
