#pragma once
// Whether the command line's output reaches a person at a terminal, who gets
// progress that a script reading the output must not see.

namespace pm::platform {

// True when standard error is a terminal.
bool ErrorOutputIsTerminal() noexcept;

} // namespace pm::platform
