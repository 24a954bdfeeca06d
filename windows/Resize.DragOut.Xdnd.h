#pragma once
// Drag-out on X11: answers for the drag data that Qt's own drag cannot give.
//
// Qt 6.4 answers a request for XdndSelection only when it can tie it to a
// drop: by the drop's timestamp, by the window dropped on, or, with the time
// CurrentTime, by that window while the drag still runs. GTK 4 asks after the
// drop, with CurrentTime, from a hidden window of its own, so Qt answers
// "no data" and a drop into any GTK 4 program (Nautilus 43 included) never
// completes. These requests are answered here instead, with the files of the
// latest drag; requests Qt can place stay Qt's.
#include <filesystem>
#include <vector>

namespace pm::dragout {

// Remembers the files of the drag that is about to start, and on X11 puts
// the answering filter in place (once). Does nothing on other platforms.
void AnswerXdndRequestsFor(const std::vector<std::filesystem::path>& files);

} // namespace pm::dragout
