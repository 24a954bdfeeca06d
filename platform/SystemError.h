#pragma once
// Text of an operating-system error code for the user.
#include <string>

namespace pm::platform {

// The system's message for errnoValue in the program's language, decided at
// the first call: German where the system has the German catalogue and locale
// installed (otherwise the system's own text), English for every other
// language.
std::string SystemErrorText(int errnoValue);

} // namespace pm::platform
