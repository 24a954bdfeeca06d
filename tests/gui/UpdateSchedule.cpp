// The schedule of update checks and the services commands, over Qt's real
// thread pool and event queue. A test host stands in for the network check,
// the update dialog and the end of the program; the message boxes are
// recorded instead of shown. The schedule file lives in a temporary
// XDG_STATE_HOME.
#include "app/Resize.Tolvane.h"
#include "base/Error.h"
#include "updateui/Tolvane.Update.Form.h"
#include "updateui/Tolvane.Update.Schedule.Qt.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace pm;

// QFETCH and addColumn carry these two types through QVariant, so both need a metatype. The macro
// has to stand at global scope, outside the namespaces, and before the first data function that
// uses the type.
Q_DECLARE_METATYPE(pm::TUpdateCheckResult)
Q_DECLARE_METATYPE(pm::TUpdateRegistryState)

namespace {

// The test host returns this fixed time as its clock, so the expected schedules are exact sums
// such as kNow + kRetrySeconds and don't depend on when the test runs.
constexpr int64_t kNow = 1800000000;
constexpr const char* kAppId = "photoMinify";
constexpr const char* kUrl = "https://updates.example.org/updateinfo/photominify-debian-amd64.info";
// The order is website, donation page, update information. The services tests compare against
// these values, and main() puts them in force before the first test.
const TServiceAddresses kTestAddresses{"https://www.example.org/photominify/", "https://example.org/spenden", kUrl};

struct TMessage {
    TUpdateMessageKind Kind;
    QString Caption, Text;
};

// Replaces the steps of a check that would reach outside the test. A test sets the public fields
// before it starts a check and reads the counters after WaitIdle(). The host is passed by
// reference to a check that goes on after the call returns, so it has to live until the check has
// ended.
class TTestHost : public TQtUpdateCheckHost {
public:
    // What CheckForUpdate hands back. Unless a test changes it, a check ends with "up to date".
    TUpdateCheckResult Result = ucrUpToDate;
    std::string ErrorText;
    TUpdateInfo Info;
    bool FailCreate = false;
    bool DialogStarts = false;
    bool DialogPause = false;

    // Atomic because the pool thread counts it up while the test thread polls it, even during a
    // held check.
    std::atomic<int> Checks{0};
    int Dialogs = 0;
    int Terminated = 0;
    QStringList Opened;
    // Copy of the configuration last given to CreateUpdater, taken even when that call then
    // throws.
    TUpdateConfig LastConfig;

    // While held, a check waits on the pool thread.
    void Hold() {
        const std::lock_guard lock(FLock);
        FHeld = true;
    }
    // The flag changes under the same lock that the waiting check uses for its condition, so the
    // wake-up can't be lost between its test and its wait.
    void Release() {
        const std::lock_guard lock(FLock);
        FHeld = false;
        FChanged.notify_all();
    }

    int64_t NowUnixUtc() override { return kNow; }
    // Makes the real updater through the base class, as just the network call is replaced. With
    // FailCreate it throws first, so CheckForUpdate isn't reached and Checks stays 0.
    std::unique_ptr<TTolvaneUpdater> CreateUpdater(const TUpdateConfig& config) override {
        LastConfig = config;
        if (FailCreate) throw Error("kein Updater");
        return TUpdateCheckHost::CreateUpdater(config);
    }
    TUpdateCheckResult CheckForUpdate(TTolvaneUpdater&, TUpdateInfo& info, std::string& errorText) override {
        // Counted before the wait, so a test can see that the check has begun while it is still
        // held.
        ++Checks;
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return !FHeld; });
        // Info and error text are filled in whatever the result is. That lets a test combine a
        // network error with a news address.
        info = Info;
        errorText = ErrorText;
        return Result;
    }
    // The return value says that the installer was started, and pause says that the user asked for
    // a break. Both come from the fields, so no window opens.
    bool ShowUpdateDialog(TTolvaneUpdater&, const TUpdateInfo&, bool& pause) override {
        ++Dialogs;
        pause = DialogPause;
        return DialogStarts;
    }
    bool OpenUrl(const std::string& url) override {
        Opened << QString::fromStdString(url);
        return true;
    }
    // Counts the request in place of ending the program, so the test process goes on to its
    // comparisons.
    void Terminate() override { ++Terminated; }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FHeld = false;
};

// Filled by the recorder that main() installs, and emptied by init() before each test and each
// data row.
QList<TMessage> gMessages;

// qWaitFor keeps handling events while it polls, which a plain blocking wait would not do, and the
// end of a check needs the event queue. After 10 seconds it gives up and returns false, so callers
// wrap it in QVERIFY.
bool WaitIdle() { return QTest::qWaitFor([] { return UpdateCheckRunning.load() == 0; }, 10000); }

void Store(const TUpdateRegistryState& state) { SaveUpdateRegistryState(kAppId, state); }
TUpdateRegistryState Stored() { return LoadUpdateRegistryState(kAppId); }

// QTest::toString allocates the text with new[], and QCOMPARE frees it after printing.
char* Describe(const TUpdateRegistryState& s) {
    return QTest::toString(QStringLiteral("{%1, %2, %3}").arg(s.NextCheckUtc).arg(s.UserPauseUntilUtc).arg(s.SilentErrors));
}

} // namespace

namespace pm {
// QCOMPARE finds this overload by the namespace of its argument, so it has to stand in pm. It
// makes a failed comparison print the three schedule values.
char* toString(const TUpdateRegistryState& s) { return Describe(s); }
} // namespace pm

// QTest runs the private slots as tests. A slot ending in _data supplies the rows for the slot of
// the same name, and init() runs before each row, so no row sees the schedule or messages of
// another.
class UpdateScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Wait first: a check still running from the test before could otherwise write its
        // schedule or message after the reset below.
        QVERIFY(WaitIdle());
        gMessages.clear();
        // An empty state has neither a next check nor a pause, so an automatic check is due at
        // once.
        Store({});
    }

    // Which requests reach the network, and what the schedule says afterwards.
    void gating_data() {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<TUpdateRegistryState>("before");
        QTest::addColumn<bool>("runs");
        QTest::newRow("automatic, no schedule") << true << TUpdateRegistryState{} << true;
        // The state's fields are next check, end of pause, silent errors. Here the next check is 0
        // and so due, which leaves the pause as the one thing that can stop the check.
        QTest::newRow("automatic, paused") << true << TUpdateRegistryState{0, kNow + 10, false} << false;
        QTest::newRow("automatic, not yet due") << true << TUpdateRegistryState{kNow + 10, 0, false} << false;
        // The boundary: a next check equal to the current time counts as due.
        QTest::newRow("automatic, due now") << true << TUpdateRegistryState{kNow, 0, false} << true;
        QTest::newRow("automatic, pause over") << true << TUpdateRegistryState{kNow - 1, kNow - 1, true} << true;
        // Both times lie 10 seconds ahead, yet a manual request runs, because it ignores the
        // schedule.
        QTest::newRow("manual, paused and not due") << false << TUpdateRegistryState{kNow + 10, kNow + 10, true}
                                                    << true;
    }
    void gating() {
        QFETCH(bool, automatic);
        QFETCH(TUpdateRegistryState, before);
        QFETCH(bool, runs);
        Store(before);
        TTestHost host;
        if (automatic) RunAutomaticUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, false);
        else RunManualUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, true, true);
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), runs ? 1 : 0);
        // Found nothing: next automatic check in 7 days, any pause ended.
        const TUpdateRegistryState checked{kNow + kCheckIntervalSeconds, 0, false};
        // A skipped check must leave the stored state exactly as it was, including the silent
        // flag.
        QCOMPARE(Stored(), runs ? checked : before);
        // "Up to date" is told to a user who asked for the check, while an automatic one stays
        // quiet.
        QCOMPARE(gMessages.size(), !automatic && runs ? 1 : 0);
        if (!gMessages.isEmpty()) {
            QCOMPARE(gMessages[0].Kind, umkInformation);
            QCOMPARE(gMessages[0].Text,
                     QStringLiteral("Tolvane photoMinify ist bereits aktuell.\r\nInstallierte Version: 9.0.0.0"));
        }
    }

    // Each outcome of a check: the new schedule, the message, the end of the program.
    void outcomes_data() {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("showErrors");
        QTest::addColumn<TUpdateRegistryState>("before");
        QTest::addColumn<TUpdateCheckResult>("result");
        QTest::addColumn<bool>("failCreate");
        QTest::addColumn<int>("dialog"); // 0 later, 1 pause, 2 installer started
        QTest::addColumn<TUpdateRegistryState>("after");
        // An empty text means that no message may appear.
        QTest::addColumn<QString>("warning");
        const TUpdateRegistryState none{};
        const TUpdateRegistryState paused{kNow + 50, kNow + 50, true};
        // The first sentence is fixed, and the rest is the error text that the host reports. The
        // two texts below do without that detail, although the host supplies it for invalid
        // information too.
        const QString network = QString::fromUtf8(
            "Die Updateprüfung konnte nicht durchgeführt werden.\r\n\r\nHTTP-Abruf: Exception: kaputt");
        const QString invalid = QString::fromUtf8(
            "Die Updateinformationen konnten nicht verarbeitet werden.\r\n\r\nBitte versuchen Sie es später erneut.");
        const QString notRun = QString::fromUtf8(
            "Die Updateprüfung konnte nicht durchgeführt werden.\r\n\r\nBitte versuchen Sie es später erneut.");
        // The usual state after a failure: a new try after the retry time, no pause, and later
        // automatic failures silenced.
        const TUpdateRegistryState retry{kNow + kRetrySeconds, 0, true};

        // The next check moves from kNow + 50 to the retry time, but the pause still ends at kNow
        // + 50. A failed manual check doesn't cancel the user's break.
        QTest::newRow("manual failure keeps the pause")
            << false << true << paused << ucrNetworkError << false << 0
            << TUpdateRegistryState{kNow + kRetrySeconds, kNow + 50, true} << network;
        QTest::newRow("automatic failure, errors silenced")
            << true << true << TUpdateRegistryState{0, 0, true} << ucrNetworkError << false << 0 << retry << QString();
        // Differs from the row above just in the silent flag beforehand. The first automatic
        // failure is shown and sets the flag, so the ones that follow are quiet.
        QTest::newRow("automatic failure, errors shown")
            << true << true << none << ucrNetworkError << false << 0 << retry << network;
        QTest::newRow("automatic failure, program's call") << true << false << none << ucrNetworkError << false << 0
                                                           << retry << QString();
        QTest::newRow("manual failure shows despite silence")
            << false << true << TUpdateRegistryState{0, 0, true} << ucrNetworkError << false << 0 << retry << network;
        QTest::newRow("invalid information") << false << true << none << ucrInvalidInfo << false << 0 << retry
                                             << invalid;
        // The result column plays no part here: CreateUpdater throws before a check can return it.
        QTest::newRow("updater can't be made") << false << true << none << ucrUpToDate << true << 0 << retry
                                               << notRun;
        QTest::newRow("updater can't be made, automatic")
            << true << false << none << ucrUpToDate << true << 0 << retry << QString();
        // "Later" clears the whole state, the pause included, so the next automatic check is due
        // at once and can offer the update again.
        QTest::newRow("update, later") << false << true << paused << ucrUpdateAvailable << false << 0 << none
                                       << QString();
        // A pause moves the next check and the end of the pause to the same moment.
        QTest::newRow("update, pause") << true << false << none << ucrUpdateAvailable << false << 1
                                       << TUpdateRegistryState{kNow + kUserPauseSeconds, kNow + kUserPauseSeconds, true}
                                       << QString();
        QTest::newRow("update, installer started")
            << false << true << paused << ucrUpdateAvailable << false << 2
            << TUpdateRegistryState{kNow + kCheckIntervalSeconds, 0, false} << QString();
    }
    void outcomes() {
        QFETCH(bool, automatic);
        QFETCH(bool, showErrors);
        QFETCH(TUpdateRegistryState, before);
        QFETCH(TUpdateCheckResult, result);
        QFETCH(bool, failCreate);
        QFETCH(int, dialog);
        QFETCH(TUpdateRegistryState, after);
        QFETCH(QString, warning);
        Store(before);
        TTestHost host;
        host.Result = result;
        host.ErrorText = "HTTP-Abruf: Exception: kaputt";
        host.FailCreate = failCreate;
        // Dialog code 0 leaves both flags false, 1 sets the pause, and 2 reports a started
        // installer.
        host.DialogPause = dialog == 1;
        host.DialogStarts = dialog == 2;
        // The four flags are, in order: open the news page, report "up to date", show errors,
        // automatic check.
        RunUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, !automatic, showErrors, automatic);
        QVERIFY(WaitIdle());
        QCOMPARE(Stored(), after);
        QCOMPARE(host.Dialogs, result == ucrUpdateAvailable ? 1 : 0);
        QCOMPARE(host.Terminated, dialog == 2 ? 1 : 0);
        QCOMPARE(gMessages.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty()) {
            QCOMPARE(gMessages[0].Kind, umkWarning);
            QCOMPARE(gMessages[0].Caption, QStringLiteral("Tolvane photoMinify"));
            QCOMPARE(gMessages[0].Text, warning);
        }
    }

    // A request of either kind while a check runs is dropped without a word;
    // the check itself never runs on the calling thread.
    void secondRequestWhileRunningDoesNothing() {
        TTestHost host;
        // Held before the start, so the first check can't finish before the other requests arrive.
        // If the check ran on this thread, the next call would never return, since Release() is
        // also called from here.
        host.Hold();
        RunAutomaticUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, false);
        QTRY_COMPARE(host.Checks.load(), 1);
        RunManualUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, true, true);
        RunAutomaticUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, false);
        // Gives a wrongly started second check time to reach the host, where it would be counted
        // even while held.
        QTest::qWait(50);
        host.Release();
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), 1);
        QVERIFY(gMessages.isEmpty());

        // Shows that the block ends with the check: a new request runs and raises the count from 1
        // to 2.
        RunManualUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", false, true, true);
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), 2);
    }

    void newsPageOpensWhateverTheResult() {
        TTestHost host;
        host.Result = ucrNetworkError;
        host.Info.NewsUrl = "https://news.example.org/9";
        // Just the news flag is set, and the result is an error, so the page can't depend on a
        // successful check.
        RunUpdateCheck(host, kAppId, kUrl, "9.0.0.0", "Tolvane photoMinify", true, false, false, false);
        QVERIFY(WaitIdle());
        QCOMPARE(host.Opened, QStringList{QStringLiteral("https://news.example.org/9")});
    }

    void configTakesTheBuildsVersionData() {
        // A blank version and an empty product name fall back to the build's own values. The
        // stored silent flag is true but doesn't carry over, because this check isn't automatic.
        const TUpdateConfig empty = BuildUpdateConfig(kAppId, kUrl, "  ", "", false, true, true, false, {0, 0, true});
        QCOMPARE(empty.CurrentVersion, ExeVersionText());
        QCOMPARE(empty.CurrentVersion, std::string("9.0.0.0"));
        QCOMPARE(empty.CurrentBuild, 9000);
        QCOMPARE(empty.ProductName, std::string("Tolvane photoMinify"));
        QVERIFY(!empty.SilentErrors);
        // Given values win after their outer spaces are cut: " 9.1 " becomes "9.1" with build
        // number 9100. For an automatic check the stored silent flag counts, even with errors
        // switched on.
        const TUpdateConfig automatic =
            BuildUpdateConfig(kAppId, kUrl, " 9.1 ", " X ", false, false, true, true, {0, 0, true});
        QCOMPARE(automatic.CurrentVersion, std::string("9.1"));
        QCOMPARE(automatic.CurrentBuild, 9100);
        QCOMPARE(automatic.ProductName, std::string("X"));
        QVERIFY(automatic.SilentErrors);
    }

    // Once per run, even when the schedule skipped that one check.
    void servicesCheckAutomaticallyOncePerRun() {
        TTestHost host;
        Store({kNow + 10, 0, false});
        TTolvaneServices services(nullptr, &host);
        services.AutoCheck();
        QVERIFY(WaitIdle());
        // Now a check would be due, so the count of 0 below shows that the first call used up this
        // object's one automatic check.
        Store({});
        services.AutoCheck();
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), 0);

        // A new object stands for a new run of the program and has its one check again.
        TTolvaneServices fresh(nullptr, &host);
        fresh.AutoCheck();
        QVERIFY(WaitIdle());
        fresh.AutoCheck();
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), 1);
        QCOMPARE(host.LastConfig.AppId, std::string("photoMinify"));
        QCOMPARE(host.LastConfig.CurrentVersion, std::string("9.0.0.0"));
        QCOMPARE(host.LastConfig.ProductName, std::string("Tolvane photoMinify"));
        QVERIFY(host.LastConfig.AutomaticCheck && !host.LastConfig.ShowErrors);
        QVERIFY(gMessages.isEmpty());
    }

    void servicesCheckNowTwiceStartsOneCheck() {
        qputenv("PHOTOMINIFY_UPDATE_URL", "https://127.0.0.1:9/updateinfo/photominify64.info");
        TTestHost host;
        TTolvaneServices services(nullptr, &host);
        // The address is taken while the object is built, so the variable can go at once and
        // doesn't reach later tests. The configuration compared below still holds it.
        qunsetenv("PHOTOMINIFY_UPDATE_URL");
        host.Hold();
        services.CheckNow();
        services.CheckNow();
        QTRY_COMPARE(host.Checks.load(), 1);
        host.Release();
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), 1);
        QCOMPARE(host.LastConfig.InformationUrl, std::string("https://127.0.0.1:9/updateinfo/photominify64.info"));
        QVERIFY(!host.LastConfig.AutomaticCheck && host.LastConfig.ShowErrors && host.LastConfig.ShowNoUpdateMessage);
        // One check gives one "up to date" box; the second request adds none.
        QCOMPARE(gMessages.size(), 1);
    }

    void servicesLinkFailureNamesTheAddress() {
        QStringList opened;
        TTestHost host;
        TTolvaneServices services(nullptr, &host, [&](const std::string& address) {
            opened << QString::fromStdString(address);
            return false;
        });
        QCOMPARE(services.WebsiteAddress(), std::string("example.org"));
        QCOMPARE(services.InformationUrl(), std::string(kUrl));
        try {
            services.Donate();
            QFAIL("no error");
        } catch (const Error& error) {
            QCOMPARE(std::string(error.what()),
                     "Der Browser konnte den Link nicht öffnen.\r\n" + services.DonationUrl());
        }
        QVERIFY_THROWS_EXCEPTION(Error, services.OpenWebsite());
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(opened, (QStringList{QString::fromStdString(services.DonationUrl()),
                                      QString::fromStdString(services.WebsiteUrl())}));
    }

    // A build without addresses has none of the four commands and never
    // starts a check, whatever the schedule says.
    void servicesWithoutAddressesAreOff() {
        SetServiceAddresses({});
        TTestHost host;
        QStringList opened;
        TTolvaneServices services(nullptr, &host, [&](const std::string& address) {
            opened << QString::fromStdString(address);
            return true;
        });
        // The object keeps the empty addresses it was built with. Restoring them here, before the
        // first QVERIFY, matters because a failed one returns at once and would leave later tests
        // without addresses.
        SetServiceAddresses(kTestAddresses);
        QVERIFY(!services.HasDonation());
        QVERIFY(!services.HasUpdateCheck());
        QCOMPARE(services.WebsiteAddress(), std::string());
        // Makes an automatic check due, so the missing address alone can hold it back.
        Store({});
        services.AutoCheck();
        services.CheckNow();
        services.OpenWebsite();
        services.Donate();
        QVERIFY(WaitIdle());
        QCOMPARE(host.Checks.load(), 0);
        QVERIFY(opened.isEmpty());
        QVERIFY(gMessages.isEmpty());
    }

    // The default opener hands the address to xdg-open and returns; a
    // refusal is reported later in the error box.
    void servicesReportAFailedBrowserStart() {
        QTemporaryDir bin;
        QFile stub(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nexit 3\n");
        // Closed before use, as Linux refuses to run a script that is still open for writing.
        stub.close();
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Placed in front of the old path, so the stub is found before an installed xdg-open. The
        // old value returns right after the call.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        TTestHost host;
        TTolvaneServices services(nullptr, &host);
        services.OpenWebsite();
        qputenv("PATH", path);
        // The box runs its own loop; a timer inside it reads and closes it.
        QString shown;
        // Fires every 20 ms, also inside the loop of the box, where the waiting test code below
        // can't go on until the box closes.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->close();
            }
        });
        closer.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QCOMPARE(shown, QString::fromUtf8("Der Browser konnte den Link nicht öffnen.\r\n") +
                            QString::fromStdString(kTestAddresses.Website));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir state;
    // Has to be set before the first Store(), so that the tests don't touch the user's own
    // schedule.
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    // A value inherited from the shell would replace kUrl in the services tests.
    qunsetenv("PHOTOMINIFY_UPDATE_URL");
    SetServiceAddresses(kTestAddresses);
    QApplication app(argc, argv);
    // Records the message and returns at once, so no update message opens a box that would wait
    // for a click. The browser error box doesn't come through here, which is why its test closes a
    // real one.
    SetUpdateMessageBox([](QWidget*, TUpdateMessageKind kind, const QString& caption, const QString& text) {
        gMessages.append({kind, caption, text});
    });
    UpdateScheduleTest test;
    // Returns the number of failed tests, so the exit code is 0 when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "UpdateSchedule.moc"
