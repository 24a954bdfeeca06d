#pragma once
// Handing the copies to the user's mail program as a new message with the
// subject "Bilder", no recipient and the copies attached. Runs on the
// user-interface thread.
#include <filesystem>
#include <vector>

class QWidget;

namespace pm {

// Asks, in this order, the desktop portal's Email interface (attachments as
// file descriptors), Thunderbird directly when it is the mailto handler named
// by xdg-mime, and xdg-email with one --attach per copy; the commands are
// found on PATH and get the paths as separate arguments. Neither the portal
// nor the programs are waited for beyond their first answer: the compose
// window stays open after this returns.
// Returns false for an empty list and when the portal reports that the user
// cancelled; true when a compose window was started. Throws "Der Anhang fehlt:
// " + path before anything is started, "E-Mail-Programm ist nicht verfügbar." when
// no way to a mail program exists (xdg-email missing or exiting with 3), and
// "E-Mail-Programm nicht verfügbar (xdg-email %d)." with xdg-email's exit code for
// its other failures. owner, which may be null, becomes the parent of the
// portal's dialogs.
bool SendMailWithAttachments(QWidget* owner, const std::vector<std::filesystem::path>& files);

} // namespace pm
