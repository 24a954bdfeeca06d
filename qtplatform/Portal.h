#pragma once
// Requests to the XDG desktop portal (org.freedesktop.portal.Desktop on the
// session bus). A portal method answers at once with a request object; the
// outcome arrives later as that object's Response signal, after the user has
// dealt with whatever the portal showed.
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace pm::platform {

struct TPortalResponse {
    enum TCode : uint { prSuccess = 0, prCancelled = 1, prFailed = 2 };
    uint Code = prFailed;
    QVariantMap Results;
    bool Answered = false; // false when the wait ran out first
};

// The parent-window handle a portal places its dialogs over: "x11:<id>" on X11,
// empty elsewhere (Wayland needs an exported surface handle; empty is allowed).
QString PortalParentWindow(QWidget* owner);

// Requests without waiting, as the window's thread needs. Each reply runs on
// the calling thread, never inside the call and never after context is
// destroyed, and must not throw.
//
// The version of a portal interface ("org.freedesktop.portal.FileChooser"); 0
// when no session bus is there or no portal offers the interface.
void QueryPortalVersion(const QString& interfaceName, QObject* context, std::function<void(uint version)> reply);
// Calls interfaceName.method(arguments..., options) with a handle token added
// to the options. waitMs < 0 waits as long as it takes (a dialog the user
// answers). reply runs with nothing when the call failed; with the response
// when it came within waitMs; otherwise with Answered false once waitMs has
// passed, and once more, late, when the response arrives after all.
using TPortalReply = std::function<void(const std::optional<TPortalResponse>& response, bool late)>;
void SendPortalRequest(const QString& interfaceName, const QString& method, const QList<QVariant>& arguments,
                       QVariantMap options, int waitMs, QObject* context, TPortalReply reply);

} // namespace pm::platform
