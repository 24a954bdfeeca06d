#pragma once
// The per-user world of a program that a test starts, below one folder of the
// test: that folder as home, the XDG folders in it, and the runtime folder
// "run" of mode 0700 (Qt ignores any other and falls back to one shared by
// every process of the user, where a start meets the user's own photoMinify
// and hands off to it). No session bus and no display come from the test's
// environment: only a private bus or display the test names (Xvfb started
// with -displayfd, never a fixed number).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(QT_CORE_LIB)
#include <QProcessEnvironment>
#endif

namespace pmtest {

class TSession {
public:
    // Makes the folders (any that exist already are kept).
    explicit TSession(std::filesystem::path root) : root_(std::move(root)) {
        for (const char* name : {"config", "cache", "data", "state", "run"})
            std::filesystem::create_directories(root_ / name);
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Folder(const char* name) const { return root_ / name; }

    // Empty: none.
    std::string Display;
    std::string WaylandDisplay;
    std::string BusAddress;

    // "NAME=value" entries; "NAME=" removes NAME.
    std::vector<std::string> Environment() const {
        return {"HOME=" + root_.string(),
                "XDG_CONFIG_HOME=" + Folder("config").string(),
                "XDG_CACHE_HOME=" + Folder("cache").string(),
                "XDG_DATA_HOME=" + Folder("data").string(),
                "XDG_STATE_HOME=" + Folder("state").string(),
                "XDG_RUNTIME_DIR=" + Folder("run").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + BusAddress,
                "DISPLAY=" + Display,
                "WAYLAND_DISPLAY=" + WaylandDisplay,
                "XAUTHORITY="};
    }

    // Into this process's environment: for a forked child before exec.
    void Apply() const {
        for (const std::string& entry : Environment()) {
            const size_t eq = entry.find('=');
            const std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

#if defined(QT_CORE_LIB)
    // Into the environment of a QProcess (by default this process's own).
    QProcessEnvironment ProcessEnvironment(
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const {
        for (const std::string& entry : Environment()) {
            const size_t eq = entry.find('=');
            const QString name = QString::fromStdString(entry.substr(0, eq));
            const QString value = QString::fromStdString(entry.substr(eq + 1));
            if (value.isEmpty()) env.remove(name);
            else env.insert(name, value);
        }
        return env;
    }
#endif

private:
    std::filesystem::path root_;
};

} // namespace pmtest
