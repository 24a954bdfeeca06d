#pragma once
// The one error type of the core. what() is the complete German sentence the
// user sees; Detail() keeps technical context (errno text, library message)
// apart so that it never leaks into the user's message by accident.
#include <stdexcept>
#include <string>

namespace pm {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {})
        : std::runtime_error(message), detail_(std::move(detail)) {}
    const std::string& Detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// Raised by the cancel test of a batch; its message is "Abgebrochen".
class Cancelled : public Error {
public:
    Cancelled() : Error("Abgebrochen") {}
};

} // namespace pm
