#pragma once
// Desktop notifications (org.freedesktop.Notifications, or the portal's
// Notification interface inside a sandbox) with one default action: a click
// on the notification.
#include <QObject>
#include <QString>

#include <functional>

class QDBusMessage;

namespace pm::platform {

class TDesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit TDesktopNotifier(QObject* parent = nullptr);

    // Shows title and body under the program's desktop entry and returns at
    // once; Answered tells later whether a notification service took it.
    // onClick runs on this thread when the user clicks the notification.
    // Replaces an earlier notification of this notifier.
    void Show(const QString& title, const QString& body, std::function<void()> onClick);

signals:
    // Once per Show: shown false when no service answered in time or it refused.
    void Answered(bool shown);

private slots:
    void ActionInvoked(uint id, const QString& action, const QDBusMessage& signal);

private:
    void Replied(const QDBusMessage& reply, uint serial, std::function<void()> onClick);

    uint FId = 0;
    QString FServer; // the unique bus name that showed FId
    bool FListening = false;
    uint FSerial = 0; // of the latest Show
    std::function<void()> FOnClick;
};

} // namespace pm::platform
