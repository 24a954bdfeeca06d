// The update dialog on the offscreen platform: its texts, the busy and
// cancel-pending states, progress display, the close rules and the colour
// rule. A scripted downloader stands in for the network; one case runs the
// real updater against a closed loopback port. Message boxes are recorded.
#include "base/Translate.h"
#include "options/Resize.Folders.h"
#include "updateui/Tolvane.Update.Form.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace pm;

namespace {

// Drives the update dialog through offers, downloads, installer starts and termination, and checks
// what the user would see. The test thread clicks and types; the dialog calls the scripted
// downloader on another thread, where it blocks until the test calls Release, so the test can
// examine each intermediate state for as long as it likes. Counters tell the test when the other
// thread has reached a point, and QTRY macros run the event loop until the result has come back to
// the window. Recorded messages are shared by the tests and emptied before each one.
struct TMessage {
    TUpdateMessageKind Kind;
    QString Text;
};
// Filled by the handler that main installs in place of the real message box, so a test can check
// both that a message appeared and that none did.
QList<TMessage> gMessages;

// Version and build are one step below those of TestInfo (9000 against 9001), so the offer is a
// real update. The AppId is also expected as the last folder of the download path.
TUpdateConfig TestConfig() {
    TUpdateConfig config;
    config.AppId = "photoMinify";
    config.CurrentVersion = "9.0.0.0";
    config.CurrentBuild = 9000;
    config.ProductName = "Tolvane photoMinify";
    return config;
}

// A complete offer; the tests blank or replace single fields to reach the special cases.
// SetupParameters must arrive unchanged at StartInstaller.
TUpdateInfo TestInfo() {
    TUpdateInfo info;
    info.Build = 9001;
    info.Version = "9.0.0.1";
    info.FileName = "setup.deb";
    info.DownloadUrl = "https://updates.example.org/setup.deb";
    info.NewsUrl = "https://updates.example.org/news";
    info.ReleaseDate = "2026-09-15";
    info.SetupParameters = "/S";
    return info;
}

// A download that runs until the test releases it; a cancel is only noted, so
// the test decides when the download ends.
class TScriptedDownloader : public TUpdateDownloader {
public:
    // Set this and the switches below before the click that starts a download: the other thread
    // reads them without a lock. The default is a failure, so a test that wants the installer has
    // to ask for udrSuccess.
    TUpdateDownloadResult Result = udrError;
    std::string ErrorText = "HTTP-Download: Exception: weg";
    bool StartWorks = true;
    bool HoldStart = false; // the start, too, waits for a release
    // Atomic because the test polls them while the other thread counts. They are never reset, so
    // one cancel also marks later downloads on the same object as cancelled unless Result is
    // udrSuccess.
    std::atomic<int> Downloads{0}, Cancels{0}, Starting{0};
    QList<QStringList> Starts;

    const TUpdateConfig& Config() const override { return FConfig; }
    // Stored under the lock because Report may copy the handler from the test's thread at the same
    // time.
    void SetOnProgress(TUpdateProgressEvent event) override {
        const std::lock_guard lock(FLock);
        FProgress = std::move(event);
    }
    // Counts itself first, then sleeps until Release. A test that sees Downloads reach 1 therefore
    // knows that the call is under way and that the dialog is still busy.
    TUpdateDownloadResult DownloadUpdate(const TUpdateInfo& info, const std::string& folder, std::string& localFileName,
                                         std::string& errorText) override {
        ++Downloads;
        std::unique_lock lock(FLock);
        // The flag, not the notification, ends the wait: a Release that comes before the wait is
        // not lost, and a spurious wake-up goes back to sleep.
        FReleased.wait(lock, [this] { return FRelease; });
        // Each Release lets one waiting call through. Without the reset, the same release would
        // also let a held StartInstaller pass.
        FRelease = false;
        // Success wins over a cancel, as when the last byte arrives just before the request. With
        // the default udrError, one cancel turns the outcome into udrCancelled.
        if (Cancels > 0 && Result != udrSuccess) {
            errorText = "Der Download wurde abgebrochen.";
            return udrCancelled;
        }
        // The dialog passes this path on to StartInstaller, so the recorded start shows which
        // folder the dialog chose.
        if (Result == udrSuccess) localFileName = folder + "/" + info.FileName;
        else errorText = ErrorText;
        return Result;
    }
    void Cancel() override { ++Cancels; }
    bool StartInstaller(const std::string& fileName, const std::string& parameters, std::string& errorText) override {
        // Counted before the optional wait, so a test can tell that the start has been reached
        // although its verdict is still held back.
        ++Starting;
        if (HoldStart) {
            std::unique_lock lock(FLock);
            FReleased.wait(lock, [this] { return FRelease; });
            FRelease = false;
        }
        // Recorded even when the start is then refused, so an empty list proves that the installer
        // was never asked for. The list has no lock; read it only after the dialog has shown the
        // verdict or ended.
        Starts << QStringList{QString::fromStdString(fileName), QString::fromStdString(parameters)};
        if (!StartWorks) errorText = "kein Start";
        return StartWorks;
    }

    // Sets the flag under the lock, so that the waiting thread cannot miss it between testing the
    // flag and falling asleep.
    void Release() {
        const std::lock_guard lock(FLock);
        FRelease = true;
        FReleased.notify_all();
    }
    // As the updater would, from another thread.
    void Report(const TUpdateProgress& progress) {
        TUpdateProgressEvent event;
        {
            // Only the copy is made under the lock. Calling the handler with the lock held would
            // deadlock if it called SetOnProgress.
            const std::lock_guard lock(FLock);
            event = FProgress;
        }
        // The join means the handler has returned when Report does, but the window may not show
        // the values yet, so callers wait with QTRY. The handler must not wait for the window's
        // thread, because that thread is blocked in this join.
        std::thread([event, progress] {
            if (event) event(progress);
        }).join();
    }

private:
    TUpdateConfig FConfig = TestConfig();
    std::mutex FLock;
    std::condition_variable FReleased;
    bool FRelease = false;
    TUpdateProgressEvent FProgress;
};

// Finds a control by its object name at any depth. A missing name or wrong type ends the whole run
// through qFatal, so callers use the result without a null check.
template <class T>
T* Child(QWidget& form, const char* name) {
    T* child = form.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) qFatal("no control %s", name);
    return child;
}
// Tries a label first and then a push button, so tests can read either kind by name.
QString Text(QWidget& form, const char* name) {
    if (auto* label = form.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    return Child<QPushButton>(form, name)->text();
}
bool Enabled(QWidget& form, const char* name) { return Child<QWidget>(form, name)->isEnabled(); }
// isVisibleTo asks whether the control would show if the form did, so the answer is about the
// control's own state and stays useful while the form is hidden.
bool Shown(QWidget& form, const char* name) { return Child<QWidget>(form, name)->isVisibleTo(&form); }

// The idle state: everything can be used and the close button postpones the offer. A failing check
// returns from this helper only; the failure is recorded, but the calling test runs on.
void ExpectOffer(QWidget& form) {
    QVERIFY(Enabled(form, "btnDownload") && Enabled(form, "btnNews") && Enabled(form, "cbPauseAutoCheck"));
    QVERIFY(Enabled(form, "btnClose"));
    QCOMPARE(Text(form, "btnClose"), QString::fromUtf8("Später"));
}

// Says nothing about whether btnClose is enabled, because that differs: it is enabled while the
// download runs and disabled once the cancel has been asked for.
void ExpectDownloading(QWidget& form) {
    QVERIFY(!Enabled(form, "btnDownload") && !Enabled(form, "btnNews") && !Enabled(form, "cbPauseAutoCheck"));
    QCOMPARE(Text(form, "btnClose"), QStringLiteral("Abbrechen"));
}

} // namespace

class UpdateFormTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row. The separator is process-wide and one test
    // switches it to a point, so the comma the German texts expect is set again here.
    void init() {
        gMessages.clear();
        SetDecimalSeparator(',');
    }

    void showsTheOffer_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("releaseDate");
        QTest::addColumn<QString>("newsUrl");
        QTest::addColumn<QString>("newVersion");
        QTest::newRow("full") << "9.0.0.1" << "2026-09-15" << "https://n.example.org" << "9.0.0.1";
        QTest::newRow("no date, no news") << "9.0.0.1" << "" << "" << "9.0.0.1";
        // A version of blanks only counts as missing, and the build number takes its place: Build
        // 9001 from TestInfo.
        QTest::newRow("no version") << "  " << "2026-09-15" << "" << "Build 9001";
    }
    void showsTheOffer() {
        QFETCH(QString, version);
        QFETCH(QString, releaseDate);
        QFETCH(QString, newsUrl);
        QFETCH(QString, newVersion);
        TScriptedDownloader updater;
        TUpdateInfo info = TestInfo();
        info.Version = version.toStdString();
        info.ReleaseDate = releaseDate.toStdString();
        info.NewsUrl = newsUrl.toStdString();
        TUpdateForm form(updater, info);
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("Update - Tolvane photoMinify"));
        QCOMPARE(Text(form, "lblTitle"), QStringLiteral("Neue Version von Tolvane photoMinify"));
        QCOMPARE(Text(form, "lblCurrentVersion"), QStringLiteral("9.0.0.0"));
        QCOMPARE(Text(form, "lblNewVersion"), newVersion);
        QCOMPARE(Text(form, "lblStatus"), QString::fromUtf8("Eine neue Version ist verfügbar."));
        QCOMPARE(Shown(form, "lblReleaseCaption"), !releaseDate.isEmpty());
        QCOMPARE(Shown(form, "lblReleaseDate"), !releaseDate.isEmpty());
        if (!releaseDate.isEmpty()) QCOMPARE(Text(form, "lblReleaseDate"), releaseDate);
        // Without an address there is nothing to open, so the button is hidden and not merely
        // disabled. ExpectOffer below still finds it enabled, because hiding a control leaves its
        // enabled state alone.
        QCOMPARE(Shown(form, "btnNews"), !newsUrl.isEmpty());
        QVERIFY(!Shown(form, "pbDownload") && !Shown(form, "lblProgress") && !Shown(form, "lblSpeed"));
        // The same size holds for every row: hiding the date or the news button must not shrink
        // the dialog.
        QCOMPARE(form.size(), QSize(560, 338));
        ExpectOffer(form);
    }

    // Each text gets the room its font asks for, in both languages, when
    // offering and while a large download runs. Qt takes text scaling
    // (Xft.dpi, QT_FONT_DPI) as a device scale, so these logical sizes hold
    // at every scale.
    void textsFitTheirControls_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("German") << false;
        QTest::newRow("English") << true;
    }
    void textsFitTheirControls() {
        QFETCH(bool, english);
        // An empty path selects the built-in German texts and must succeed as well.
        QVERIFY(LoadCatalogue(english ? std::filesystem::path(PM_BUILD_DIR "/locale/en/LC_MESSAGES/photominify.mo")
                                      : std::filesystem::path()));
        // The catalogue is process-wide. The guard puts German back even when a check below leaves
        // the test early; otherwise the later tests would compare against English texts.
        const auto restore = qScopeGuard([] { LoadCatalogue({}); });
        TScriptedDownloader updater;
        TUpdateInfo info = TestInfo();
        info.Version = "10.12.0.1234";
        TUpdateForm form(updater, info);
        form.show();
        const auto expectFit = [&form](const char* state) {
            for (QWidget* control : form.findChildren<QWidget*>()) {
                if (!control->isVisibleTo(&form) || qobject_cast<QProgressBar*>(control) != nullptr) continue;
                auto* label = qobject_cast<QLabel*>(control);
                // A wrapping label has a fixed width and grows downwards, so its need is the
                // height at that width. The size hint of other controls is the room for their text
                // on its own lines.
                const QSize need = label != nullptr && label->wordWrap()
                                       ? QSize(label->width(), label->heightForWidth(label->width()))
                                       : control->sizeHint();
                const QRect place = control->geometry();
                QVERIFY2(need.width() <= place.width() && need.height() <= place.height() &&
                             form.rect().contains(place),
                         qPrintable(QStringLiteral("%1 %2: needs %3 x %4, has %5 x %6")
                                        .arg(QLatin1String(state), control->objectName())
                                        .arg(need.width())
                                        .arg(need.height())
                                        .arg(place.width())
                                        .arg(place.height())));
            }
        };
        expectFit("offer");
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        QTRY_COMPARE(updater.Downloads.load(), 1);
        // Large values give long texts: 1320000000 bytes are 1.23 GB, 2630000000 are 2.45 GB, and
        // 12900000 bytes a second are 12.3 MB/s.
        updater.Report({int64_t(1320000000), int64_t(2630000000), 50, int64_t(12900000)});
        // The report reaches the labels through the event loop; measuring before that would test
        // the empty labels.
        QTRY_VERIFY(!Text(form, "lblSpeed").isEmpty());
        expectFit("downloading");
        // The download has to be let go before the test ends, or its thread would stay blocked in
        // DownloadUpdate.
        updater.Release();
        QTRY_VERIFY(!form.Busy());
    }

    // Esc or the close box while idle closes; the pause follows the box.
    void closesWhileIdle_data() {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("Esc, box ticked") << true << true;
        QTest::newRow("close box, not ticked") << false << false;
    }
    void closesWhileIdle() {
        QFETCH(bool, escape);
        QFETCH(bool, ticked);
        TScriptedDownloader updater;
        bool acted = false;
        // Execute blocks in its own event loop, so the user's actions are queued beforehand. The
        // zero timer fires inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            QWidget* form = QApplication::activeModalWidget();
            if (form == nullptr) return;
            acted = true;
            Child<QCheckBox>(*form, "cbPauseAutoCheck")->setChecked(ticked);
            if (escape) QTest::keyClick(form, Qt::Key_Escape);
            else form->close();
        });
        // Starts as the opposite of the expected value, so the comparison below passes only if
        // Execute really wrote it.
        bool pause = !ticked;
        QVERIFY(!TUpdateForm::Execute(updater, TestInfo(), pause));
        QVERIFY(acted);
        QCOMPARE(pause, ticked);
        QCOMPARE(updater.Downloads.load(), 0);
    }

    // Esc, the button and the close box ask for the cancel once; the dialog
    // stays until the download has ended, then offers the download again.
    void escapeDuringDownloadCancelsOnce() {
        TScriptedDownloader updater;
        TUpdateForm form(updater, TestInfo());
        form.show();
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        QTRY_COMPARE(updater.Downloads.load(), 1);
        ExpectDownloading(form);
        QVERIFY(Enabled(form, "btnClose"));
        QCOMPARE(Text(form, "lblStatus"), QStringLiteral("Update wird heruntergeladen..."));
        QCOMPARE(Text(form, "lblProgress"), QStringLiteral("0 B"));
        QVERIFY(Shown(form, "pbDownload") && Shown(form, "lblProgress"));

        QTest::keyClick(&form, Qt::Key_Escape);
        QCOMPARE(updater.Cancels.load(), 1);
        QCOMPARE(Text(form, "lblStatus"), QStringLiteral("Download wird abgebrochen..."));
        QVERIFY(!Enabled(form, "btnClose"));
        QTest::keyClick(&form, Qt::Key_Escape);
        form.close();
        // Gives anything queued by the second Esc and the close a chance to run, so a second
        // cancel or a late close would show up here.
        QTest::qWait(30);
        QCOMPARE(updater.Cancels.load(), 1);
        QVERIFY(form.isVisible());
        ExpectDownloading(form);

        updater.Release();
        // The cancel reaches the dialog only as the result of the download. It is the user's own
        // wish, so it appears in the status line and no message box opens.
        QTRY_COMPARE(Text(form, "lblStatus"), QStringLiteral("Der Download wurde abgebrochen."));
        ExpectOffer(form);
        QCOMPARE(Child<QProgressBar>(form, "pbDownload")->value(), 0);
        QVERIFY(Text(form, "lblProgress").isEmpty() && Text(form, "lblSpeed").isEmpty());
        QVERIFY(gMessages.isEmpty());
        QVERIFY(form.isVisible());

        // The same key that cancelled before now closes, because the dialog is idle again.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }

    // The real updater: nothing listens on the port, the download fails, the
    // error is shown and the button works again.
    void failedDownloadOffersTheDownloadAgain() {
        // Listening on port 0 lets the system pick a free port. Closing the probe leaves a number
        // on which a connection is refused at once, so the test needs no time-out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        TUpdateConfig config = TestConfig();
        config.ProxyIniFile = "/nonexistent/Proxy.ini";
        TTolvaneUpdater real(config);
        TUpdaterDownloader updater(real);
        TUpdateInfo info = TestInfo();
        info.DownloadUrl = QStringLiteral("https://127.0.0.1:%1/setup.deb").arg(port).toStdString();
        TUpdateForm form(updater, info);
        form.show();
        // The second round proves that the first failure left the dialog ready for use: the
        // message count must rise by exactly one per click.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
            QTRY_COMPARE(gMessages.size(), attempt);
            QCOMPARE(gMessages.last().Kind, umkError);
            // Only the dialog's own words and the prefix are compared; what follows depends on the
            // network error reported by the system.
            QVERIFY2(gMessages.last().Text.startsWith(
                         "Das Update konnte nicht heruntergeladen werden.\r\n\r\nHTTP-Download: "),
                     qPrintable(gMessages.last().Text));
            QCOMPARE(Text(form, "lblStatus"), QStringLiteral("Der Download ist fehlgeschlagen."));
            QCOMPARE(Child<QProgressBar>(form, "pbDownload")->value(), 0);
            QVERIFY(Shown(form, "pbDownload"));
            ExpectOffer(form);
        }
        QVERIFY(!form.Busy());
    }

    void successStartsTheInstaller_data() {
        QTest::addColumn<bool>("starts");
        QTest::addColumn<bool>("lateCancel");
        QTest::newRow("started") << true << false;
        QTest::newRow("cancel after the transfer") << true << true;
        QTest::newRow("start refused") << false << false;
    }
    void successStartsTheInstaller() {
        QFETCH(bool, starts);
        QFETCH(bool, lateCancel);
        TScriptedDownloader updater;
        updater.Result = udrSuccess;
        updater.StartWorks = starts;
        TUpdateForm form(updater, TestInfo());
        form.show();
        Child<QCheckBox>(form, "cbPauseAutoCheck")->setChecked(true);
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        QTRY_COMPARE(updater.Downloads.load(), 1);
        updater.Release();
        if (lateCancel) {
            // The worker has returned success; its queued end is still waiting.
            QTest::qSleep(50);
            // The sleep ran no events, so the dialog still believes it is downloading when Esc
            // arrives. The file is complete by then, and the installer must start all the same.
            QTest::keyClick(&form, Qt::Key_Escape);
        }
        // The start runs on the pool; its verdict ends the dialog or says why not.
        QTRY_VERIFY(starts ? !form.isVisible()
                           : Text(form, "lblStatus") == QStringLiteral("Das Setup konnte nicht gestartet werden."));
        QCOMPARE(updater.Starts.size(), 1);
        QCOMPARE(updater.Starts[0][1], QStringLiteral("/S"));
        // The end of the path is the folder the dialog passed to DownloadUpdate plus the file name
        // of the offer; the part before it depends on the machine.
        QVERIFY(updater.Starts[0][0].endsWith("/Tolvane/Update/photoMinify/setup.deb"));
        QCOMPARE(form.InstallerStarted(), starts);
        // The box was ticked in every row. A started installer drops the pause, while a refused
        // start keeps the user's choice.
        QCOMPARE(form.PauseChosen(), !starts);
        if (starts) {
            QVERIFY(!form.isVisible());
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QVERIFY(gMessages.isEmpty());
        } else {
            QVERIFY(form.isVisible());
            QCOMPARE(Text(form, "lblStatus"), QStringLiteral("Das Setup konnte nicht gestartet werden."));
            QCOMPARE(gMessages.size(), 1);
            QCOMPARE(gMessages[0].Text, QStringLiteral("Das Setup konnte nicht gestartet werden.\r\n\r\nkein Start"));
            ExpectOffer(form);
        }
    }

    // The installer's start waits for the launcher's verdict off the window's
    // thread; meanwhile the dialog stays, Esc and closing included.
    void dialogWaitsForTheInstallerStart() {
        TScriptedDownloader updater;
        updater.Result = udrSuccess;
        // This test needs two releases, one for the download and one for the start. Waiting for
        // Starting between them keeps both from collapsing into the single flag.
        updater.HoldStart = true;
        TUpdateForm form(updater, TestInfo());
        form.show();
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        QTRY_COMPARE(updater.Downloads.load(), 1);
        updater.Release();
        QTRY_COMPARE(updater.Starting.load(), 1);
        QCOMPARE(Text(form, "lblStatus"), QStringLiteral("Download abgeschlossen. Das Setup wird gestartet..."));
        QTest::keyClick(&form, Qt::Key_Escape);
        // QWidget::close returns false when the close event was refused, which tells a refusal
        // from a window that is merely slow to go.
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        updater.Release();
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(form.InstallerStarted());
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }

    void showsProgress() {
        TScriptedDownloader updater;
        TUpdateForm form(updater, TestInfo());
        form.show();
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        QTRY_COMPARE(updater.Downloads.load(), 1);
        auto* bar = Child<QProgressBar>(form, "pbDownload");

        // The values are bytes received, total, percent and bytes per second. Total 0 with percent
        // -1 stands for an unknown size, so only the received amount is shown: 1536 / 1024 = 1.5
        // KB.
        updater.Report({1536, 0, -1, 0});
        QTRY_COMPARE(Text(form, "lblProgress"), QStringLiteral("1,5 KB heruntergeladen"));
        // QProgressBar shows a busy indicator instead of a percentage when its minimum and maximum
        // are both 0.
        QCOMPARE(bar->maximum(), 0); // marquee
        QCOMPARE(Text(form, "lblSpeed"), QString());

        updater.Report({1536, 3072, 50, 2048});
        QTRY_COMPARE(Text(form, "lblProgress"), QStringLiteral("1,5 KB von 3,0 KB  (50 %)"));
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 50);
        QCOMPARE(Text(form, "lblSpeed"), QStringLiteral("2,0 KB/s"));

        // More bytes than announced give 133 percent; the bar must stop at 100.
        updater.Report({4096, 3072, 133, 0});
        QTRY_COMPARE(bar->value(), 100);

        updater.Release();
        QTRY_VERIFY(!form.Busy());
        const QString shown = Text(form, "lblStatus");
        // A report that comes after the end must change nothing, or the idle dialog would show
        // progress again.
        updater.Report({9999, 9999, 100, 1});
        QTest::qWait(30);
        QCOMPARE(Text(form, "lblStatus"), shown);
        QCOMPARE(bar->value(), 0);
    }

    void formatsByteCounts_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<char>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << ',' << "0 B";
        QTest::newRow("1023") << qint64(1023) << ',' << "1023 B";
        QTest::newRow("1024") << qint64(1024) << ',' << "1,0 KB";
        QTest::newRow("1536 German") << qint64(1536) << ',' << "1,5 KB";
        QTest::newRow("1536 English") << qint64(1536) << '.' << "1.5 KB";
        // The unit is chosen before rounding: 1048575 is below 1048576, so it stays in KB, and
        // 1023.999 rounds to 1024,0.
        QTest::newRow("just below 1 MB") << qint64(1048575) << ',' << "1024,0 KB";
        QTest::newRow("1 MB") << qint64(1048576) << ',' << "1,0 MB";
        // 27000832 / 1048576 is exactly 25.75, shown with one decimal as 25,8. From GB on there
        // are two decimals.
        QTest::newRow("25.75 MB") << qint64(27000832) << ',' << "25,8 MB";
        QTest::newRow("1 GB") << qint64(1073741824) << ',' << "1,00 GB";
        QTest::newRow("5 GB") << qint64(5368709120) << '.' << "5.00 GB";
    }
    void formatsByteCounts() {
        QFETCH(qint64, count);
        QFETCH(char, separator);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatBytes(count, separator)), text);
    }

    void formatsSpeedWithTheUsersSeparator() {
        // Without a second argument the process-wide separator applies, here the comma from init.
        QCOMPARE(FormatBytes(1536), std::string("1,5 KB"));
        QCOMPARE(FormatSpeed(2048), std::string("2,0 KB/s"));
        // No speed, or a negative one, gives an empty text, so the label shows nothing instead of
        // 0 B/s.
        QCOMPARE(FormatSpeed(0), std::string());
        QCOMPARE(FormatSpeed(-5), std::string());
        SetDecimalSeparator('.');
        QCOMPARE(FormatSpeed(1536), std::string("1.5 KB/s"));
    }

    // A dark button face turns the labels to the style's text colour, or to
    // white when that is dark as well; a light one changes nothing.
    void darkStyleColours_data() {
        QTest::addColumn<QColor>("face");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("dark, light text") << QColor(0x20, 0x20, 0x20) << QColor(0xDD, 0xDD, 0xDD)
                                          << QColor(0xDD, 0xDD, 0xDD);
        QTest::newRow("dark, dark text") << QColor(0x20, 0x20, 0x20) << QColor(0x10, 0x10, 0x10) << QColor(Qt::white);
        QTest::newRow("light") << QColor(0xF0, 0xF0, 0xF0) << QColor(0x10, 0x10, 0x10) << QColor(0x10, 0x10, 0x10);
        // 127999 is dark, 128000 is not: 128 * 1000 = 128000.
        QTest::newRow("threshold") << QColor(128, 128, 128) << QColor(0x10, 0x10, 0x10) << QColor(0x10, 0x10, 0x10);
    }
    void darkStyleColours() {
        QFETCH(QColor, face);
        QFETCH(QColor, text);
        QFETCH(QColor, expected);
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Button, face);
        palette.setColor(QPalette::WindowText, text);
        // The palette has to be in place before the form is built. The inner block destroys the
        // form before the saved palette returns, and the colours are read without the form ever
        // being shown.
        QApplication::setPalette(palette);
        {
            TScriptedDownloader updater;
            TUpdateForm form(updater, TestInfo());
            for (const char* name : {"lblTitle", "lblStatus", "lblReleaseDate", "lblSpeed"})
                QCOMPARE(Child<QLabel>(form, name)->palette().color(QPalette::WindowText), expected);
        }
        QApplication::setPalette(saved);
        // One step less red than the threshold grey is already dark, which pins the limit from
        // both sides.
        QVERIFY(IsDarkColor(QColor(127, 128, 128)));
        QVERIFY(!IsDarkColor(QColor(128, 128, 128)));
    }

    // Version, date and product name come from the server and show as typed.
    void serverTextsArePlain() {
        TScriptedDownloader updater;
        TUpdateInfo info = TestInfo();
        info.Version = "<b>9.0.0.1</b>";
        info.ReleaseDate = "<img src=x>";
        TUpdateForm form(updater, info);
        // A QLabel guesses the format by default and would render the tags. Its text() returns the
        // raw string either way, so only the format proves that the markup is shown literally.
        for (const char* name : {"lblNewVersion", "lblReleaseDate", "lblTitle", "lblStatus"})
            QCOMPARE(Child<QLabel>(form, name)->textFormat(), Qt::PlainText);
        QCOMPARE(Text(form, "lblNewVersion"), QStringLiteral("<b>9.0.0.1</b>"));
        QCOMPARE(Text(form, "lblReleaseDate"), QStringLiteral("<img src=x>"));
    }

    // A termination request closes an idle dialog at once; a busy one cancels
    // and closes when the download has ended, and never starts the installer,
    // even when the download still succeeded.
    void terminationClosesTheDialog_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("outcome");
        // The outcome has no effect in this row, because no download is started.
        QTest::newRow("idle") << false << int(udrError);
        QTest::newRow("download cancelled") << true << int(udrError);
        QTest::newRow("download succeeded anyway") << true << int(udrSuccess);
    }
    void terminationClosesTheDialog() {
        QFETCH(bool, busy);
        QFETCH(int, outcome);
        TScriptedDownloader updater;
        updater.Result = TUpdateDownloadResult(outcome);
        TUpdateForm form(updater, TestInfo());
        form.show();
        if (busy) {
            QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
            QTRY_COMPARE(updater.Downloads.load(), 1);
        }
        // Called directly on the form. While busy it counts as the one cancel, and the dialog must
        // stay until the download returns, since the other thread is still working for it.
        form.Terminate();
        if (busy) {
            QCOMPARE(updater.Cancels.load(), 1);
            QVERIFY(form.isVisible());
            updater.Release();
            QTRY_VERIFY(!form.Busy());
        }
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // This matters most in the last row: the download returns udrSuccess despite the cancel,
        // and the dialog must still not go on to the installer.
        QVERIFY(updater.Starts.isEmpty());
        QVERIFY(!form.InstallerStarted());
        QVERIFY(gMessages.isEmpty());
    }

    // Last: the request is for the whole process and stays.
    void terminationRequestReachesEveryDialog() {
        TScriptedDownloader updater;
        TUpdateForm form(updater, TestInfo());
        form.show();
        CloseUpdateDialogsForTermination();
        QVERIFY(!form.isVisible());
        QVERIFY(UpdateTransfersAborted());
        // Starts as true so that the check below shows Execute cleared it although no dialog
        // opened.
        bool pause = true;
        QVERIFY2(!TUpdateForm::Execute(updater, TestInfo(), pause), "no new dialog opens");
        QVERIFY(!pause);
        // Lifts the process-wide stop again once it has been checked.
        AllowUpdateTransfers();
    }
};

// The cache folder is redirected before the application and any folder lookup exist, so downloads
// stay out of the user's real cache. The temporary folder is declared first and therefore outlives
// the application object.
int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CACHE_HOME", tmp.path().toUtf8());
    QApplication app(argc, argv);
    // A real message box would wait for a click that nobody makes; this one records the call and
    // returns at once.
    SetUpdateMessageBox([](QWidget*, TUpdateMessageKind kind, const QString&, const QString& text) {
        gMessages.append({kind, text});
    });
    UpdateFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UpdateForm.moc"
