#include "platform/TerminationSignal.h"

namespace pm::platform {

// Windows ends a GUI program by closing its windows (WM_QUERYENDSESSION,
// WM_CLOSE), which reaches the window's own close path directly.
int WatchTerminationRequests() { return -1; }

void AcknowledgeTerminationRequest(int) {}

} // namespace pm::platform
