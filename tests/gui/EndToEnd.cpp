// The real program on a private X server and a private session bus, with
// every per-user folder in a temporary one: twenty file-manager starts of one
// selection fold into one window and one batch whose copies land on the
// clipboard, the window closes the way a window manager's close button asks
// it to, and a start that hands off ends the launcher's startup notification
// itself.
#include "DesktopRig.h"

#include "storage/Resize.Storage.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include "support/Missing.h"

namespace {

constexpr int kStarts = 20;

// What this test looks at besides the windows: the clipboard as a program
// pasting it sees it, and the startup-notification messages and activation
// requests on the root.
class TXWatcher : public TXClient {
public:
    using TXClient::TXClient;

    // The clipboard's owner, or 0.
    xcb_window_t ClipboardOwner() {
        auto* reply = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, Atom("CLIPBOARD")), nullptr);
        const xcb_window_t owner = reply != nullptr ? reply->owner : 0;
        std::free(reply);
        return owner;
    }

    // The clipboard's content in one format, as a program pasting it gets it.
    QByteArray ReadClipboard(const char* format) {
        const xcb_window_t window = OwnWindow();
        const xcb_atom_t property = Atom("PM_E2E_PASTE");
        xcb_convert_selection(connection_, window, Atom("CLIPBOARD"), Atom(format), property, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        bool notified = false;
        WaitFor([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                notified = notified || (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
                std::free(event);
            }
            return notified;
        }, 5000);
        return notified ? Property(window, property, XCB_GET_PROPERTY_TYPE_ANY) : QByteArray();
    }

    // What another program does when the user copies something there. This
    // one never answers a paste, so it lets go again once it has done its
    // job: a program asking it for the content would wait for seconds.
    void TakeClipboard() { SetClipboardOwner(OwnWindow()); }
    void ReleaseClipboard() { SetClipboardOwner(XCB_NONE); }

    // From now on, the startup-notification messages and the activation
    // requests sent to the root.
    void WatchRoot() {
        begin_ = Atom("_NET_STARTUP_INFO_BEGIN");
        more_ = Atom("_NET_STARTUP_INFO");
        active_ = Atom("_NET_ACTIVE_WINDOW");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }

    // Complete messages received so far, put together per sending window.
    QStringList StartupMessages() {
        Read();
        return complete_;
    }

    // Activation requests so far: window, source, time.
    std::vector<std::array<uint32_t, 3>> Activations() {
        Read();
        return activations_;
    }

private:
    void Read() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->format == 32 && message->type == active_)
                    activations_.push_back({message->window, message->data.data32[0], message->data.data32[1]});
                if (message->format == 8 && (message->type == begin_ || message->type == more_)) {
                    QByteArray& text = pieces_[message->window];
                    if (message->type == begin_) text.clear();
                    const char* data = reinterpret_cast<const char*>(message->data.data8);
                    const qsizetype length = qstrnlen(data, 20);
                    text.append(data, length);
                    if (length < 20) {
                        complete_.push_back(QString::fromUtf8(text));
                        pieces_.erase(message->window);
                    }
                }
            }
            std::free(event);
        }
    }

    void SetClipboardOwner(xcb_window_t owner) {
        xcb_set_selection_owner(connection_, owner, Atom("CLIPBOARD"), XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }

    xcb_window_t OwnWindow() {
        if (own_ == 0) {
            own_ = xcb_generate_id(connection_);
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, own_, root_, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        return own_;
    }

    xcb_window_t own_ = 0;
    xcb_atom_t begin_ = XCB_ATOM_NONE;
    xcb_atom_t more_ = XCB_ATOM_NONE;
    xcb_atom_t active_ = XCB_ATOM_NONE;
    std::vector<std::array<uint32_t, 3>> activations_;
    std::map<xcb_window_t, QByteArray> pieces_;
    QStringList complete_;
};

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    THome home_;
    std::unique_ptr<TXWatcher> x_;

    QString Folder(const char* name) const { return home_.Folder(name); }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN",
                                 "SESSION_MANAGER"})
            env.remove(QString::fromLatin1(name));
        home_.PutSession(env);
        return env;
    }

    std::unique_ptr<QProcess> Start(const QStringList& args, const QProcessEnvironment& env) const {
        return home_.Start(args, env);
    }

    // Batch folders below the cache folder and the copies in each.
    std::map<QString, QStringList> BatchFolders() const {
        std::map<QString, QStringList> folders;
        const QDir cache(Folder("cache") + QStringLiteral("/Tolvane/photoMinify/9"));
        for (const QString& name : cache.entryList({QStringLiteral("PM-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            folders[name] = QDir(cache.filePath(name)).entryList({QStringLiteral("*.jpg")}, QDir::Files);
        return folders;
    }

    std::optional<TTopLevel> MainWindow() { return x_->Shown(kTitle); }

    // Closes the first instance by its window's close request. Holding the
    // copies on the clipboard, it stays without a window until another
    // program takes the clipboard; then it ends with 0.
    void CloseFirst(QProcess& first) {
        const std::optional<TTopLevel> window = MainWindow();
        QVERIFY(window);
        x_->RequestClose(window->Window);
        QVERIFY2(WaitFor([&] { return first.state() == QProcess::NotRunning || !MainWindow(); }, 10000),
                 "the window did not close");
        if (first.state() != QProcess::NotRunning) x_->TakeClipboard();
        const bool ended = WaitFor([&] { return first.state() == QProcess::NotRunning; }, 10000);
        x_->ReleaseClipboard();
        QVERIFY2(ended, "the first instance did not end");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

private slots:
    void initTestCase() {
        if (const QString reason = Unready(); !reason.isEmpty()) PM_MISSING(reason);
        x_ = std::make_unique<TXWatcher>(gServer->Display());
        QVERIFY(x_->Connected());
        QVERIFY(home_.Valid());
        QVERIFY(home_.Make({"config", "cache", "data", "run", "in"}));
        home_.SaveOptions();
    }

    // One selection of twenty files in the file manager: one start per file,
    // all within a second. The first one to own the name queues its own file,
    // the other nineteen hand theirs to it; each arrival pushes the start back,
    // so all twenty become one batch.
    void twentyCopyStartsMakeOneWindowAndOneBatch() {
        QStringList files;
        for (int i = 0; i < kStarts; ++i) {
            QImage picture(640, 480, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(i * 17, 180, 220));
            QPainter(&picture).fillRect(40 + i * 10, 60, 200, 120, Qt::darkBlue);
            files << Folder("in") + QStringLiteral("/Bild %1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
            QVERIFY(picture.save(files.back(), "JPG", 90));
        }

        const QProcessEnvironment env = Environment();
        std::vector<std::unique_ptr<QProcess>> starts;
        for (const QString& file : files) starts.push_back(Start({QStringLiteral("--copy"), file}, env));
        auto running = [&] {
            int count = 0;
            for (const auto& start : starts) count += start->state() != QProcess::NotRunning;
            return count;
        };
        auto copies = [&] {
            qsizetype count = 0;
            for (const auto& [name, jpgs] : BatchFolders()) count += jpgs.size();
            return count;
        };
        const bool settled = WaitFor([&] { return running() == 1 && copies() == kStarts && MainWindow(); });

        QProcess* first = nullptr;
        int handedOff = 0;
        for (const auto& start : starts) {
            if (start->state() != QProcess::NotRunning) {
                first = start.get();
            } else {
                handedOff += start->exitStatus() == QProcess::NormalExit && start->exitCode() == 0;
            }
        }
        // Whatever failed, no start outlives the test.
        auto cleanup = qScopeGuard([&] {
            for (const auto& start : starts) {
                if (start->state() == QProcess::NotRunning) continue;
                start->kill();
                start->waitForFinished(5000);
            }
        });
        QVERIFY2(settled, qPrintable(QStringLiteral("running %1, copies %2").arg(running()).arg(copies())));
        QCOMPARE(handedOff, kStarts - 1);

        // One window on the screen, the first instance's; no busy box.
        const std::vector<TTopLevel> shown = x_->ShownWindows();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown.front().Title, kTitle);
        QCOMPARE(qint64(shown.front().Pid), first->processId());

        // One batch folder with every copy, each noted in the marker.
        const std::map<QString, QStringList> folders = BatchFolders();
        QCOMPARE(folders.size(), size_t(1));
        const QString folder = Folder("cache") + QStringLiteral("/Tolvane/photoMinify/9/") + folders.begin()->first;
        QStringList expected;
        for (int i = 0; i < kStarts; ++i) expected << QStringLiteral("Bild %1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
        QStringList made = folders.begin()->second;
        made.sort();
        QCOMPARE(made, expected);
        QFile marker(folder + QLatin1Char('/') + QString::fromLatin1(pm::kMarkerName));
        QVERIFY(WaitFor([&] {
            if (!marker.open(QIODevice::ReadOnly)) return false;
            const QByteArray text = marker.readAll();
            marker.close();
            return text.count("|") == kStarts;
        }, 5000));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QVERIFY(marker.readAll().startsWith(QByteArray("\xEF\xBB\xBF") + pm::kMarkerHeader + "\r\n"));
        marker.close();
        QImage copy(folder + QStringLiteral("/Bild 07.jpg"));
        QCOMPARE(copy.size(), QSize(640, 480));

        // The batch's action: the twenty copies on the clipboard, as files.
        QVERIFY(WaitFor([&] { return x_->ClipboardOwner() != 0; }, 5000));
        QStringList pasted;
        for (const QByteArray& line : x_->ReadClipboard("text/uri-list").split('\n'))
            if (!line.trimmed().isEmpty()) pasted << QUrl::fromEncoded(line.trimmed()).fileName();
        pasted.sort();
        QCOMPARE(pasted, expected);

        CloseFirst(*first);
    }

    // A start that hands off shows no window, so it must tell the launcher
    // itself that it is done, or the busy cursor stays. Its startup id also
    // carries the time of the user's launch, which the running window passes
    // to the window manager with its activation request. Qt's X11 plugin
    // takes the id out of the environment, so both fail if the program looks
    // for it too late.
    void handOffEndsStartupAndActivatesWithLaunchTime() {
        const QProcessEnvironment env = Environment();
        std::unique_ptr<QProcess> first = Start({}, env);
        auto cleanup = qScopeGuard([&] {
            if (first->state() == QProcess::NotRunning) return;
            first->kill();
            first->waitForFinished(5000);
        });
        QVERIFY(WaitFor([&] { return MainWindow().has_value(); }));
        const xcb_window_t window = MainWindow()->Window;

        x_->WatchRoot();
        QProcessEnvironment launched = env;
        launched.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("pm-e2e-42_TIME4711"));
        std::unique_ptr<QProcess> second = Start({}, launched);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(WaitFor([&] {
            return x_->StartupMessages().contains(QStringLiteral("remove: ID=pm-e2e-42_TIME4711"));
        }, 5000), qPrintable(x_->StartupMessages().join(QLatin1Char('\n'))));
        QVERIFY(WaitFor([&] { return !x_->Activations().empty(); }, 5000));
        const std::array<uint32_t, 3> expected = {window, 1, 4711};
        QCOMPARE(x_->Activations().back(), expected);
        QCOMPARE(x_->ShownWindows().size(), size_t(1));

        CloseFirst(*first);
    }

    void cleanupTestCase() { x_.reset(); }
};

int main(int argc, char** argv) { return RunOnPrivateDesktop<EndToEndTest>(argc, argv); }

#include "EndToEnd.moc"
