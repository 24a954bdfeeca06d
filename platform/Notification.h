#pragma once
// Desktop notifications (org.freedesktop.Notifications, or the portal's
// Notification interface inside a sandbox) with one default action: a click
// on the notification.
#include <QObject>
#include <QString>

#include <functional>

namespace pm::platform {

class TDesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit TDesktopNotifier(QObject* parent = nullptr);

    // Shows title and body under the program's desktop entry; onClick runs on
    // this thread when the user clicks the notification. Replaces an earlier
    // notification of this notifier. False when no notification service took it.
    bool Show(const QString& title, const QString& body, std::function<void()> onClick);

private slots:
    void ActionInvoked(uint id, const QString& action);

private:
    uint FId = 0;
    bool FListening = false;
    std::function<void()> FOnClick;
};

} // namespace pm::platform
