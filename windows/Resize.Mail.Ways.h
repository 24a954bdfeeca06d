#pragma once
// The three ways to a mail program, tried in this order by SendMailWithAttachments.
#include <QString>

#include <filesystem>
#include <vector>

class QWidget;

namespace pm::mail {

enum TPortalResult { prSent, prCancelled, prUnavailable };

// The desktop portal's Email interface, where the session bus offers it.
// prUnavailable also when the portal reports a failure, so that the next way
// gets its turn.
TPortalResult ComposeWithPortal(QWidget* owner, const std::vector<std::filesystem::path>& files);

// True when xdg-mime names Thunderbird as the mailto handler and Thunderbird
// could be started with the compose window.
bool ComposeWithThunderbird(const std::vector<std::filesystem::path>& files);

// Thunderbird's -compose argument: subject='Bilder',attachment='url,url'.
QString ThunderbirdComposeArgument(const std::vector<std::filesystem::path>& files);

inline constexpr int kXdgEmailMissing = -1;
inline constexpr int kXdgEmailRunning = -2;
// xdg-email's exit code when it ended within a short wait, kXdgEmailRunning
// when it still runs (it then waits for the mail program; it is left to run),
// kXdgEmailMissing when it cannot be started.
int ComposeWithXdgEmail(const std::vector<std::filesystem::path>& files);

} // namespace pm::mail
