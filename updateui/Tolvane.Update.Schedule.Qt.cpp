/*
 * Passes each request of the update schedule straight on to Qt or to the update dialog and keeps
 * no state, so one shared host can serve every caller. Work started in the background reaches the
 * window again only through a queued call.
 */
#include "updateui/Tolvane.Update.Schedule.Qt.h"

#include "updateui/Tolvane.Update.Form.h"

#include <QApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace pm {

void TQtUpdateCheckHost::RunInBackground(std::function<void()> task) {
    QThreadPool::globalInstance()->start(std::move(task));
}

void TQtUpdateCheckHost::QueueOnUiThread(std::function<void()> call) {
    // The application object as context picks the thread; queued, the call never runs inside the
    // caller, even on that same thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void TQtUpdateCheckHost::ShowMessage(TUpdateMessageKind kind, const std::string& caption, const std::string& text) {
    ShowUpdateMessage(QApplication::activeWindow(), kind, QString::fromStdString(caption),
                      QString::fromStdString(text));
}

bool TQtUpdateCheckHost::ShowUpdateDialog(TTolvaneUpdater& updater, const TUpdateInfo& info,
                                          bool& pauseAutomaticChecks) {
    return TUpdateForm::Execute(updater, info, pauseAutomaticChecks);
}

bool TQtUpdateCheckHost::OpenUrl(const std::string& url) { return pm::OpenUrl(url); }

void TQtUpdateCheckHost::Terminate() { QCoreApplication::quit(); }

TUpdateCheckHost& DesktopUpdateCheckHost() {
    static TQtUpdateCheckHost host;
    // The pool is waited for when the application object goes; a check or
    // download hanging on a stalled server must not hold up the exit.
    static const bool connected = [] {
        // Runs once, on the first call, so the application object must exist by then: a later call
        // does not connect.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { AbortUpdateTransfers(); });
        return true;
    }();
    (void)connected;
    return host;
}

} // namespace pm
