// The desktop's caches of MIME types and application entries. Started with an
// argument vector, never through a shell, since the data folder may contain
// any character.
#include "windows/Resize.ContextMenu.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <system_error>

namespace pm {
namespace {

// Generous: both commands finish in well under a second on a per-user folder.
constexpr int kCommandTimeoutMs = 30000;

void RunIfPresent(const char* command, const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(command));
    if (program.isEmpty()) return;
    QProcess process;
    process.setProgram(program);
    process.setArguments({QString::fromStdString(folder.string())});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished(kCommandTimeoutMs);
    }
}

} // namespace

void RefreshDesktopCaches(const std::filesystem::path& dataHome) {
    RunIfPresent("update-mime-database", dataHome / "mime");
    RunIfPresent("update-desktop-database", dataHome / "applications");
}

} // namespace pm
