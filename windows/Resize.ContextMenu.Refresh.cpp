// The desktop's caches of MIME types, application entries and icons. Started
// with an argument vector, never through a shell, since the data folder may
// contain any character.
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

void RunIfPresent(const char* command, const std::filesystem::path& folder, QStringList options = {}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(command));
    if (program.isEmpty()) return;
    QProcess process;
    process.setProgram(program);
    process.setArguments(options << QString::fromStdString(folder.string()));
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
    // GTK trusts an icon cache that is newer than the theme folder, and adding
    // a file to a subfolder leaves that folder's time alone: a cache someone
    // made earlier would hide the icon. Without one, the folders are scanned,
    // so none is made. -t: a per-user hicolor has no index.theme.
    std::error_code ec;
    const std::filesystem::path hicolor = dataHome / "icons" / "hicolor";
    if (std::filesystem::exists(hicolor / "icon-theme.cache", ec))
        RunIfPresent("gtk-update-icon-cache", hicolor, {"-q", "-t", "-f"});
}

} // namespace pm
