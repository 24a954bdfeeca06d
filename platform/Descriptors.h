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

// Appends what can be read now without waiting (the descriptor is switched
// to non-blocking mode), up to maxBytes in all. True when nothing more will
// come: the writer closed, the read failed or maxBytes are there.
bool ReadAvailable(int fd, std::string& into, size_t maxBytes) noexcept;

// Writes everything unless the reader goes away, accepts nothing for
// stallMs, or totalMs pass; true when all of it was written. The descriptor
// is switched to non-blocking mode. A reader that closes early does not end
// this process: SIGPIPE is held back in the calling thread meanwhile.
bool WriteWithin(int fd, const char* data, size_t size, int stallMs, int totalMs) noexcept;

} // namespace pm::platform
