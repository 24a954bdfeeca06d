#include "platform/Environment.h"

#include <cstdlib>

namespace pm::platform {

const char* EnvironmentValue(const char* name) noexcept { return std::getenv(name); }

} // namespace pm::platform
