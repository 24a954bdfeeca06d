// Thunderbird and xdg-email as mail programs. xdg-email drops attachments
// with most handlers except Thunderbird, so Thunderbird is called directly
// when it is the handler; xdg-email then only serves the other programs.
#include "windows/Resize.Mail.Ways.h"
#include "base/Translate.h"

#include "qtplatform/ChildProcessWatch.h"
#include "windows/Resize.Clipboard.Formats.h"

#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace pm::mail {
namespace {

constexpr int kQueryTimeoutMs = 5000;
// xdg-email ends at once with handlers that start the mail program in the
// background and on its own errors; with others it waits for the mail
// program to exit. Long enough for the first; after it the window says that
// the mail program has not answered yet.
constexpr auto kMailProgramSettle = std::chrono::milliseconds(3000);

// Asks xdg-mime for the mailto handler; reply gets whether it is
// Thunderbird, false also when xdg-mime is missing, fails or takes too long.
// A QProcess is fine here: the query has no reason to outlive the program.
void AskWhetherThunderbirdHandlesMailto(QObject* context, std::function<void(bool)> reply) {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        QTimer::singleShot(0, context, [reply] { reply(false); });
        return;
    }
    auto* query = new QProcess(context);
    auto answered = std::make_shared<bool>(false);
    const auto answer = [query, answered, reply](bool thunderbird) {
        if (*answered) return;
        *answered = true;
        query->deleteLater();
        reply(thunderbird);
    };
    QObject::connect(query, &QProcess::finished, query, [query, answer](int code, QProcess::ExitStatus status) {
        answer(status == QProcess::NormalExit && code == 0 &&
               QString::fromUtf8(query->readAllStandardOutput()).contains(QLatin1String("thunderbird"), Qt::CaseInsensitive));
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) answer(false);
    });
    QTimer::singleShot(kQueryTimeoutMs, query, [query, answer] {
        query->kill();
        answer(false);
    });
    query->start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
}

} // namespace

QString ThunderbirdComposeArgument(const std::vector<std::filesystem::path>& files) {
    QStringList urls;
    for (const std::filesystem::path& file : files) urls << QString::fromLatin1(clipboard::FileUrl(file));
    return QStringLiteral("subject='") + QString::fromUtf8(Tr("Bilder")) + QStringLiteral("',attachment='") + urls.join(QLatin1Char(',')) + QLatin1Char('\'');
}

void ComposeWithThunderbird(const std::vector<std::filesystem::path>& files, QObject* context,
                            std::function<void(bool started)> reply) {
    AskWhetherThunderbirdHandlesMailto(context, [files, context, reply](bool thunderbird) {
        const QString program = thunderbird ? QStandardPaths::findExecutable(QStringLiteral("thunderbird")) : QString();
        if (program.isEmpty()) {
            reply(false);
            return;
        }
        // A running Thunderbird takes the message over and the new process
        // ends; otherwise this one is the mail program, with the compose
        // window open, and is left to run. Only a refusal at once lets the
        // next way try.
        platform::ChildStarter().Start(
            {{program.toStdString(), "-compose", ThunderbirdComposeArgument(files).toStdString()}, true},
            kMailProgramSettle, context, [reply](const platform::TChildReport& report) {
                if (report.Late) return;
                reply(report.Result.State == platform::TChildResult::csRunning ||
                      (report.Result.State == platform::TChildResult::csEnded && report.Result.ExitCode == 0));
            });
    });
}

// Started through the child-process layer, not by QProcess: a QProcess
// kills its child when it is destroyed, and closing photoMinify must not
// close the compose window that xdg-email may still be waiting for.
void ComposeWithXdgEmail(const std::vector<std::filesystem::path>& files, QObject* context, THandOffReply reply) {
    platform::TChildStart start;
    start.Arguments = {"xdg-email", "--subject", Tr("Bilder")};
    for (const std::filesystem::path& file : files) {
        start.Arguments.emplace_back("--attach");
        start.Arguments.push_back(file.string());
    }
    start.InputFromNull = true;
    platform::ChildStarter().Start(start, kMailProgramSettle, context, [reply](const platform::TChildReport& child) {
        THandOffReport report;
        report.Late = child.Late;
        switch (child.Result.State) {
        case platform::TChildResult::csRunning: report.Outcome = THandOffReport::hoWaiting; break;
        case platform::TChildResult::csNotStarted:
            report.Outcome = THandOffReport::hoFailed;
            report.Error = Tr("E-Mail-Programm ist nicht verfügbar.");
            break;
        case platform::TChildResult::csEnded:
            if (child.Result.ExitCode == 0) break;
            report.Outcome = THandOffReport::hoFailed;
            // xdg-email's 3: no tool to hand the message to.
            if (child.Result.ExitCode == 3) {
                report.Error = Tr("E-Mail-Programm ist nicht verfügbar.");
            } else {
                char message[96];
                std::snprintf(message, sizeof message, Tr("E-Mail-Programm nicht verfügbar (xdg-email %d)."),
                              child.Result.ExitCode);
                report.Error = message;
            }
            break;
        }
        reply(report);
    });
}

} // namespace pm::mail
