#pragma once
// Text of an operating-system error code for the user.
#include <string>

namespace pm::platform {

// The system's message for errnoValue, in German where the system has the
// German catalogue and locale installed, otherwise the system's own text.
std::string SystemErrorText(int errnoValue);

} // namespace pm::platform
