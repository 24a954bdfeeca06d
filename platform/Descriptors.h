#pragma once
// File descriptors handed over by another program: the pipes through which
// clipboard contents travel between a Wayland compositor's clients.
#include <cstddef>
#include <string>

namespace pm::platform {

// A pipe whose ends close on exec; both -1 when none could be made.
struct TPipe {
    int Read = -1;
    int Write = -1;
};
TPipe OpenPipe();

void CloseDescriptor(int fd) noexcept;

// Reads until the writer closes, maxBytes arrived or timeoutMs passed; what
// arrived by then.
std::string ReadWithin(int fd, size_t maxBytes, int timeoutMs);

// Writes everything, in blocking mode, unless the reader goes away first; a
// reader that closes early does not end this process (SIGPIPE is ignored
// meanwhile).
void WriteAll(int fd, const char* data, size_t size) noexcept;

} // namespace pm::platform
