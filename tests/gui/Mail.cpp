// The mail hand-off against stand-ins: scripts named xdg-mime, thunderbird
// and xdg-email in a folder that is the whole PATH record their arguments and
// exit with the codes a case asks for, and a fake desktop portal on a private
// session bus (one without service activation, so no real portal can start)
// answers ComposeEmail. No real mail program is started.
#include "ChildStarterRecorder.h"

#include "base/Error.h"
#include "windows/Resize.Mail.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Arguments recorded by a stand-in, NUL-separated.
QStringList Args(const fs::path& log) {
    if (!fs::exists(log)) return {};
    QStringList args = QString::fromStdString(ReadText(log)).split(QChar(0));
    if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
    return args;
}

void Script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

using pm::THandOffReport;

// The first answer of a mail hand-off; a refusal at once is hoFailed with
// the exception's message and Late set, which no real answer has first.
THandOffReport FirstAnswer(const std::vector<fs::path>& files, THandOffAnswers& answers) {
    try {
        pm::SendMailWithAttachments(nullptr, files, &answers.Context, answers.Reply());
    } catch (const pm::Error& error) {
        return {THandOffReport::hoFailed, error.what(), true};
    }
    if (!answers.Reports.empty()) return {THandOffReport::hoFailed, "answered within the call", false};
    if (!answers.WaitFor(1)) return {THandOffReport::hoFailed, "no answer", false};
    return answers.Reports.front();
}

struct TPortalCall {
    QString Parent;
    QVariantMap Options;
    QStringList Attached; // the files the descriptors point at
};

// The Email interface of xdg-desktop-portal as far as this program uses it.
class TFakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Email")
    Q_PROPERTY(uint version READ version)

public:
    explicit TFakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    uint version() const { return 4; }
    uint ResponseCode = 0;

    QList<TPortalCall> Calls() {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

public slots:
    QDBusObjectPath ComposeEmail(const QString& parent, const QVariantMap& options, const QDBusMessage& message) {
        TPortalCall call{parent, options, {}};
        QList<QDBusUnixFileDescriptor> fds;
        qvariant_cast<QDBusArgument>(options.value("attachment_fds")) >> fds;
        for (const QDBusUnixFileDescriptor& fd : fds)
            call.Attached << QString::fromStdString(fs::read_symlink("/proc/self/fd/" + std::to_string(fd.fileDescriptor())).string());
        {
            QMutexLocker lock(&mutex_);
            calls_ << call;
        }
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                               options.value("handle_token").toString();
        const uint code = ResponseCode;
        // The answer follows the reply, as with the real portal.
        QMetaObject::invokeMethod(this, [this, handle, code] {
            QDBusMessage signal = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
            signal << code << QVariantMap();
            bus_.send(signal);
        }, Qt::QueuedConnection);
        return QDBusObjectPath(handle);
    }

private:
    QDBusConnection bus_;
    QMutex mutex_;
    QList<TPortalCall> calls_;
};

} // namespace

class MailTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path dir_, all_, logs_;
    std::unique_ptr<QProcess> busDaemon_;
    QString busAddress_;
    QByteArray path_;
    std::vector<fs::path> files_;

    fs::path Log(const char* program) const { return logs_ / program; }

    // Only the named stand-ins are on PATH.
    void UsePrograms(const QStringList& programs) {
        const fs::path bin = dir_ / ("bin-" + programs.join('-').toStdString());
        fs::create_directories(bin);
        for (const QString& p : programs) {
            const fs::path link = bin / p.toStdString();
            if (!fs::exists(link)) fs::create_symlink(all_ / p.toStdString(), link);
        }
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
    }

    void StartPrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) {
            // No bus at all: no portal either.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
            return;
        }
        const fs::path config = dir_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                                 "<policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy>\n</busconfig>\n";
        busDaemon_ = std::make_unique<QProcess>();
        busDaemon_->start(daemon, {"--nofork", "--print-address=1", "--config-file=" + QString::fromStdString(config.string())});
        if (busDaemon_->waitForReadyRead(10000)) busAddress_ = QString::fromUtf8(busDaemon_->readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.isEmpty() ? QByteArray("unix:path=/nonexistent/bus") : busAddress_.toUtf8());
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
        all_ = dir_ / "all";
        logs_ = dir_ / "logs";
        fs::create_directories(all_);
        fs::create_directories(logs_);
        path_ = qgetenv("PATH");
        StartPrivateBus();

        const std::string record = "printf '%s\\0' \"$@\" > '" + logs_.string() + "/";
        Script(all_ / "xdg-mime", "[ -n \"$PM_TEST_MAILTO\" ] || exit 4\necho \"$PM_TEST_MAILTO\"\n");
        Script(all_ / "thunderbird", record + "thunderbird'\n");
        Script(all_ / "xdg-email", record + "xdg-email'\n"
                                            "if [ -n \"$PM_TEST_GATE\" ]; then while [ ! -e \"$PM_TEST_GATE\" ]; do /bin/sleep 0.05; done; fi\n"
                                            ": > '" + logs_.string() + "/xdg-email.end'\n"
                                            "exit ${PM_TEST_EXIT:-0}\n");
        for (const char* name : {"Urlaub 1.jpg", "a,b'c.png", "Größe.jpg"}) {
            files_.push_back(dir_ / name);
            std::ofstream(files_.back()) << name;
        }
    }

    void init() {
        for (const char* log : {"thunderbird", "xdg-email", "xdg-email.end"}) fs::remove(Log(log));
        for (const char* name : {"PM_TEST_MAILTO", "PM_TEST_EXIT", "PM_TEST_GATE"}) qunsetenv(name);
    }

    void cleanupTestCase() {
        qputenv("PATH", path_);
        if (busDaemon_) {
            busDaemon_->kill();
            busDaemon_->waitForFinished(5000);
        }
    }

    void nothingStartsForAnEmptyListOrAMissingCopy() {
        UsePrograms({"xdg-mime", "thunderbird", "xdg-email"});
        qputenv("PM_TEST_MAILTO", "thunderbird.desktop");
        TChildStarterRecorder starts;
        THandOffAnswers empty;
        QCOMPARE(FirstAnswer({}, empty).Outcome, THandOffReport::hoCancelled);
        const fs::path gone = dir_ / "weg.jpg";
        THandOffAnswers missing;
        const THandOffReport refused = FirstAnswer({files_[0], gone}, missing);
        QVERIFY(refused.Late); // thrown at once
        QCOMPARE(QString::fromStdString(refused.Error), QString::fromUtf8("Der Anhang fehlt: ") + QString::fromStdString(gone.string()));
        QVERIFY(starts.Starts.empty());
    }

    void programsInTheirOrder_data() {
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QString>("handler");  // what xdg-mime names; empty: it fails
        QTest::addColumn<int>("exitCode");     // of xdg-email
        QTest::addColumn<QString>("used");     // the stand-in that must have been called
        QTest::addColumn<QString>("error");
        const QStringList all{"xdg-mime", "thunderbird", "xdg-email"};
        const QString noProgram = QString::fromUtf8("E-Mail-Programm ist nicht verfügbar.");

        QTest::newRow("thunderbird is the handler") << all << "thunderbird.desktop" << 0 << "thunderbird" << "";
        QTest::newRow("thunderbird handler without the program")
            << QStringList{"xdg-mime", "xdg-email"} << "org.mozilla.Thunderbird.desktop" << 0 << "xdg-email" << "";
        QTest::newRow("another handler") << all << "org.gnome.Evolution.desktop" << 0 << "xdg-email" << "";
        QTest::newRow("xdg-mime fails") << all << "" << 0 << "xdg-email" << "";
        QTest::newRow("no xdg-mime") << QStringList{"thunderbird", "xdg-email"} << "" << 0 << "xdg-email" << "";
        QTest::newRow("xdg-email finds no tool") << all << "evolution.desktop" << 3 << "xdg-email" << noProgram;
        QTest::newRow("xdg-email fails") << all << "evolution.desktop" << 4 << "xdg-email"
                                         << QString::fromUtf8("E-Mail-Programm nicht verfügbar (xdg-email 4).");
        QTest::newRow("xdg-email may not read") << all << "evolution.desktop" << 5 << "xdg-email"
                                                << QString::fromUtf8("E-Mail-Programm nicht verfügbar (xdg-email 5).");
        QTest::newRow("nothing at all") << QStringList{"thunderbird"} << "thunderbird.desktop" << 0 << "" << noProgram;
    }

    void programsInTheirOrder() {
        QFETCH(QStringList, programs);
        QFETCH(QString, handler);
        QFETCH(int, exitCode);
        QFETCH(QString, used);
        QFETCH(QString, error);
        UsePrograms(programs);
        if (!handler.isEmpty()) qputenv("PM_TEST_MAILTO", handler.toUtf8());
        qputenv("PM_TEST_EXIT", QByteArray::number(exitCode));

        TChildStarterRecorder starts;
        THandOffAnswers answers;
        const THandOffReport report = FirstAnswer(files_, answers);
        QCOMPARE(QString::fromStdString(report.Error), error);
        QCOMPARE(report.Outcome, error.isEmpty() ? THandOffReport::hoDone : THandOffReport::hoFailed);
        QVERIFY(!report.Late);
        // The answer comes after the program that gave it has ended, so the
        // starts are complete and the stand-ins' records written.
        // Without any program, xdg-email is still tried, and not found.
        QCOMPARE(starts.Programs(), std::vector<std::string>{used.isEmpty() ? "xdg-email" : used.toStdString()});
        if (used == "thunderbird") {
            const QString dir = QString::fromUtf8(QByteArray::fromStdString(dir_.string()).toPercentEncoding("/"));
            QCOMPARE(Args(Log("thunderbird")),
                         QStringList({"-compose", "subject='Bilder',attachment='file://" + dir + "/Urlaub%201.jpg,file://" +
                                                      dir + "/a%2Cb%27c.png,file://" + dir + "/Gr%C3%B6%C3%9Fe.jpg'"}));
        }
        if (used == "xdg-email") {
            QStringList expected{"--subject", "Bilder"};
            for (const fs::path& f : files_) expected << "--attach" << QString::fromStdString(f.string());
            QCOMPARE(Args(Log("xdg-email")), expected);
        }
    }

    // A handler that keeps xdg-email waiting is an answer of its own, and
    // xdg-email is left running; its end, here a failure, still answers.
    void waitingXdgEmailAnswersTwice() {
        UsePrograms({"xdg-email"});
        qputenv("PM_TEST_GATE", QByteArray::fromStdString(Log("gate").string()));
        qputenv("PM_TEST_EXIT", "4");
        fs::remove(Log("gate"));
        THandOffAnswers answers;
        const THandOffReport first = FirstAnswer({files_[0]}, answers);
        QCOMPARE(first.Outcome, THandOffReport::hoWaiting);
        QVERIFY(!first.Late);
        QVERIFY(fs::exists(Log("xdg-email")));
        QVERIFY(!fs::exists(Log("xdg-email.end")));
        std::ofstream(Log("gate")).put('1');
        QVERIFY(answers.WaitFor(2));
        QVERIFY(fs::exists(Log("xdg-email.end")));
        QCOMPARE(answers.Reports[1].Outcome, THandOffReport::hoFailed);
        QVERIFY(answers.Reports[1].Late);
        QCOMPARE(QString::fromStdString(answers.Reports[1].Error),
                 QString::fromUtf8("E-Mail-Programm nicht verfügbar (xdg-email 4)."));
    }

    void portalComesFirst_data() {
        QTest::addColumn<uint>("response");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("fallback"); // the next way was asked after the portal
        QTest::newRow("sent") << 0u << int(THandOffReport::hoDone) << false;
        QTest::newRow("cancelled by the user") << 1u << int(THandOffReport::hoCancelled) << false;
        QTest::newRow("portal failed") << 2u << int(THandOffReport::hoDone) << true;
    }

    void portalComesFirst() {
        QFETCH(uint, response);
        QFETCH(int, outcome);
        QFETCH(bool, fallback);
        if (busAddress_.isEmpty()) QSKIP("no dbus-daemon for a private bus");
        UsePrograms({"xdg-mime", "thunderbird", "xdg-email"});
        qputenv("PM_TEST_MAILTO", "thunderbird.desktop");
        qputenv("PM_TEST_EXIT", "0");

        qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
        QThread thread;
        QDBusConnection service = QDBusConnection::connectToBus(busAddress_, "fake-portal");
        TFakePortal portal(service);
        portal.ResponseCode = response;
        portal.moveToThread(&thread);
        thread.start();
        QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));

        TChildStarterRecorder starts;
        THandOffAnswers answers;
        const THandOffReport got = FirstAnswer(files_, answers);
        const QList<TPortalCall> calls = portal.Calls();

        service.unregisterService("org.freedesktop.portal.Desktop");
        service.unregisterObject("/org/freedesktop/portal/desktop");
        QThread* const self = QThread::currentThread();
        QMetaObject::invokeMethod(&portal, [&] { portal.moveToThread(self); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus("fake-portal");

        QCOMPARE(int(got.Outcome), outcome);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].Parent, QString());
        QCOMPARE(calls[0].Options.value("subject").toString(), QStringLiteral("Bilder"));
        for (const char* absent : {"address", "addresses", "cc", "bcc", "body"}) QVERIFY(!calls[0].Options.contains(absent));
        QStringList expected;
        for (const fs::path& f : files_) expected << QString::fromStdString(f.string());
        QCOMPARE(calls[0].Attached, expected);
        // After a portal failure the next way is Thunderbird.
        QCOMPARE(starts.Programs(), fallback ? std::vector<std::string>{"thunderbird"} : std::vector<std::string>{});
    }
};

QTEST_GUILESS_MAIN(MailTest)

#include "Mail.moc"
