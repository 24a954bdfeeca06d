#pragma once
// Termination requests from outside (the session ending, `kill`, Ctrl+C in a
// terminal) as a readable descriptor, so the program can close through its
// normal path: a running batch is cancelled and its workers are waited for, so
// no half-written copy is left behind unrecorded.

namespace pm::platform {

// Installs the handlers once and returns a descriptor that becomes readable
// when a termination request arrives; -1 where the platform has none. After
// the first request the default action is restored, so a second request
// ends the process at once.
int WatchTerminationRequests();

// Empties the descriptor after it became readable.
void AcknowledgeTerminationRequest(int descriptor);

// True once a termination request has arrived after WatchTerminationRequests,
// for a program without an event loop that looks between its steps.
bool TerminationRequested() noexcept;

} // namespace pm::platform
