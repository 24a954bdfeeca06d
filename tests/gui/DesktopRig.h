#pragma once
// The rig of the tests that start the real program: a private X server and
// session bus for the whole run, and a temporary home with every per-user
// folder in it, so the user's session never sees these starts.
#include "PrivateBus.h"
#include "XServer.h"
#include "support/Session.h"

#include "options/Resize.Options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <memory>

inline QString Program() { return QStringLiteral(PM_BUILD_DIR "/photominify"); }

inline const QString kTitle = QStringLiteral("Tolvane photoMinify");

// Made by RunOnPrivateDesktop around the run.
inline std::unique_ptr<TPrivateBus> gBus;
inline std::unique_ptr<TXServer> gServer;

// Why the program cannot be started here, or empty.
inline QString Unready() {
    if (!QFileInfo(Program()).isExecutable()) return QStringLiteral("photominify is not built");
    if (!gServer || gServer->Display().isEmpty()) return QStringLiteral("Xvfb is not installed or did not start");
    // Only a bus of its own: a given session bus is the user's.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !gBus->Available())
        return QStringLiteral("dbus-daemon is not installed or did not start");
    return {};
}

class THome {
public:
    bool Valid() const { return dir_.isValid(); }
    QString Path() const { return dir_.path(); }
    QString Folder(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Makes the folders; "run" is made private, as a runtime folder must be.
    bool Make(std::initializer_list<const char*> names) const {
        for (const char* name : names)
            if (!QDir().mkpath(Folder(name))) return false;
        return QFile::setPermissions(Folder("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The program's display, bus and per-user folders, all in this home.
    void PutSession(QProcessEnvironment& env) const {
        pmtest::TSession session(Path().toStdString());
        session.Display = gServer->Display().toStdString();
        session.BusAddress = gBus->Address().toStdString();
        env = session.ProcessEnvironment(env);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The tests compare the program's own German texts.
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    }

    // The options the program finds at start. Never an update check: its
    // outcome could put a box of its own on the screen.
    void SaveOptions(const std::function<void(pm::TOptions&)>& change = {}) const {
        qputenv("XDG_CONFIG_HOME", Folder("config").toLocal8Bit());
        pm::TOptions options;
        options.Defaults();
        options.AutoUpdate = false;
        if (change) change(options);
        options.Save();
        qunsetenv("XDG_CONFIG_HOME");
    }

    std::unique_ptr<QProcess> Start(const QStringList& args, const QProcessEnvironment& env) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(Path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(Program(), args);
        return process;
    }

private:
    QTemporaryDir dir_;
};

template <class TTest>
int RunOnPrivateDesktop(int argc, char** argv) {
    // The test itself needs no screen; the program gets the X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    gBus = std::make_unique<TPrivateBus>();
    gServer = std::make_unique<TXServer>();
    int result = 0;
    {
        TTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    gServer.reset();
    gBus.reset();
    return result;
}
