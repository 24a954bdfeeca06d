#pragma once
// A private session bus for the tests that use the bus: it keeps them away
// from the user's session and makes them independent of one being present.
// Never the inherited bus: there the user's own photoMinify may own the
// program's name. Without dbus-daemon there is no bus at all.
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

class TPrivateBus {
public:
    // Starts dbus-daemon when installed and puts this process on it.
    TPrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (!daemon.isEmpty()) {
            process_ = std::make_unique<QProcess>();
            process_->start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                     QStringLiteral("--print-address=1")});
            if (process_->waitForStarted(5000) && process_->waitForReadyRead(5000)) {
                address_ = process_->readLine().trimmed();
                if (!address_.isEmpty()) {
                    qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
                    return;
                }
            }
            process_.reset();
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~TPrivateBus() {
        if (process_) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    bool Available() const { return !address_.isEmpty(); }
    QByteArray Address() const { return address_; }

private:
    std::unique_ptr<QProcess> process_;
    QByteArray address_;
};
