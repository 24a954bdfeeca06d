// The desktop's caches of MIME types, application entries and icons. Started
// with an argument vector, never through a shell, since the data folder may
// contain any character.
#include "windows/Resize.ContextMenu.h"

#include "platform/ChildProcess.h"
#include "qtplatform/ChildProcessWatch.h"

#include <QStandardPaths>
#include <QString>

#include <memory>
#include <system_error>
#include <utility>

namespace pm {
namespace {

// Generous: each command finishes in well under a second on a per-user folder.
constexpr std::chrono::milliseconds kCommandWait{30000};

void AddIfPresent(std::vector<platform::TChildStart>& commands, const char* command,
                  const std::filesystem::path& folder, std::vector<std::string> options = {}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(command));
    if (program.isEmpty()) return;
    platform::TChildStart start;
    start.Arguments.push_back(program.toStdString());
    for (std::string& option : options) start.Arguments.push_back(std::move(option));
    start.Arguments.push_back(folder.string());
    start.InputFromNull = true;
    // Their complaints about other programs' entries are no business of ours.
    start.OutputToNull = true;
    commands.push_back(std::move(start));
}

std::vector<platform::TChildStart> CacheCommands(const std::filesystem::path& dataHome) {
    std::vector<platform::TChildStart> commands;
    AddIfPresent(commands, "update-mime-database", dataHome / "mime");
    AddIfPresent(commands, "update-desktop-database", dataHome / "applications");
    // GTK trusts an icon cache that is newer than the theme folder, and adding
    // a file to a subfolder leaves that folder's time alone: a cache someone
    // made earlier would hide the icon. Without one, the folders are scanned,
    // so none is made. -t: a per-user hicolor has no index.theme.
    std::error_code ec;
    const std::filesystem::path hicolor = dataHome / "icons" / "hicolor";
    if (std::filesystem::exists(hicolor / "icon-theme.cache", ec))
        AddIfPresent(commands, "gtk-update-icon-cache", hicolor, {"-q", "-t", "-f"});
    return commands;
}

} // namespace

void RefreshDesktopCaches(const std::filesystem::path& dataHome, TCacheRefresh refresh,
                          const std::function<void()>& afterwards) {
    std::vector<platform::TChildStart> commands = CacheCommands(dataHome);
    if (refresh == TCacheRefresh::crWait || commands.empty()) {
        // A command still running after the wait is left to finish on its own.
        for (const platform::TChildStart& command : commands) platform::StartAndWait(command, kCommandWait);
        if (afterwards) afterwards();
        return;
    }
    // The commands write different folders, so they may run side by side.
    auto left = std::make_shared<size_t>(commands.size());
    for (const platform::TChildStart& command : commands) {
        platform::ChildStarter().Start(command, kCommandWait, nullptr,
                                       [left, afterwards](const platform::TChildReport& report) {
                                           if (report.Result.State == platform::TChildResult::csRunning) return;
                                           if (--*left == 0 && afterwards) afterwards();
                                       });
    }
}

} // namespace pm
