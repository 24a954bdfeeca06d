#pragma once
// Handing the copies to the user's mail program as a new message with the
// subject "Bilder", no recipient and the copies attached. Runs on the
// user-interface thread and never waits there for the mail program.
#include "windows/Resize.Windows.h"

#include <filesystem>
#include <vector>

class QObject;
class QWidget;

namespace pm {

// Asks, in this order, the desktop portal's Email interface (attachments as
// file descriptors), Thunderbird directly when it is the mailto handler named
// by xdg-mime, and xdg-email with one --attach per copy; the commands are
// found on PATH and get the paths as separate arguments.
// Throws "Der Anhang fehlt: " + path at once, before anything is started.
// Otherwise returns at once, and reply (on context's thread, see
// THandOffReply) gets: hoCancelled for an empty list and when the portal
// reports that the user cancelled; hoDone when the mail program took the
// message; hoWaiting when the portal or xdg-email has not answered within a
// few seconds (then, late, the final verdict when it does); hoFailed with
// "E-Mail-Programm ist nicht verfügbar." when no way to a mail program exists
// (xdg-email missing or exiting with 3), or "E-Mail-Programm nicht verfügbar
// (xdg-email %d)." with xdg-email's exit code for its other failures.
// owner, which may be null, becomes the parent of the portal's dialogs.
void SendMailWithAttachments(QWidget* owner, const std::vector<std::filesystem::path>& files, QObject* context,
                             THandOffReply reply);

} // namespace pm
