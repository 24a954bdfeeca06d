// The main window's hand-off actions and clean-up, driven offscreen with a
// hand-worked clock and manual ticks. The clipboard is the real one (offscreen
// it lives inside this process), the clean-up runs over real batch folders in
// a temporary cache folder; the mail program, the folder opening, the Yes/No
// question, the settings dialog, the browser and the update host are the
// test's.
#include "WindowRig.h"

#include "app/Resize.Main.h"
#include "gui/Resize.Mnemonics.h"
#include "app/Resize.Tolvane.h"
#include "base/Error.h"
#include "options/Resize.Folders.h"
#include "settings/Resize.ServicesLink.h"
#include "storage/Resize.Storage.h"
#include "update/Tolvane.Update.Schedule.h"
#include "windows/Resize.Clipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using namespace pm;

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kCopied = "Kopiert. Jetzt mit Strg+V einfügen.";
const char* const kChanged = "Zwischenablage geändert. Zum Übernehmen „Kopieren“ anklicken.";

enum TMailAnswer { maHandedOver, maCancelled, maNoProgram, maHeld };

// Counts the checks it is asked to start and starts none.
class TCountingUpdateHost : public TUpdateCheckHost {
public:
    int Started = 0;
    void RunInBackground(std::function<void()>) override { ++Started; }
    void QueueOnUiThread(std::function<void()>) override {}
    void ShowMessage(TUpdateMessageKind, const std::string&, const std::string&) override {}
    bool ShowUpdateDialog(TTolvaneUpdater&, const TUpdateInfo&, bool&) override { return false; }
    bool OpenUrl(const std::string&) override { return false; }
    void Terminate() override {}
};

struct TRig : TWindowRig {
    uint64_t Clock = 5000000;
    QStringList Warnings;
    QStringList Hints;
    QStringList Questions;
    bool Answer = false;
    std::vector<fs::path> OpenedFolders;
    std::optional<std::string> FolderError;
    TMailAnswer Mail = maHandedOver;
    std::vector<std::vector<fs::path>> Mails;
    THandOffReply HeldMail; // maHeld: the answer, for the test to give
    std::function<void()> DuringMail = [] {};
    std::optional<std::string> CleanupError;
    std::vector<std::string> Links;
    std::function<bool(TOptions&, TServicesLink&)> OnSettings = [](TOptions&, TServicesLink&) { return false; };
    TCountingUpdateHost UpdateHost;

    // A build with all three addresses; without them the links are hidden.
    TRig() {
        SetServiceAddresses({"https://www.example.org/photominify/", "https://example.org/spenden",
                             "https://updates.example.org/updateinfo/photominify-debian-amd64.info"});
    }
    ~TRig() { Window.reset(); }
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    TMainWindowHooks Hooks() {
        TMainWindowHooks hooks = DesktopHooks();
        hooks.Now = [this] { return Clock; };
        hooks.Warning = [this](QWidget*, const QString& text) { Warnings.push_back(text); };
        hooks.Hint = [this](QWidget*, const QString& text) { Hints.push_back(text); };
        hooks.OpenFiles = [](QWidget*, const QList<platform::TChooserFilter>&) { return std::vector<fs::path>{}; };
        hooks.OpenFolder = [this](const fs::path& folder, QObject*, const THandOffReply& reply) {
            if (FolderError) throw Error(*FolderError);
            OpenedFolders.push_back(folder);
            reply({});
        };
        hooks.DragFilesOut = [](QObject*, const std::vector<fs::path>&, const QImage&) {};
        hooks.SendMail = [this](QWidget*, const std::vector<fs::path>& files, const THandOffReply& reply) {
            Mails.push_back(files);
            DuringMail();
            if (Mail == maNoProgram) throw Error("Simple MAPI ist nicht verfügbar.");
            if (Mail == maHeld) {
                HeldMail = reply;
                return;
            }
            reply({Mail == maHandedOver ? THandOffReport::hoDone : THandOffReport::hoCancelled, {}, false});
        };
        hooks.Cleanup = [this](int32_t days, const std::vector<fs::path>* guarded) {
            if (CleanupError) throw Error(*CleanupError);
            return CleanupOutsideClipboard(days, guarded);
        };
        hooks.Confirm = [this](QWidget*, const QString& question) {
            Questions.push_back(question);
            return Answer;
        };
        hooks.EditOptions = [this](QWidget*, TOptions& options, TServicesLink& services) {
            return OnSettings(options, services);
        };
        hooks.UpdateHost = &UpdateHost;
        hooks.OpenLink = [this](const std::string& address) {
            Links.push_back(address);
            return true;
        };
        return hooks;
    }

    TPhotoMinify9Form& Open(TShareAction action, TAfterAction after = aaStay, bool autoUpdate = false) {
        TOptions options;
        options.Defaults();
        options.Action = action;
        options.After = after;
        options.Days = 1;
        options.AutoUpdate = autoUpdate;
        return Show(options, Hooks());
    }

    // Queues the files with the given action and runs them as one batch.
    bool Batch(const std::vector<fs::path>& files, TShareAction action) {
        Window->AddFiles(files, action, false);
        Tick();
        return Window->Batch() != nullptr && RunBatch();
    }
};

// The clipboard's URL list.
std::vector<fs::path> ClipboardFiles() {
    std::vector<fs::path> files;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
        for (const QUrl& url : data->urls()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

// A clipboard whose owner offers a file list and delivers nothing.
void MakeClipboardUnreadable() {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), QByteArray());
    QGuiApplication::clipboard()->setMimeData(data);
}

bool AllExist(const std::vector<fs::path>& files) {
    for (const fs::path& file : files)
        if (!fs::exists(file)) return false;
    return !files.empty();
}

} // namespace

class ActionsTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    fs::path images_;
    int serial_ = 0;

    fs::path Image(const std::string& stem, int w = 80, int h = 60) {
        const fs::path path = images_ / (stem + std::to_string(++serial_) + ".png");
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(serial_ * 37 % 360, 200, 200));
        if (!image.save(QString::fromStdString(path.string()))) qFatal("cannot write %s", path.c_str());
        return path;
    }

    std::vector<fs::path> Images(const std::string& stem, int count) {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) files.push_back(Image(stem));
        return files;
    }

    // Makes the batch folder of the copy look written two days ago.
    static void Age(const fs::path& copy) {
        const fs::path marker = copy.parent_path() / kMarkerName;
        fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, home_.filePath(QString::fromLatin1(name)).toUtf8());
        images_ = fs::path(home_.filePath(QStringLiteral("images")).toStdString());
        fs::create_directories(images_);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() {
        fs::remove_all(CacheFolder());
        QGuiApplication::clipboard()->clear();
    }

    // The user copied a text while the batch ran: the automatic copy keeps
    // its hands off, the window neither closes nor minimises, and the button
    // still places the copies.
    void clipboardChangedDuringBatch() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy, aaClose);
        window.AddFiles(Images("guard", 2), saCopy, false);
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        QGuiApplication::clipboard()->setText(QStringLiteral("Notiz"));
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(2));
        QCOMPARE(window.StatusText(), Utf8(kChanged));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Notiz"));
        QTest::qWait(20);
        QVERIFY(window.isVisible());

        rig.Child<QPushButton>("btnCopy")->click();
        QCOMPARE(window.StatusText(), Utf8(kCopied));
        QCOMPARE(ClipboardFiles(), window.Files());
        QTest::qWait(20);
        QVERIFY(window.isVisible()); // a manual action never closes
    }

    // Sources queued while a copy batch ran: that batch's own automatic copy
    // changed the clipboard after they were queued, so theirs is skipped.
    // The first one stays (not minimised) because more work is pending, and
    // it activates the window before it copies.
    void queuedDuringCopyBatch() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy, aaMinimize);
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);

        window.AddFiles(Images("early", 2), saCopy, false);
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        window.AddFiles({Image("late")}, saCopy, false);
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.StatusText(), Utf8(kCopied));
        const std::vector<fs::path> first = window.Files();
        QCOMPARE(first.size(), size_t(2));
        QCOMPARE(ClipboardFiles(), first);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&window));
        QVERIFY(!window.isMinimized());

        rig.Tick();
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(1));
        QCOMPARE(window.StatusText(), Utf8(kChanged));
        QCOMPARE(ClipboardFiles(), first);
        QVERIFY(!window.isMinimized());
    }

    // What the automatic action does, says and leads to afterwards.
    void automaticAction_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("mail");
        QTest::addColumn<bool>("folderFails");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("folders"); // folders opened
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("closed");
        const QString folderError = Utf8("Ordner kann nicht geöffnet werden: /weg");
        QTest::newRow("copy, minimise") << int(saCopy) << int(aaMinimize) << 0 << false << Utf8(kCopied) << 0
                                        << true << false;
        QTest::newRow("folder, close") << int(saFolder) << int(aaClose) << 0 << false
                                       << Utf8("Ordner mit den Kopien geöffnet.") << 1 << false << true;
        QTest::newRow("folder fails, close") << int(saFolder) << int(aaClose) << 0 << true << folderError << 0
                                             << false << false;
        QTest::newRow("mail handed over, minimise")
            << int(saMail) << int(aaMinimize) << int(maHandedOver) << false
            << Utf8("Bilder an das E-Mail-Programm übergeben.") << 0 << true << false;
        QTest::newRow("mail cancelled, minimise")
            << int(saMail) << int(aaMinimize) << int(maCancelled) << false
            << Utf8("E-Mail abgebrochen. Die Kopien sind weiterhin verfügbar.") << 0 << false << false;
        QTest::newRow("no mail program, close")
            << int(saMail) << int(aaClose) << int(maNoProgram) << false
            << Utf8("Simple MAPI ist nicht verfügbar. Ordner geöffnet.") << 1 << false << false;
        QTest::newRow("stay") << int(saFolder) << int(aaStay) << 0 << false
                              << Utf8("Ordner mit den Kopien geöffnet.") << 1 << false << false;
    }
    void automaticAction() {
        QFETCH(int, action);
        QFETCH(int, after);
        QFETCH(int, mail);
        QFETCH(bool, folderFails);
        QFETCH(QString, status);
        QFETCH(int, folders);
        QFETCH(bool, minimised);
        QFETCH(bool, closed);
        TRig rig;
        rig.Mail = TMailAnswer(mail);
        if (folderFails) rig.FolderError = "Ordner kann nicht geöffnet werden: /weg";
        TPhotoMinify9Form& window = rig.Open(TShareAction(action), TAfterAction(after));
        // While the mail program has the copies, the window takes nothing
        // else on and refuses to close.
        rig.DuringMail = [&] {
            QVERIFY(window.Sharing());
            for (const char* name : {"btnCopy", "btnMail", "btnFolder", "btnOpen", "btnPaste", "btnClear",
                                     "btnSettings", "Profiles"})
                QVERIFY2(!rig.Child(name)->isEnabled(), name);
            QVERIFY(!window.close());
            QVERIFY(!window.Closing());
        };
        QVERIFY(rig.Batch(Images("auto", 2), TShareAction(action)));
        QCOMPARE(window.StatusText(), status);
        QCOMPARE(rig.OpenedFolders.size(), size_t(folders));
        if (folders > 0) QCOMPARE(rig.OpenedFolders.front(), window.Folder());
        QCOMPARE(rig.Mails.size(), size_t(action == saMail ? 1 : 0));
        if (action == saMail) QCOMPARE(rig.Mails.front(), window.Files());
        if (action == saCopy) QCOMPARE(ClipboardFiles(), window.Files());
        QVERIFY(!window.Sharing());
        QCOMPARE(window.isMinimized(), minimised);
        if (closed) {
            QTRY_VERIFY(!window.isVisible());
        } else {
            QTest::qWait(20);
            QVERIFY(window.isVisible());
        }
    }

    // After = close: the window stays while more sources wait, runs them,
    // and closes after their automatic action.
    void closeWaitsForPendingSources() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder, aaClose);
        window.AddFiles(Images("one", 2), saFolder, false);
        rig.Tick();
        window.AddFiles({Image("two")}, saFolder, false);
        QVERIFY(rig.RunBatch());
        QCOMPARE(rig.OpenedFolders.size(), size_t(1));
        QTest::qWait(20);
        QVERIFY(window.isVisible());
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        QVERIFY(rig.RunBatch());
        QCOMPARE(rig.OpenedFolders.size(), size_t(2));
        QTRY_VERIFY(!window.isVisible());
    }

    // Manual actions: a failed mail shows the error only, with no folder
    // instead; a successful one neither minimises nor closes.
    void manualActions() {
        TRig rig;
        rig.Mail = maCancelled;
        TPhotoMinify9Form& window = rig.Open(saMail, aaMinimize);
        QVERIFY(rig.Batch({Image("manual")}, saMail));
        rig.Mail = maNoProgram;
        rig.Child<QPushButton>("btnMail")->click();
        QCOMPARE(window.StatusText(), Utf8("Simple MAPI ist nicht verfügbar."));
        QVERIFY(rig.OpenedFolders.empty());
        QVERIFY(rig.Child("btnMail")->isEnabled());
        rig.Mail = maHandedOver;
        rig.Child<QPushButton>("btnMail")->click();
        QCOMPARE(window.StatusText(), Utf8("Bilder an das E-Mail-Programm übergeben."));
        rig.Child<QPushButton>("btnFolder")->click();
        QCOMPARE(rig.OpenedFolders, std::vector<fs::path>{window.Folder()});
        QCOMPARE(rig.Mails.size(), size_t(3));
        QVERIFY(!window.isMinimized());
    }

    // A mail program that has not answered yet: the window says so, is free
    // again and counts the mail as handed over; a late failure replaces the
    // text and, after an automatic mail, shows the folder instead.
    void lateAnswersOfTheMailProgram() {
        TRig rig;
        rig.Mail = maHeld;
        TPhotoMinify9Form& window = rig.Open(saMail, aaMinimize);
        QVERIFY(rig.Batch({Image("late")}, saMail));
        QVERIFY(window.Sharing());
        QVERIFY(!rig.Child("btnMail")->isEnabled());
        rig.HeldMail({THandOffReport::hoWaiting, {}, false});
        QCOMPARE(window.StatusText(), Utf8("E-Mail-Programm gestartet. Es hat sich noch nicht zurückgemeldet."));
        QVERIFY(!window.Sharing());
        QVERIFY(rig.Child("btnMail")->isEnabled());
        QVERIFY(window.isMinimized());
        QVERIFY(rig.OpenedFolders.empty());
        rig.HeldMail({THandOffReport::hoFailed, "E-Mail-Programm nicht verfügbar (xdg-email 4).", true});
        QCOMPARE(window.StatusText(), Utf8("E-Mail-Programm nicht verfügbar (xdg-email 4). Ordner geöffnet."));
        QCOMPARE(rig.OpenedFolders, std::vector<fs::path>{window.Folder()});
    }

    // While the window only waits for the mail program's answer, a close
    // request (the window manager's, a termination signal's) is granted.
    void closingWhileAnAnswerIsAwaited() {
        TRig rig;
        rig.Mail = maHeld;
        TPhotoMinify9Form& window = rig.Open(saMail);
        QVERIFY(rig.Batch({Image("close")}, saMail));
        QVERIFY(window.Sharing());
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        rig.HeldMail({THandOffReport::hoDone, {}, false});
        QVERIFY(!window.Sharing());
    }

    // "Aufräumen": No leaves everything; Yes removes the copies shown but not
    // those on the clipboard, and counts only what it removed; a clipboard
    // that cannot be read removes and forgets nothing.
    void cleanupCommand_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("no") << QStringLiteral("no");
        QTest::newRow("yes") << QStringLiteral("yes");
        QTest::newRow("clipboard unreadable") << QStringLiteral("busy");
    }
    void cleanupCommand() {
        QFETCH(QString, answer);
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        QVERIFY(rig.Batch({Image("onclip")}, saCopy));
        const std::vector<fs::path> onClipboard = window.Files();
        QCOMPARE(ClipboardFiles(), onClipboard);
        QVERIFY(rig.Batch(Images("shown", 2), saFolder));
        const std::vector<fs::path> shown = window.Files();
        const QString status = window.StatusText();
        auto* clear = rig.Child<QPushButton>("btnClear");
        QCOMPARE(WithoutMnemonic(clear->text()), QStringLiteral("Aufräumen"));

        rig.Answer = answer != QStringLiteral("no");
        if (answer == QStringLiteral("busy")) {
            MakeClipboardUnreadable();
            QString error;
            try {
                window.ClearClick();
            } catch (const Error& e) {
                error = QString::fromUtf8(e.what());
            }
            QCOMPARE(error, Utf8("Zwischenablage belegt. Bitte später aufräumen."));
        } else {
            clear->click();
        }
        QCOMPARE(rig.Questions, QStringList{Utf8("Alle unveränderten temporären Kopien entfernen?\r\n"
                                                 "Dateien in der Zwischenablage bleiben erhalten.")});
        QVERIFY(AllExist(onClipboard));
        if (answer == QStringLiteral("yes")) {
            for (const fs::path& file : shown) QVERIFY(!fs::exists(file));
            QCOMPARE(window.StatusText(), Utf8("2 temporäre Dateien entfernt."));
            QVERIFY(window.Files().empty());
            QVERIFY(window.Summary().isEmpty());
            QVERIFY(!rig.Child("btnCopy")->isEnabled());
            QCOMPARE(window.DropAreaView().Picture, TDropAreaView::dpInvitation);
        } else {
            QVERIFY(AllExist(shown));
            QCOMPARE(window.Files(), shown);
            QCOMPARE(window.StatusText(), status);
        }
    }

    // The hourly clean-up spares the copies shown, the pending sources and
    // the files on the clipboard; with an unreadable clipboard it removes
    // nothing; its failure goes to the clean-up button's tooltip only.
    void automaticCleanup() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        rig.Tick(); // the first quiet tick's clean-up, with nothing to do
        std::vector<fs::path> copies; // gone, pending, on the clipboard, shown
        for (int i = 0; i < 4; ++i) {
            QVERIFY(rig.Batch({Image("hourly")}, saFolder));
            copies.push_back(window.Files().front());
        }
        for (const fs::path& copy : copies) Age(copy);
        WriteFilesToClipboard({copies[2]});

        rig.Clock += kCleanupIntervalMs - 1;
        rig.Tick();
        QVERIFY(fs::exists(copies[0])); // not yet an hour

        window.AddFiles({copies[1]}, saFolder, true);
        rig.Clock += 1;
        rig.Tick();
        QVERIFY(window.Batch() == nullptr);
        QVERIFY(!fs::exists(copies[0]));
        for (size_t i = 1; i < 4; ++i) QVERIFY2(fs::exists(copies[i]), copies[i].c_str());
        rig.Clock += kHandOffDelayMs;
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        QVERIFY(rig.RunBatch());
        QVERIFY(rig.Child("btnClear")->toolTip().isEmpty());

        // The old copies are shown or pending no more, and the clipboard that
        // held one of them cannot be read now.
        MakeClipboardUnreadable();
        rig.Clock += kCleanupIntervalMs;
        rig.Tick();
        for (size_t i = 1; i < 4; ++i) QVERIFY(fs::exists(copies[i]));
        QVERIFY(rig.Child("btnClear")->toolTip().isEmpty());

        QGuiApplication::clipboard()->setText(QStringLiteral("Notiz"));
        rig.CleanupError = "Cache-Ordner fehlt.";
        const QString before = window.StatusText();
        rig.Clock += kCleanupIntervalMs;
        rig.Tick();
        QCOMPARE(rig.Child("btnClear")->toolTip(), Utf8("Cache-Ordner fehlt."));
        QCOMPARE(window.StatusText(), before);
        QVERIFY(rig.Warnings.isEmpty());
        QVERIFY(fs::exists(copies[2]));

        rig.CleanupError.reset();
        rig.Clock += kCleanupIntervalMs;
        rig.Tick();
        for (size_t i = 1; i < 4; ++i) QVERIFY2(!fs::exists(copies[i]), copies[i].c_str());
        QVERIFY(AllExist(window.Files())); // young
    }

    // Ctrl+V and the paste button read the clipboard: its files, or one
    // picture that becomes "Screenshot.jpg"; nothing usable is an error and
    // queues nothing.
    void paste() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        const std::vector<fs::path> files = Images("pasted", 2);
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const fs::path& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keyClick(rig.Child("Profiles"), Qt::Key_V, Qt::ControlModifier);
        // The answer comes by a queued call, and its batch starts at once.
        QTRY_VERIFY(window.PendingCount() == 2 || window.Batch() != nullptr);
        rig.Tick();
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(2));
        QCOMPARE(window.Files()[1].filename(), files[1].filename().replace_extension(".jpg"));

        QImage picture(50, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
        data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
        rig.Child<QPushButton>("btnPaste")->click();
        QTRY_VERIFY(window.PendingCount() == 1 || window.Batch() != nullptr);
        rig.Tick();
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(1));
        QCOMPARE(window.Files()[0].filename().string(), std::string("Screenshot.jpg"));
        QCOMPARE(QImage(QString::fromStdString(window.Files()[0].string())).size(), QSize(50, 30));

        // Only text: a hint, no failure.
        QGuiApplication::clipboard()->setText(QStringLiteral("nur Text"));
        window.PasteClick();
        QTRY_COMPARE(rig.Hints, QStringList{Utf8("Bitte ein Bild oder Bilddateien in die Zwischenablage kopieren.")});
        QVERIFY(rig.Warnings.isEmpty());
        QCOMPARE(window.PendingCount(), size_t(0));
    }

    // The settings dialog gets the window's options and its services; the
    // links and the automatic update check go through the same services.
    void settingsLinksAndUpdateCheck() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder, aaStay, true);
        auto* website = rig.Child<QLabel>("lblWebsite");
        QVERIFY(!website->text().isEmpty());
        QCOMPARE(website->toolTip(), website->text() + Utf8(" im Browser öffnen"));

        std::string linkCaption;
        rig.OnSettings = [&](TOptions& options, TServicesLink& services) {
            linkCaption = services.WebsiteAddress();
            services.Donate();
            options.Profiles[0].Name = "Geändert";
            return true;
        };
        QVERIFY(rig.Batch({Image("settings")}, saFolder));
        rig.Child<QPushButton>("btnSettings")->click();
        QCOMPARE(QString::fromStdString(linkCaption), website->text());
        QVERIFY(rig.Child<QComboBox>("Profiles")->itemText(0).startsWith(Utf8("Geändert  ·  ")));
        QCOMPARE(window.StatusText(), Utf8("Einstellungen gelten für die nächsten Bilder."));
        QVERIFY(!window.Modal());

        auto click = [](QWidget* label) {
            const QPoint at = label->rect().center();
            QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(label, &press);
            QApplication::sendEvent(label, &release);
        };
        click(rig.Child("lblDonate"));
        click(website);
        QCOMPARE(rig.Links.size(), size_t(3));
        QCOMPARE(rig.Links[0], rig.Links[1]); // the dialog's donation and the label's
        QVERIFY(QString::fromStdString(rig.Links[2]).contains(website->text()));

        // Quiet ticks with AutoUpdate set: one check in this run.
        QCOMPARE(rig.UpdateHost.Started, 0);
        rig.Tick();
        rig.Tick();
        QCOMPARE(rig.UpdateHost.Started, 1);
    }
};

QTEST_MAIN(ActionsTest)
#include "Actions.moc"
