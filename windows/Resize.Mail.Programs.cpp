// Thunderbird and xdg-email as mail programs. xdg-email drops attachments
// with most handlers except Thunderbird, so Thunderbird is called directly
// when it is the handler; xdg-email then only serves the other programs.
#include "windows/Resize.Mail.Ways.h"
#include "base/Translate.h"

#include "windows/Resize.Clipboard.Formats.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

extern char** environ;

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

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 4;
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

// Spawned by hand, not by QProcess: a QProcess kills its child when it is
// destroyed, and closing photoMinify must not close the compose window that
// xdg-email may still be waiting for.
int ComposeWithXdgEmail(const std::vector<std::filesystem::path>& files) {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (found.isEmpty()) return kXdgEmailMissing;
    const std::string program = found.toStdString();
    std::vector<std::string> args{program, "--subject", Tr("Bilder")};
    for (const std::filesystem::path& file : files) {
        args.emplace_back("--attach");
        args.push_back(file.string());
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return kXdgEmailMissing;

    const auto until = std::chrono::steady_clock::now() + kXdgEmailWait;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return ExitCode(status);
        if (done < 0 && errno != EINTR) return kXdgEmailRunning;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reaps it whenever it ends; the thread never touches anything else.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return kXdgEmailRunning;
}

} // namespace pm::mail
