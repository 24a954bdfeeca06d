#include "platform/Terminal.h"

#include <unistd.h>

namespace pm::platform {

bool ErrorOutputIsTerminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

} // namespace pm::platform
