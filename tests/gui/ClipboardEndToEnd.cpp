// The real program's clipboard and mail hand-offs as other programs see them:
// on a private X server and session bus, with every per-user folder in a
// temporary one, xclip in separate processes reads what the program offers
// and puts pictures there for it to paste. The mail program is a stand-in
// xdg-email on a PATH of stand-ins only, recording its arguments.
#include "ClipboardReaders.h"
#include "DesktopRig.h"

#include "options/Resize.Options.h"
#include "windows/Resize.ContextMenu.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Keys sent to a window, besides what every test looks at.
class TXKeyboard : public TXClient {
public:
    using TXClient::TXClient;

    // The class part of WM_CLASS (instance, NUL, class, NUL).
    QByteArray WindowClass(xcb_window_t window) {
        const QList<QByteArray> parts = Property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        return parts.value(1);
    }

    // Press and release of the key with the keysym, Ctrl held.
    bool SendCtrlKey(xcb_window_t window, uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const uint8_t first = setup->min_keycode;
        const uint8_t count = static_cast<uint8_t>(setup->max_keycode - first + 1);
        auto* map = xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, first, count),
                                                   nullptr);
        if (map == nullptr) return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int perCode = map->keysyms_per_keycode;
        xcb_keycode_t code = 0;
        for (int i = 0; i < count * perCode && code == 0; ++i)
            if (syms[i] == keysym) code = static_cast<xcb_keycode_t>(first + i / perCode);
        std::free(map);
        if (code == 0) return false;
        for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t event;
            std::memset(&event, 0, sizeof event);
            event.response_type = type;
            event.detail = code;
            event.root = root_;
            event.event = window;
            event.child = XCB_NONE;
            event.event_x = event.event_y = 10;
            event.state = XCB_MOD_MASK_CONTROL;
            event.same_screen = 1;
            xcb_send_event(connection_, 0, window,
                           type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&event));
        }
        xcb_flush(connection_);
        return true;
    }
};

void Script(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Arguments recorded by a stand-in, NUL-separated.
QStringList Recorded(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList args = QString::fromUtf8(file.readAll()).split(QChar(0));
    if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
    return args;
}

} // namespace

class ClipboardEndToEndTest : public QObject {
    Q_OBJECT

    THome home_;
    std::unique_ptr<TXKeyboard> x_;
    QString xclip_;
    // Clipboard owners started by the test; each ends when it loses the
    // clipboard, the rest at cleanup.
    std::vector<std::unique_ptr<QProcess>> owners_;
    int serial_ = 0;

    QString Folder(const char* name) const { return home_.Folder(name); }
    QString Cache() const { return Folder("cache") + QStringLiteral("/Tolvane/photoMinify/9"); }

    // Nothing of the test's own environment: PATH holds the stand-ins only.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env;
        home_.PutSession(env);
        env.insert(QStringLiteral("PATH"), Folder("stand-ins"));
        env.insert(QStringLiteral("PM_TEST_LOGS"), Folder("logs"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), Folder("state"));
        env.insert(QStringLiteral("PM_TEST_CLIPBOARD_EVENTS"), Folder("logs") + QStringLiteral("/clipboard"));
        return env;
    }

    int Steps(const char* step) const { return ClipboardSteps(Folder("logs") + QStringLiteral("/clipboard"), step); }

    void SaveOptions(pm::TShareAction action, pm::TAfterAction after) {
        home_.SaveOptions([&](pm::TOptions& options) {
            options.Action = action;
            options.After = after;
        });
    }

    std::unique_ptr<QProcess> Start(const QStringList& args, const QProcessEnvironment& env) const {
        return home_.Start(args, env);
    }

    std::unique_ptr<QProcess> Start(const QStringList& args) const { return Start(args, Environment()); }

    QString Picture(int w, int h, const char* format = "JPG") {
        const QString path = Folder("in") + QStringLiteral("/Foto %1.").arg(++serial_, 2, 10, QLatin1Char('0')) +
                             QString::fromLatin1(format).toLower();
        QImage picture(w, h, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(serial_ * 41 % 360, 160, 210));
        if (!picture.save(path, format, 90)) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // What another program gets when it pastes target; empty when nothing
    // on the clipboard offers it.
    QByteArray Paste(const QString& target) const {
        QProcess xclip;
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), gServer->Display());
        xclip.setProcessEnvironment(env);
        xclip.start(xclip_, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                             QStringLiteral("-o")});
        if (!xclip.waitForFinished(10000)) {
            xclip.kill();
            xclip.waitForFinished(1000);
            return {};
        }
        return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
    }

    QStringList Targets() const {
        return QString::fromLatin1(Paste(QStringLiteral("TARGETS"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The local files of the clipboard's URL list, in its order.
    QStringList PastedFiles() const {
        QStringList files;
        for (const QByteArray& line : Paste(QStringLiteral("text/uri-list")).split('\n')) {
            const QByteArray url = line.trimmed();
            if (!url.isEmpty() && !url.startsWith('#')) files << QUrl::fromEncoded(url).toLocalFile();
        }
        return files;
    }

    // Another program takes the clipboard with these bytes.
    void Own(const QString& target, const QByteArray& bytes) {
        auto xclip = std::make_unique<QProcess>();
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), gServer->Display());
        xclip->setProcessEnvironment(env);
        xclip->start(xclip_, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                              QStringLiteral("-quiet"), QStringLiteral("-i")});
        QVERIFY(xclip->waitForStarted(5000));
        xclip->write(bytes);
        QVERIFY(xclip->waitForBytesWritten(5000));
        xclip->closeWriteChannel();
        owners_.push_back(std::move(xclip));
        QVERIFY(WaitFor([&] { return Paste(target) == bytes; }, 10000));
    }

    // Copies in the batch folders, sorted.
    QStringList Copies() const {
        QStringList copies;
        QDirIterator it(Cache(), {QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) copies << it.next();
        copies.sort();
        return copies;
    }

    // waitForFinished() is false for a process that has already ended.
    static bool Ended(QProcess& program, int timeoutMs) {
        return program.state() == QProcess::NotRunning || program.waitForFinished(timeoutMs);
    }

    // Closes the window the way a window manager asks; a program that still
    // serves its copies ends once another program takes the clipboard.
    void End(QProcess& program) {
        if (program.state() == QProcess::NotRunning) return;
        if (const std::optional<TTopLevel> window = x_->Shown(kTitle))
            if (window->Pid == uint32_t(program.processId())) x_->RequestClose(window->Window);
        if (!Ended(program, 1000)) Own(QStringLiteral("text/plain"), "weiter");
        QVERIFY2(Ended(program, 10000), "the program did not end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void EndAll(std::vector<QProcess*> programs) {
        for (QProcess* program : programs) {
            if (program->state() == QProcess::NotRunning) continue;
            program->kill();
            program->waitForFinished(5000);
        }
    }

private slots:
    void initTestCase() {
        if (const QString reason = Unready(); !reason.isEmpty()) QSKIP(qPrintable(reason));
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (xclip_.isEmpty()) QSKIP("xclip is not installed");
        x_ = std::make_unique<TXKeyboard>(gServer->Display());
        QVERIFY(x_->Connected());
        QVERIFY(home_.Valid());
        QVERIFY(home_.Make({"config", "cache", "data", "state", "run", "in", "logs", "stand-ins"}));
        // No mailto handler, so xdg-email is the way; no file manager on the
        // bus, so xdg-open shows folders.
        const QByteArray record = "printf '%s\\0' \"$@\" > \"$PM_TEST_LOGS/";
        Script(Folder("stand-ins") + QStringLiteral("/xdg-mime"), "exit 0\n");
        Script(Folder("stand-ins") + QStringLiteral("/xdg-email"),
               record + "xdg-email\"\nexit ${PM_TEST_EXIT:-0}\n");
        Script(Folder("stand-ins") + QStringLiteral("/xdg-open"), record + "xdg-open\"\n");
    }

    void init() {
        QDir(Cache()).removeRecursively();
        QDir(Folder("logs")).removeRecursively();
        QDir().mkpath(Folder("logs"));
    }

    void cleanup() {
        for (const auto& owner : owners_) {
            owner->kill();
            owner->waitForFinished(5000);
        }
        owners_.clear();
    }

    // A "--copy" batch of two: the copies go on the clipboard as file lists
    // for URL readers, GNOME Files and KDE, and as text; no picture. After
    // the user closes the window they can still be pasted.
    void copyBatchOffersFileLists() {
        SaveOptions(pm::saCopy, pm::aaStay);
        const QString a = Picture(640, 480);
        const QString b = Picture(320, 200);
        std::unique_ptr<QProcess> program = Start({QStringLiteral("--copy"), a, b});
        auto ends = qScopeGuard([&] { EndAll({program.get()}); });
        QVERIFY(WaitFor([&] { return PastedFiles().size() == 2; }));

        const QStringList copies = Copies();
        QCOMPARE(copies.size(), 2);
        QCOMPARE(PastedFiles(), copies); // in input order
        const QStringList targets = Targets();
        for (const char* format : {"text/uri-list", "x-special/gnome-copied-files", "application/x-kde-cutselection",
                                   "UTF8_STRING"})
            QVERIFY2(targets.contains(QString::fromLatin1(format)), format);
        QVERIFY(!targets.contains(QStringLiteral("image/png")));
        QByteArray gnome = "copy";
        for (const QString& copy : copies) gnome += '\n' + QUrl::fromLocalFile(copy).toEncoded();
        QCOMPARE(Paste(QStringLiteral("x-special/gnome-copied-files")), gnome);
        QCOMPARE(Paste(QStringLiteral("application/x-kde-cutselection")), QByteArray("0"));

        const std::optional<TTopLevel> window = x_->Shown(kTitle);
        QVERIFY(window);
        // Docks find the application entry by the window class.
        QCOMPARE(QString::fromLatin1(x_->WindowClass(window->Window)) + QStringLiteral(".desktop"),
                 QFileInfo(QString::fromLatin1(pm::kApplicationEntryPath)).fileName());
        x_->RequestClose(window->Window);
        QVERIFY(WaitFor([&] { return Steps("keeping") == 1; }, 10000));
        QVERIFY(!x_->Shown(kTitle));
        QVERIFY(program->state() != QProcess::NotRunning);
        QCOMPARE(PastedFiles(), copies);
        End(*program);
    }

    // One copy also goes on as its own JPEG bytes and inline in HTML;
    // nothing converted.
    void singleCopyOffersPicture() {
        SaveOptions(pm::saCopy, pm::aaStay);
        std::unique_ptr<QProcess> program = Start({QStringLiteral("--copy"), Picture(500, 300)});
        auto ends = qScopeGuard([&] { EndAll({program.get()}); });
        QVERIFY(WaitFor([&] { return PastedFiles().size() == 1; }));
        const QString copy = Copies().value(0);
        QCOMPARE(PastedFiles(), QStringList{copy});
        const QStringList targets = Targets();
        for (const char* format : {"image/jpeg", "text/html"})
            QVERIFY2(targets.contains(QString::fromLatin1(format)), format);
        for (const char* format : {"image/png", "image/bmp"})
            QVERIFY2(!targets.contains(QString::fromLatin1(format)), format);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(Paste(QStringLiteral("image/jpeg")), bytes);
        QCOMPARE(Paste(QStringLiteral("text/html")), "<img src=\"data:image/jpeg;base64," + bytes.toBase64() + "\">");
        End(*program);
    }

    // A screenshot tool leaves a PNG on the clipboard; Ctrl+V in the window
    // makes "Screenshot.jpg", which then replaces it on the clipboard.
    void pastedScreenshot() {
        SaveOptions(pm::saCopy, pm::aaStay);
        QImage shot(400, 250, QImage::Format_RGB32);
        shot.fill(Qt::darkGreen);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(shot.save(&buffer, "PNG"));
        Own(QStringLiteral("image/png"), png);

        std::unique_ptr<QProcess> program = Start({});
        auto ends = qScopeGuard([&] { EndAll({program.get()}); });
        std::optional<TTopLevel> window;
        QVERIFY(WaitFor([&] { return (window = x_->Shown(kTitle)).has_value(); }));
        QTest::qWait(300); // the window's first showing
        QVERIFY(x_->SendCtrlKey(window->Window, 'v'));
        QVERIFY(WaitFor([&] { return Copies().size() == 1; }));
        QCOMPARE(QFileInfo(Copies().front()).fileName(), QStringLiteral("Screenshot.jpg"));
        QCOMPARE(QImage(Copies().front()).size(), shot.size());
        QVERIFY(WaitFor([&] { return PastedFiles() == Copies(); }));
        End(*program);
    }

    // After = close: the window goes after the automatic copy, the process
    // stays and serves the copies to other programs, but no longer answers
    // as the first instance; it ends once another program takes the
    // clipboard.
    void closeAfterCopyKeepsCopiesPasteable() {
        SaveOptions(pm::saCopy, pm::aaClose);
        std::unique_ptr<QProcess> first = Start({QStringLiteral("--copy"), Picture(300, 300), Picture(200, 100)});
        std::unique_ptr<QProcess> later;
        auto ends = qScopeGuard([&] { EndAll({first.get(), later.get()}); });
        QVERIFY(WaitFor([&] { return Steps("keeping") == 1; }));
        QVERIFY(first->state() != QProcess::NotRunning);
        QVERIFY(!x_->Shown(kTitle));
        const QStringList copies = Copies();
        QCOMPARE(PastedFiles(), copies);

        // A later start is a first instance with a window of its own; its
        // copy takes the clipboard and the earlier process goes.
        SaveOptions(pm::saCopy, pm::aaStay);
        later = Start({QStringLiteral("--copy"), Picture(120, 90)});
        QVERIFY(WaitFor([&] {
            const std::optional<TTopLevel> window = x_->Shown(kTitle);
            return window && window->Pid == uint32_t(later->processId());
        }));
        QVERIFY(Ended(*first, 20000));
        QCOMPARE(first->exitCode(), 0);
        QCOMPARE(PastedFiles().size(), 1);
        QVERIFY(!copies.contains(PastedFiles().front()));
        End(*later);
    }

    // A reader stops in the middle of a large picture: another paste, a
    // second start and one termination request are served all the same.
    // (The toolkit answers each X11 request on its own; a transfer larger
    // than one request goes in steps, each waited for by events.)
    void stuckReaderHoldsUpNobody() {
        SaveOptions(pm::saCopy, pm::aaStay);
        const QString noisy = Folder("in") + QStringLiteral("/Rauschen.jpg");
        QVERIFY(Noise(1800, 1350, 0).save(noisy, "JPG", 95));
        std::unique_ptr<QProcess> program = Start({QStringLiteral("--copy"), noisy});
        std::unique_ptr<QProcess> stuck;
        auto ends = qScopeGuard([&] { EndAll({program.get(), stuck.get()}); });
        QVERIFY(WaitFor([&] { return Steps("offered") == 1; }));

        // head takes the first byte and leaves; the shell keeps the pipe
        // open without reading.
        const QString marker = Folder("logs") + QStringLiteral("/stuck");
        stuck = std::make_unique<QProcess>();
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), gServer->Display());
        stuck->setProcessEnvironment(env);
        stuck->start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("'%1' -selection clipboard -t image/jpeg -o | { head -c 1 > "
                                                           "'%2'; exec sleep 25; }")
                                                .arg(xclip_, marker)});
        QVERIFY(WaitFor([&] { return QFileInfo(marker).size() == 1; }, 10000));

        QCOMPARE(PastedFiles(), Copies());
        const QString second = Picture(200, 150);
        std::unique_ptr<QProcess> handOff = Start({QStringLiteral("--copy"), second});
        QVERIFY(handOff->waitForFinished(20000));
        QCOMPARE(handOff->exitCode(), 0);
        QVERIFY(WaitFor([&] { return Steps("offered") == 2; }));
        QCOMPARE(PastedFiles().size(), 1);
        QVERIFY(PastedFiles().front().contains(QStringLiteral("Foto")));

        kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY2(Ended(*program, 10000), "one termination request did not end the program");
        QCOMPARE(program->exitCode(), 0);
        QVERIFY2(stuck->state() == QProcess::Running, "the stuck reader was not stuck");
    }

    // One termination request ends the program in every state: with its
    // window, and without it while it keeps copies on the clipboard.
    void terminationRequestEndsTheProgram_data() {
        QTest::addColumn<bool>("windowClosed");
        QTest::newRow("window shown") << false;
        QTest::newRow("keeping the copies") << true;
    }
    void terminationRequestEndsTheProgram() {
        QFETCH(bool, windowClosed);
        SaveOptions(pm::saCopy, windowClosed ? pm::aaClose : pm::aaStay);
        std::unique_ptr<QProcess> program = Start({QStringLiteral("--copy"), Picture(300, 200)});
        auto ends = qScopeGuard([&] { EndAll({program.get()}); });
        QVERIFY(WaitFor([&] { return Steps(windowClosed ? "keeping" : "offered") == 1; }));
        kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY2(Ended(*program, 10000), "one termination request did not end the program");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }

    // The automatic mail through xdg-email: the copies as attachments with
    // the subject "Bilder"; when no mail tool exists (exit 3) or xdg-email
    // fails, also after its first seconds, the batch folder is shown instead.
    // After = close makes the outcome visible from outside: a handed-over
    // mail closes the window, a failed one leaves it open.
    void automaticMail_data() {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("folderShown");
        QTest::newRow("handed over") << 0 << false;
        QTest::newRow("no mail tool") << 3 << true;
        QTest::newRow("xdg-email failed") << 4 << true;
    }
    void automaticMail() {
        QFETCH(int, exitCode);
        QFETCH(bool, folderShown);
        SaveOptions(pm::saMail, pm::aaClose);
        QProcessEnvironment env = Environment();
        env.insert(QStringLiteral("PM_TEST_EXIT"), QString::number(exitCode));
        std::unique_ptr<QProcess> program = Start({Picture(300, 200), Picture(200, 300)}, env);
        auto ends = qScopeGuard([&] { EndAll({program.get()}); });
        const QString mailLog = Folder("logs") + QStringLiteral("/xdg-email");
        const QString folderLog = Folder("logs") + QStringLiteral("/xdg-open");
        // The stand-in's shell makes its log before it writes to it.
        QVERIFY(WaitFor([&] { return !Recorded(mailLog).isEmpty(); }));
        const QStringList copies = Copies();
        QCOMPARE(copies.size(), 2);
        QCOMPARE(Recorded(mailLog), (QStringList{QStringLiteral("--subject"), QStringLiteral("Bilder"),
                                                 QStringLiteral("--attach"), copies[0], QStringLiteral("--attach"),
                                                 copies[1]}));
        if (folderShown) {
            QVERIFY(WaitFor([&] { return !Recorded(folderLog).isEmpty(); }, 10000));
            QCOMPARE(Recorded(folderLog), QStringList{QFileInfo(copies[0]).absolutePath()});
            QVERIFY(x_->Shown(kTitle));
            End(*program);
        } else {
            QVERIFY2(Ended(*program, 20000), "the window did not close after the mail");
            QCOMPARE(program->exitCode(), 0);
            QVERIFY(!QFileInfo::exists(folderLog));
        }
    }

    void cleanupTestCase() { x_.reset(); }
};

int main(int argc, char** argv) { return RunOnPrivateDesktop<ClipboardEndToEndTest>(argc, argv); }

#include "ClipboardEndToEnd.moc"
