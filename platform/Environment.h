#pragma once
// The process environment, read in this one place, so that what the program
// takes from it can be found (and faked) here.

namespace pm::platform {

// The value of the variable; nullptr when it is not set. The pointer is the
// environment's own: valid until the variable is set again.
const char* EnvironmentValue(const char* name) noexcept;

// The value when it is set and not empty; nullptr otherwise.
inline const char* NonEmptyEnvironmentValue(const char* name) noexcept {
    const char* value = EnvironmentValue(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

} // namespace pm::platform
