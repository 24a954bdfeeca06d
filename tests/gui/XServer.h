#pragma once
// A private X server for tests that start the real program: Xvfb on a
// display it picks itself (-displayfd), so parallel runs never meet.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>

// Polls until done() holds or the time is up; events keep flowing meanwhile.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(25);
    }
    return true;
}

class TXServer {
public:
    TXServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        process_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("800x600x24")});
        if (!process_.waitForStarted(5000)) return;
        QByteArray line;
        WaitFor([&] {
            line += process_.readAllStandardOutput();
            return line.contains('\n') || process_.state() == QProcess::NotRunning;
        }, 10000);
        bool ok = false;
        const int number = line.trimmed().toInt(&ok);
        if (ok) display_ = QStringLiteral(":%1").arg(number);
    }
    ~TXServer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    // Empty when Xvfb is missing or did not start.
    QString Display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};
