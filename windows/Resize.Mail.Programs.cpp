// Thunderbird and xdg-email as mail programs. xdg-email drops attachments
// with most handlers except Thunderbird, so Thunderbird is called directly
// when it is the handler; xdg-email then only serves the other programs.
#include "windows/Resize.Mail.Ways.h"
#include "base/Translate.h"

#include "platform/ChildProcess.h"
#include "windows/Resize.Clipboard.Formats.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <string>

namespace pm::mail {
namespace {

constexpr int kQueryTimeoutMs = 5000;
// xdg-email ends at once with handlers that start the mail program in the
// background and on its own errors; with others it waits for the mail
// program to exit. Long enough for the first, short for a blocked UI thread.
constexpr auto kXdgEmailWait = std::chrono::milliseconds(3000);

bool MailtoHandlerIsThunderbird() {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/mailto")});
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return false;
    return QString::fromUtf8(query.readAllStandardOutput()).contains(QLatin1String("thunderbird"), Qt::CaseInsensitive);
}

} // namespace

QString ThunderbirdComposeArgument(const std::vector<std::filesystem::path>& files) {
    QStringList urls;
    for (const std::filesystem::path& file : files) urls << QString::fromLatin1(clipboard::FileUrl(file));
    return QStringLiteral("subject='") + QString::fromUtf8(Tr("Bilder")) + QStringLiteral("',attachment='") + urls.join(QLatin1Char(',')) + QLatin1Char('\'');
}

bool ComposeWithThunderbird(const std::vector<std::filesystem::path>& files) {
    if (!MailtoHandlerIsThunderbird()) return false;
    const QString thunderbird = QStandardPaths::findExecutable(QStringLiteral("thunderbird"));
    if (thunderbird.isEmpty()) return false;
    // A running Thunderbird takes the message over and the new process ends;
    // otherwise this one is the mail program. Detached either way.
    return QProcess::startDetached(thunderbird, {QStringLiteral("-compose"), ThunderbirdComposeArgument(files)});
}

// Started through the child-process layer, not by QProcess: a QProcess
// kills its child when it is destroyed, and closing photoMinify must not
// close the compose window that xdg-email may still be waiting for.
int ComposeWithXdgEmail(const std::vector<std::filesystem::path>& files) {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (found.isEmpty()) return kXdgEmailMissing;
    platform::TChildStart start;
    start.Arguments = {found.toStdString(), "--subject", Tr("Bilder")};
    for (const std::filesystem::path& file : files) {
        start.Arguments.emplace_back("--attach");
        start.Arguments.push_back(file.string());
    }
    start.InputFromNull = true;
    const platform::TChildResult r = platform::StartAndWait(start, kXdgEmailWait);
    switch (r.State) {
    case platform::TChildResult::csNotStarted: return kXdgEmailMissing;
    case platform::TChildResult::csEnded: return r.ExitCode;
    case platform::TChildResult::csRunning: break;
    }
    return kXdgEmailRunning;
}

} // namespace pm::mail
