#include "qtplatform/ChildProcessWatch.h"

#include "platform/Launcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

namespace pm::platform {
namespace {

// One started program: a notifier on its end descriptor and the settle
// timer, both on the window's thread. Lives below the caller's context, so a
// context that goes away takes the watch and its reply with it.
class TChildWatcher final : public QObject {
public:
    TChildWatcher(int endFd, std::chrono::milliseconds settle, QObject* context, TChildReply reply)
        : QObject(context), fd_(endFd), reply_(std::move(reply)), notifier_(endFd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, &TChildWatcher::Ended);
        QTimer::singleShot(settle, this, &TChildWatcher::Settled);
    }
    ~TChildWatcher() override { ::close(fd_); }
    TChildWatcher(const TChildWatcher&) = delete;
    TChildWatcher& operator=(const TChildWatcher&) = delete;

private:
    void Ended() {
        notifier_.setEnabled(false);
        TChildReport report;
        report.Result.State = TChildResult::csEnded;
        // An end without a status (the reaper could not run) counts as a failure.
        report.Result.ExitCode = ReadChildEnd(fd_).value_or(255);
        report.Late = settled_;
        settled_ = true;
        ended_ = true;
        Tell(report);
        deleteLater();
    }
    void Settled() {
        if (ended_ || settled_) return;
        settled_ = true;
        TChildReport report;
        report.Result.State = TChildResult::csRunning;
        Tell(report);
    }
    void Tell(const TChildReport& report) {
        try {
            reply_(report);
        } catch (...) {
            // The reply's own business; nothing may leave a Qt slot.
        }
    }

    int fd_;
    TChildReply reply_;
    QSocketNotifier notifier_;
    bool settled_ = false;
    bool ended_ = false;
};

class TRealStarter final : public TChildStarter {
public:
    void Start(const TChildStart& start, std::chrono::milliseconds settle, QObject* context,
               TChildReply reply) override {
        if (context == nullptr) context = QCoreApplication::instance();
        const TChildWatch watch = StartChild(start);
        if (watch.EndFd < 0) {
            TChildReport report;
            report.Result = watch.Start;
            QTimer::singleShot(0, context, [reply = std::move(reply), report] {
                try {
                    reply(report);
                } catch (...) {
                }
            });
            return;
        }
        new TChildWatcher(watch.EndFd, settle, context, std::move(reply));
    }
};

TChildStarter*& Replacement() {
    static TChildStarter* starter = nullptr;
    return starter;
}

} // namespace

TChildStarter& ChildStarter() {
    static TRealStarter real;
    return Replacement() ? *Replacement() : real;
}

void SetChildStarter(TChildStarter* starter) { Replacement() = starter; }

void OpenWithDesktop(const std::filesystem::path& file, QObject* context, TChildReply reply) {
    ChildStarter().Start(OpenCommand(file), kHandOverWait, context, std::move(reply));
}

} // namespace pm::platform
