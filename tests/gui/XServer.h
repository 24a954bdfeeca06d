#pragma once
// A private X server for tests that start the real program: Xvfb on a
// display it picks itself (-displayfd), so parallel runs never meet; and the
// test's own connection to it. Only the abstract socket: an Xvfb that probes
// a display number in use (-displayfd takes no lock file) first unlinks the
// socket file of that number, and clients of the server that had it then
// failed to connect. Clients try the abstract socket first.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include "support/Session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

// Polls until done() holds or the time is up; events keep flowing meanwhile.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(25);
    }
    return true;
}

class TXServer {
public:
    TXServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        process_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-nolisten"), QStringLiteral("unix"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("800x600x24")});
        if (!process_.waitForStarted(5000)) return;
        QByteArray line;
        WaitFor([&] {
            line += process_.readAllStandardOutput();
            return line.contains('\n') || process_.state() == QProcess::NotRunning;
        }, 10000);
        bool ok = false;
        const int number = line.trimmed().toInt(&ok);
        if (ok) display_ = QStringLiteral(":%1").arg(number);
    }
    ~TXServer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    // Empty when Xvfb is missing or did not start.
    QString Display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

// Runs this test executable again on a fresh virtual X server, in a session
// of its own below sessionFolder, with Qt on xcb, TMPDIR set to tmp and
// roleVariable=role telling it which tests to run. Its output is shown when
// it fails or PM_TEST_VERBOSE is set. Its exit code; -1 when Xvfb did not
// start or the run did not end within timeoutMs.
inline int RunOnXServer(const QString& sessionFolder, const char* roleVariable, const QString& role,
                        const QString& tmp, int timeoutMs) {
    const TXServer server;
    if (server.Display().isEmpty()) return -1;
    pmtest::TSession session(sessionFolder.toStdString());
    session.Display = server.Display().toStdString();
    QProcess run;
    QProcessEnvironment env = session.ProcessEnvironment();
    env.insert(QString::fromLatin1(roleVariable), role);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {});
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished(5000);
        return -1;
    }
    const QByteArray output = run.readAll();
    if (run.exitCode() != 0 || qEnvironmentVariableIsSet("PM_TEST_VERBOSE")) std::fputs(output.constData(), stderr);
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

struct TTopLevel {
    xcb_window_t Window = 0;
    QString Title;
    uint32_t Pid = 0;
};

// The test's own connection to the X server: the windows shown and the
// close request of a window manager. Tests add what else they look at.
class TXClient {
public:
    explicit TXClient(const QString& display) {
        int screen = 0;
        connection_ = xcb_connect(display.toLocal8Bit().constData(), &screen);
        if (xcb_connection_has_error(connection_) != 0) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
    }
    ~TXClient() { xcb_disconnect(connection_); }
    TXClient(const TXClient&) = delete;
    TXClient& operator=(const TXClient&) = delete;

    bool Connected() const { return root_ != 0; }

    // Mapped windows directly below the root: without a window manager that
    // is every window a program shows, message boxes included.
    std::vector<TTopLevel> ShownWindows() {
        std::vector<TTopLevel> shown;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!mapped) continue;
            TTopLevel window;
            window.Window = children[i];
            window.Title = QString::fromUtf8(Property(children[i], Atom("_NET_WM_NAME"), Atom("UTF8_STRING")));
            const QByteArray pid = Property(children[i], Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
            if (pid.size() == 4) std::memcpy(&window.Pid, pid.constData(), 4);
            shown.push_back(window);
        }
        std::free(tree);
        return shown;
    }

    // The first shown window with this title.
    std::optional<TTopLevel> Shown(const QString& title) {
        for (const TTopLevel& window : ShownWindows())
            if (window.Title == title) return window;
        return std::nullopt;
    }

    // What a window manager sends when the user clicks the close button.
    void RequestClose(xcb_window_t window) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

protected:
    xcb_atom_t Atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t atom = XCB_ATOM_NONE;
        if (reply != nullptr) atom = reply->atom;
        std::free(reply);
        return atom;
    }

    QByteArray Property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        auto* reply = xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, name, type, 0, 1024),
                                             nullptr);
        QByteArray value;
        if (reply != nullptr)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};
