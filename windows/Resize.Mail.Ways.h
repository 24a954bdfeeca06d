#pragma once
// The three ways to a mail program, tried in this order by
// SendMailWithAttachments. Each answers later through its reply, on
// context's thread, never inside the call and never after context is gone.
#include "windows/Resize.Windows.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QObject;
class QWidget;

namespace pm::mail {

enum TPortalResult { prSent, prCancelled, prUnavailable, prWaiting };

// The desktop portal's Email interface, where the session bus offers it.
// prUnavailable also when the portal reports a failure, so that the next way
// gets its turn; prWaiting when the portal has not answered within its time,
// and then once more, late, its answer.
void ComposeWithPortal(QWidget* owner, const std::vector<std::filesystem::path>& files, QObject* context,
                       std::function<void(TPortalResult result, bool late)> reply);

// true when xdg-mime names Thunderbird as the mailto handler and Thunderbird
// was started with the compose window and did not refuse at once.
void ComposeWithThunderbird(const std::vector<std::filesystem::path>& files, QObject* context,
                            std::function<void(bool started)> reply);

// Thunderbird's -compose argument: subject='Bilder',attachment='url,url'.
QString ThunderbirdComposeArgument(const std::vector<std::filesystem::path>& files);

// xdg-email with the files, and its verdict as SendMailWithAttachments
// reports it.
void ComposeWithXdgEmail(const std::vector<std::filesystem::path>& files, QObject* context, THandOffReply reply);

} // namespace pm::mail
