// The clipboard hand-off on real Wayland compositors, Weston and GNOME's
// Mutter, each nested in a private Xvfb. wl-clipboard's wl-copy and wl-paste,
// separate processes, are the other programs on the clipboard.
//
// Run without arguments, this executable runs itself once per compositor.
// Each run connects its own application to its compositor: the main window
// is created in this process where a case reads its status line, and the
// real program is started where a case needs the process's end.
#include "ClipboardReaders.h"
#include "WaylandRig.h"
#include "XServer.h"

#include "app/PhotoMinify.h"
#include "app/Resize.Main.h"
#include "options/Resize.Options.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Clipboard.Wayland.h"

#include <QApplication>
#include <QColor>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include "support/Missing.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <string>
#include <vector>

// This program is a Wayland client too (the window cases run in it); see
// LSAN_OPTIONS below for why its leak report at exit is switched off.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

TNestedCompositor* gRig = nullptr;
std::string gUnready;
TCompositor gKind = ckWeston;
const char* gSelf = nullptr;

QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kCopied = "Kopiert. Jetzt mit Strg+V einfügen.";
const char* const kIdle = "Dateien auswählen oder hier ablegen.";
const char* const kBusy = "Zwischenablage belegt. Bitte erneut kopieren.";
const char* const kChanged = "Zwischenablage geändert. Zum Übernehmen „Kopieren“ anklicken.";

} // namespace

class WaylandClipboardTest : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<QProcess>> owners_;
    int serial_ = 0;

    QString Folder(const char* name) const { return gRig->Folder(name); }

    // What every child gets: this compositor, this bus, the rig's folders.
    QProcessEnvironment Session() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        // In sanitizer builds: Qt's Wayland plugin leaves objects of its
        // connection for the process's end, and a leak report would turn the
        // program's exit status, which these cases check, into 1. Memory
        // errors are still caught; the rest of the suite checks for leaks.
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("PM_TEST_CLIPBOARD_EVENTS"), Folder("events"));
        // The GTK reader: on this compositor, without a session bus of its own.
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        return env;
    }

    std::unique_ptr<QProcess> Run(const QString& program, const QStringList& args) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(Session());
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(program, args);
        return process;
    }

    // What another program pastes; empty when the clipboard offers no such
    // type. The event loop runs meanwhile: the content may be this process's.
    QByteArray Paste(const QString& type) const {
        std::unique_ptr<QProcess> paste = Run(QStringLiteral("wl-paste"), {QStringLiteral("-n"), QStringLiteral("-t"), type});
        if (!WaitFor([&] { return paste->state() == QProcess::NotRunning; }, 10000)) {
            paste->kill();
            paste->waitForFinished(1000);
            return {};
        }
        return paste->exitCode() == 0 ? paste->readAllStandardOutput() : QByteArray();
    }

    QStringList PastedFiles() const {
        QStringList files;
        for (const QByteArray& line : Paste(QStringLiteral("text/uri-list")).split('\n')) {
            const QByteArray url = line.trimmed();
            if (!url.isEmpty() && !url.startsWith('#')) files << QUrl::fromEncoded(url).toLocalFile();
        }
        return files;
    }

    QStringList ListedTypes() const {
        std::unique_ptr<QProcess> list = Run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
        if (!WaitFor([&] { return list->state() == QProcess::NotRunning; }, 10000)) return {};
        QStringList types = QString::fromUtf8(list->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        types.sort();
        return types;
    }

    int Steps(const char* step) const { return ClipboardSteps(Folder("events"), step); }

    // A reader of ClipboardReaders.h pastes and closes; its JSON result.
    QJsonObject ReaderPastes(bool gtk, const QStringList& types) const {
        std::unique_ptr<QProcess> reader =
            gtk ? Run(QString::fromLatin1(kSystemPython), GtkReaderCommand(types))
                : Run(QString::fromLocal8Bit(gSelf), QStringList{QString::fromLatin1(kQtReaderArgument)} + types);
        if (!WaitFor([&] { return reader->state() == QProcess::NotRunning; }, 30000)) {
            reader->kill();
            reader->waitForFinished(5000);
            return {};
        }
        const QJsonObject result = QJsonDocument::fromJson(reader->readAllStandardOutput()).object();
        if (result.isEmpty())
            qWarning("reader ended with %d: %s", reader->exitCode(), reader->readAllStandardError().constData());
        return result;
    }

    // A picture whose copy is larger than pipes hold (about 2 MB).
    QString NoisyPicture() {
        const QString path = Folder("in") + QStringLiteral("/Rauschen %1.jpg").arg(++serial_);
        if (!Noise(1800, 1350, uint32_t(serial_)).save(path, "JPG", 95)) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Another program takes the clipboard with a text. wl-copy claims it
    // from a surface of its own once that has the keyboard. wl-paste needs
    // the keyboard too, so a paste started before the claim is through
    // takes the focus away and Mutter cancels the claim (wl-copy then ends);
    // a compositor still busy with the window that just went may do the
    // same or give the surface no focus. Each new try waits longer before
    // the first paste, which matters on a loaded machine.
    void Own(const QByteArray& text, const QString& type = QStringLiteral("text/plain")) {
        QString why;
        for (int attempt = 0; attempt < 8; ++attempt) {
            QStringList args{QStringLiteral("--foreground"), QString::fromUtf8(text)};
            if (type != QLatin1String("text/plain")) args = QStringList{QStringLiteral("--type"), type} + args;
            std::unique_ptr<QProcess> copy = Run(QStringLiteral("wl-copy"), args);
            QVERIFY(copy->waitForStarted(5000));
            QProcess* owner = copy.get();
            owners_.push_back(std::move(copy));
            WaitFor([&] { return owner->state() == QProcess::NotRunning; }, 300 + 400 * attempt);
            if (owner->state() != QProcess::NotRunning &&
                WaitFor([&] { return owner->state() == QProcess::NotRunning || Paste(type) == text; }, 4000) &&
                owner->state() != QProcess::NotRunning)
                return;
            owner->kill();
            owner->waitForFinished(5000);
            why = QString::fromLocal8Bit(owner->readAllStandardError()).trimmed();
            QTest::qWait(300);
        }
        QFAIL(qPrintable(QStringLiteral("wl-copy could not take the clipboard with %1 (%2)")
                             .arg(QString::fromUtf8(text), why.isEmpty() ? QStringLiteral("no message") : why)));
    }

    // Both compositors keep a copy of what a program that went had on the
    // clipboard, so only a fresh one has an empty clipboard.
    void ExpectEmpty() {
        QVERIFY2(Paste(QStringLiteral("text/plain")).isEmpty() && PastedFiles().isEmpty(),
                 "the clipboard is empty only on a fresh compositor: run this case first");
    }

    // The copy of a picture in the batch folders, or empty.
    QString CopyOf(const QString& picture) const {
        QDirIterator it(Folder("cache"), {QFileInfo(picture).completeBaseName() + QStringLiteral(".*")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    QString Picture() {
        const QString path = Folder("in") + QStringLiteral("/Foto %1.jpg").arg(++serial_);
        QImage picture(480, 360, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(serial_ * 47 % 360, 150, 200));
        if (!picture.save(path, "JPG", 90)) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    static void SaveOptions(pm::TAfterAction after) {
        pm::TOptions options;
        options.Defaults();
        options.AutoUpdate = false;
        options.Action = pm::saCopy;
        options.After = after;
        options.Save();
    }

    static bool Settled(const pm::TPhotoMinify9Form& window) {
        const QString status = window.StatusText();
        return !window.Sharing() && !window.Batch() &&
               (status == Utf8(kCopied) || status == Utf8(kBusy) || status == Utf8(kChanged));
    }

    static bool HasFocus(const QWidget& window) {
        return QGuiApplication::focusWindow() != nullptr && QGuiApplication::focusWindow() == window.windowHandle();
    }

    static std::vector<std::filesystem::path> Paths(const QStringList& files) {
        std::vector<std::filesystem::path> paths;
        for (const QString& file : files) paths.emplace_back(file.toStdString());
        return paths;
    }

private slots:
    void initTestCase() {
        if (!gUnready.empty()) QSKIP(gUnready.c_str());
        QVERIFY(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
        for (const char* tool : {"wl-copy", "wl-paste"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) QSKIP("wl-clipboard is not installed");
        for (const char* name : {"config", "cache", "data", "state", "in"}) QVERIFY(QDir().mkpath(Folder(name)));
        qputenv("HOME", Folder("").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", Folder("config").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", Folder("cache").toLocal8Bit());
        qputenv("XDG_DATA_HOME", Folder("data").toLocal8Bit());
        qputenv("XDG_STATE_HOME", Folder("state").toLocal8Bit());
    }

    void init() { QFile::remove(Folder("events")); }

    void cleanup() {
        pm::SetCommandLine({});
        for (const auto& owner : owners_) {
            owner->kill();
            owner->waitForFinished(5000);
        }
        owners_.clear();
    }

    // The file manager's verb on a first start: the window comes up, makes
    // the copy and puts it on the clipboard, whether the clipboard was empty
    // or another program had just filled it. The selection the compositor
    // announces again when the window gets the focus is no change.
    void contextMenuStart_data() {
        QTest::addColumn<bool>("filled");
        QTest::newRow("empty clipboard") << false;
        QTest::newRow("filled by wl-copy") << true;
    }
    void contextMenuStart() {
        QFETCH(bool, filled);
        SaveOptions(pm::aaStay);
        if (filled)
            Own("vorher");
        else
            ExpectEmpty();
        if (QTest::currentTestFailed()) return;
        pm::SetCommandLine({"--copy", Picture().toStdString()});
        pm::TPhotoMinify9Form window;
        window.show();
        QVERIFY(WaitFor([&] { return Settled(window); }, 30000));
        QCOMPARE(window.StatusText(), Utf8(kCopied));
        QCOMPARE(window.Files().size(), size_t(1));
        QCOMPARE(Paths(PastedFiles()), window.Files());
        QVERIFY(pm::ClipboardHoldsOurCopies());

        // Another program takes the clipboard: "copied" is no longer true.
        Own("danach");
        if (QTest::currentTestFailed()) return;
        QVERIFY(WaitFor([&] { return window.StatusText() == Utf8(kIdle); }, 10000));
    }

    // Another window has the keyboard when the batch ends: the compositor
    // would refuse the claim, so after its short wait the window says the
    // clipboard is busy, and the other program's content stays. The copy
    // button then works once the window has the focus again.
    void refusedRequestShowsBusy() {
        SaveOptions(pm::aaStay);
        Own("vorher");
        if (QTest::currentTestFailed()) return;
        pm::TPhotoMinify9Form window;
        window.show();
        QVERIFY(WaitFor([&] { return HasFocus(window); }));

        std::unique_ptr<QProcess> other = Run(QString::fromLocal8Bit(gSelf), {QStringLiteral("--hold-focus")});
        auto ends = qScopeGuard([&] {
            other->kill();
            other->waitForFinished(5000);
        });
        QVERIFY(WaitFor([&] { return !HasFocus(window); }));
        window.AddHandOff({Picture().toStdString()}, true);
        QVERIFY(WaitFor([&] { return Settled(window); }, 30000));
        QCOMPARE(window.StatusText(), Utf8(kBusy));
        QCOMPARE(Paste(QStringLiteral("text/plain")), QByteArray("vorher"));
        QVERIFY(!pm::ClipboardHoldsOurCopies());

        other->kill();
        other->waitForFinished(5000);
        window.activateWindow();
        QVERIFY(WaitFor([&] { return HasFocus(window); }));
        window.ActionClick(pm::saCopy);
        QCOMPARE(window.StatusText(), Utf8(kCopied));
        QCOMPARE(Paths(PastedFiles()), window.Files());
    }

    // A selection another program makes after the images were queued is a
    // change, also when it reaches the window only with the focus coming
    // back: the automatic copy leaves it alone. A start that brings its
    // files goes at once, so the images come in two hand-offs, as from a
    // stream: the second pushes the start back by the window's pause, and
    // the window's clock is held so that the batch starts only after the
    // other program's copy. With one hand-off the batch raced wl-copy.
    void changeAfterQueueingIsKept() {
        SaveOptions(pm::aaStay);
        uint64_t now = 1000;
        pm::TMainWindowHooks hooks = pm::DesktopHooks();
        hooks.Now = [&now] { return now; };
        pm::TPhotoMinify9Form window(hooks);
        window.show();
        QVERIFY(WaitFor([&] { return HasFocus(window); }));
        window.AddHandOff({Picture().toStdString()}, true);
        window.AddHandOff({Picture().toStdString()}, true);
        QVERIFY(!window.Batch());
        Own("mitten");
        if (QTest::currentTestFailed()) return;
        // wl-copy and wl-paste had the keyboard; the window must have it
        // back, and the compositor's announcement of the text with it,
        // before the batch starts. Otherwise a loaded compositor decides the
        // outcome: the product's short wait for the focus ends first and the
        // window rightly says the clipboard is busy.
        window.activateWindow();
        QVERIFY2(WaitFor([&] {
                     const QMimeData* offered = pm::clipboard::wayland::Foreign();
                     return HasFocus(window) && offered != nullptr && offered->formats().contains("text/plain") &&
                            !offered->formats().contains("text/uri-list");
                 }, 30000),
                 "the window got neither the focus back nor the other program's text");
        now += pm::kHandOffDelayMs;
        QVERIFY2(WaitFor([&] { return Settled(window); }, 30000),
                 qPrintable(QStringLiteral("never settled: %1 sharing %2 batch %3").arg(window.StatusText()).arg(window.Sharing()).arg(window.Batch() != nullptr)));
        QCOMPARE(window.StatusText(), Utf8(kChanged));
        QCOMPARE(Paste(QStringLiteral("text/plain")), QByteArray("mitten"));
    }

    // A Qt and a GTK 4 program (data devices of version 3) paste the
    // copies, as a picture, inline and through their toolkit's image read,
    // and close; every format stays on the clipboard after each of them.
    void versionThreeReadersKeepEveryFormat() {
        if (!QFileInfo::exists(QString::fromLatin1(kSystemPython))) PM_MISSING("/usr/bin/python3 (python3-gi, gir1.2-gtk-4.0)");
        QWidget window;
        window.resize(320, 200);
        window.show();
        window.activateWindow();
        QVERIFY(WaitFor([&] { return HasFocus(window); }));
        const QStringList copies{Picture(), Picture()};
        pm::WriteFilesToClipboard(Paths(copies));
        const QStringList all = ListedTypes();
        for (const char* type : {"text/uri-list", "x-special/gnome-copied-files", "image/jpeg", "text/html"})
            QVERIFY2(all.contains(type), type);
        QVERIFY(!all.contains("image/png"));

        QFile first(copies.front());
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QString sha = Sha256(first.readAll());
        for (const bool gtk : {false, true}) {
            const QJsonObject result = ReaderPastes(gtk, {"image/jpeg", "text/html", "texture"});
            QVERIFY2(!result.isEmpty(), gtk ? "GTK reader" : "Qt reader");
            QCOMPARE(result["reads"]["image/jpeg"]["sha256"].toString(), sha);
            QVERIFY(result["reads"]["text/html"]["bytes"].toInt() > 0);
            QCOMPARE(result["texture"].toArray(), (QJsonArray{480, 360}));
            QCOMPARE(ListedTypes(), all);
        }
        QCOMPARE(PastedFiles(), copies);
    }

    // A paste takes the files another program copied.
    void pasteTakesAnotherProgramsFiles() {
        pm::WatchClipboard();
        const QString picture = Picture();
        Own(QUrl::fromLocalFile(picture).toEncoded() + "\r\n", QStringLiteral("text/uri-list"));
        if (QTest::currentTestFailed()) return;
        QWidget window;
        window.resize(320, 200);
        window.show();
        window.activateWindow();
        QVERIFY(WaitFor([&] {
            const QMimeData* offered = pm::clipboard::wayland::Foreign();
            return HasFocus(window) && offered != nullptr && offered->formats().contains("text/uri-list");
        }));
        const std::vector<pm::TSourceImage> sources = pm::ReadClipboardSources();
        QCOMPARE(sources.size(), size_t(1));
        QCOMPARE(QString::fromStdString(sources.front().Path.string()), picture);
    }

    // Another program owns the clipboard but never sends its file list:
    // the paste gives up after its pause, and (but on Weston) the window's
    // events go on meanwhile.
    void silentOwnerHoldsUpNothing() {
        std::unique_ptr<QProcess> owner = Run(QString::fromLocal8Bit(gSelf), {QStringLiteral("--silent-owner")});
        auto ends = qScopeGuard([&] {
            owner->kill();
            owner->waitForFinished(5000);
        });
        QVERIFY(WaitFor([&] { return owner->canReadLine() || owner->state() == QProcess::NotRunning; }));
        QCOMPARE(owner->readLine(), QByteArray("owned\n"));
        pm::WatchClipboard();
        QWidget window;
        window.resize(320, 200);
        window.show();
        window.activateWindow();
        // The offered types are known without reading them.
        QVERIFY(WaitFor([&] {
            const QMimeData* offered = pm::clipboard::wayland::Foreign();
            return HasFocus(window) && offered != nullptr && offered->formats().contains("text/uri-list");
        }));

        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        QString error;
        try {
            pm::ReadClipboardSources();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, Utf8("Bitte ein Bild oder Bilddateien in die Zwischenablage kopieren."));
        // Weston 10 answers only the toolkit's offer of a selection, so its
        // reading, which waits, takes over there: the paste still ends.
        if (gKind != ckWeston) QVERIFY(ticks > 0);
        // The owner is still stuck in its answer.
        QVERIFY(owner->state() == QProcess::Running);
        QVERIFY(!owner->canReadLine());
    }

    // A reader stops in the middle of a large picture: another paste, a
    // second start from the file manager and one termination request are
    // served all the same, while that reader still hangs.
    void stuckReaderHoldsUpNobody() {
        SaveOptions(pm::aaStay);
        const QString first = NoisyPicture();
        std::unique_ptr<QProcess> program =
            Run(QStringLiteral(PM_BUILD_DIR "/photominify"), {QStringLiteral("--copy"), first});
        auto ends = qScopeGuard([&] {
            program->kill();
            program->waitForFinished(5000);
        });
        QVERIFY(WaitFor([&] { return Steps("offered") == 1; }, 30000));
        const QString copy = CopyOf(first);
        QVERIFY(QFileInfo(copy).size() > 1 << 20);

        // head takes the first byte and leaves; the shell keeps the pipe
        // open without reading.
        const QString marker = Folder("stuck");
        std::unique_ptr<QProcess> stuck = Run(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("wl-paste -n -t image/jpeg | { head -c 1 > '%1'; exec sleep 25; }").arg(marker)});
        auto unstuck = qScopeGuard([&] {
            stuck->kill();
            stuck->waitForFinished(5000);
        });
        QVERIFY(WaitFor([&] { return QFileInfo(marker).size() == 1; }, 10000));

        QCOMPARE(PastedFiles(), QStringList{copy});
        const QString second = Picture();
        std::unique_ptr<QProcess> handOff =
            Run(QStringLiteral(PM_BUILD_DIR "/photominify"), {QStringLiteral("--copy"), second});
        QVERIFY(handOff->waitForFinished(20000));
        QCOMPARE(handOff->exitCode(), 0);
        QVERIFY(WaitFor([&] { return Steps("offered") == 2; }, 30000));
        QCOMPARE(PastedFiles(), QStringList{CopyOf(second)});
        QVERIFY2(stuck->state() == QProcess::Running, "the stuck reader was not stuck");

        kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY(WaitFor([&] { return program->state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY2(stuck->state() == QProcess::Running, "the stuck reader was not stuck");
    }

    // The real program, started by the file manager's verb just after
    // another program filled the clipboard, closing itself after the
    // automatic copy: the copy stays pasteable without a window, and the
    // process ends once another program takes the clipboard, or at one
    // termination request.
    void copiesOutliveTheWindow_data() {
        QTest::addColumn<bool>("terminated");
        QTest::newRow("taken by another program") << false;
        QTest::newRow("termination request") << true;
    }
    void copiesOutliveTheWindow() {
        QFETCH(bool, terminated);
        SaveOptions(pm::aaClose);
        Own("vorher");
        if (QTest::currentTestFailed()) return;
        const QString picture = Picture();
        std::unique_ptr<QProcess> program =
            Run(QStringLiteral(PM_BUILD_DIR "/photominify"), {QStringLiteral("--copy"), picture});
        auto ends = qScopeGuard([&] {
            program->kill();
            program->waitForFinished(5000);
        });
        // No wl-paste before the claim: each run takes the keyboard for a
        // moment, which the program needs for it.
        QVERIFY(WaitFor([&] { return Steps("keeping") == 1; }, 30000));
        QVERIFY(program->state() != QProcess::NotRunning);
        QCOMPARE(PastedFiles(), QStringList{CopyOf(picture)});

        if (terminated) {
            kill(static_cast<pid_t>(program->processId()), SIGTERM);
        } else {
            Own("danach");
            if (QTest::currentTestFailed()) return;
        }
        QVERIFY2(WaitFor([&] { return program->state() == QProcess::NotRunning; }, 10000),
                 "the process stayed after losing the clipboard");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }
};

namespace {

// A window of another program that keeps the keyboard until it is killed.
int HoldFocus(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("other"));
    window.resize(320, 200);
    window.show();
    window.activateWindow();
    return QApplication::exec();
}

// Content whose owner never answers a paste: it is stuck in making the
// data, on its user-interface thread. Weston reads a new selection's file
// list at once to keep it; that first request, made before the claim is
// through, is answered.
class TSilentContent : public QMimeData {
public:
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }
    mutable bool Claimed = false;

protected:
    QVariant retrieveData(const QString&, QMetaType) const override {
        if (Claimed) {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::fputs("answered\n", stdout);
            std::fflush(stdout);
        }
        return QByteArray("file:///nirgends.jpg\r\n");
    }
};

// Another program that takes the clipboard with TSilentContent and hides
// its window, so that the clipboard stays its own while others get the
// keyboard.
int SilentOwner(int argc, char** argv) {
    QApplication app(argc, argv);
    pm::WatchClipboard(); // before the window, whose focus it must see
    QWidget window;
    window.setWindowTitle(QStringLiteral("silent"));
    window.resize(320, 200);
    window.show();
    window.activateWindow();
    auto content = std::make_unique<TSilentContent>();
    TSilentContent* silent = content.get();
    if (!pm::WaitForClipboardFocus() || !pm::clipboard::wayland::Offer(std::move(content))) return 3;
    silent->Claimed = true;
    window.hide();
    std::fputs("owned\n", stdout);
    std::fflush(stdout);
    return QApplication::exec();
}

int RunOn(TCompositor kind, int argc, char** argv) {
    gKind = kind;
    TNestedCompositor rig;
    gRig = &rig;
    gUnready = rig.Start(kind);
    if (gUnready.empty())
        rig.Enter();
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WaylandClipboardTest test;
    const int result = QTest::qExec(&test, argc, argv);
    gRig = nullptr;
    return result;
}

// One run per compositor, each in a process of its own.
int RunBoth(int argc, char** argv) {
    int failed = 0;
    for (const char* name : {"weston", "mutter"}) {
        std::vector<std::string> args{argv[0], "--compositor", name};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> argp;
        for (std::string& arg : args) argp.push_back(arg.data());
        argp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argp.data(), environ) != 0) return 1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    gSelf = argv[0];
    if (argc >= 2 && std::string(argv[1]) == "--hold-focus") return HoldFocus(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == kQtReaderArgument) return RunQtClipboardReader(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--silent-owner") return SilentOwner(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--compositor") {
        const TCompositor kind = std::string(argv[2]) == "mutter" ? ckMutter : ckWeston;
        std::vector<char*> rest{argv[0]};
        for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
        int count = static_cast<int>(rest.size());
        rest.push_back(nullptr);
        return RunOn(kind, count, rest.data());
    }
    return RunBoth(argc, argv);
}

#include "WaylandClipboard.moc"
