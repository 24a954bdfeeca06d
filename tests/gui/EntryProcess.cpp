// The real program, started many times at once in an isolated environment:
// exactly one start stays as the first instance and every other one hands off
// and ends with 0 (a refused one would sit on its busy box and be killed).
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

bool gHaveBus = false;
QByteArray gBusAddress;

QString Program() { return QStringLiteral(PM_BUILD_DIR "/photominify"); }

} // namespace

class TestEntryProcess : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    QProcessEnvironment Environment(bool useBus) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home_.path());
        for (const char* sub : {"config", "cache", "data"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()),
                       home_.filePath(QString::fromLatin1(sub)));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("run")));
        if (useBus)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(gBusAddress));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        return env;
    }

private slots:
    void initTestCase() {
        if (!QFileInfo(Program()).isExecutable()) QSKIP("photominify is not built");
        QVERIFY(home_.isValid());
        QVERIFY(QDir(home_.path()).mkpath(QStringLiteral("run")));
        QFile::setPermissions(home_.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void twentyStartsFoldIntoOne_data() {
        QTest::addColumn<bool>("useBus");
        QTest::newRow("socket") << false;
        QTest::newRow("bus") << true;
    }

    void twentyStartsFoldIntoOne() {
        QFETCH(bool, useBus);
        if (useBus && !gHaveBus) QSKIP("no session bus and no dbus-daemon to start one");
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 20; ++i) {
            auto start = std::make_unique<QProcess>();
            start->setProcessEnvironment(Environment(useBus));
            start->setWorkingDirectory(home_.path());
            start->start(Program(), {QStringLiteral("/copy"), QStringLiteral("bild%1.jpg").arg(i)});
            starts.push_back(std::move(start));
        }
        QElapsedTimer clock;
        clock.start();
        auto running = [&] {
            int count = 0;
            for (const auto& start : starts) count += start->state() != QProcess::NotRunning;
            return count;
        };
        while (running() > 1 && clock.elapsed() < 15000) QTest::qWait(20);
        const int stillRunning = running();
        int handedOff = 0;
        for (const auto& start : starts) {
            if (start->state() == QProcess::NotRunning) {
                handedOff += start->exitStatus() == QProcess::NormalExit && start->exitCode() == 0;
            } else {
                start->kill();
                start->waitForFinished(5000);
            }
        }
        QCOMPARE(stillRunning, 1);
        QCOMPARE(handedOff, 19);
    }

    // The verb's switches change the verb and never reach a running instance.
    void registerIgnoresRunningInstance() {
        QProcess first;
        first.setProcessEnvironment(Environment(false));
        first.start(Program(), {});
        QVERIFY(first.waitForStarted(5000));
        QTest::qWait(300);

        for (const char* sw : {"--REGISTER", "/unregister"}) {
            QProcess verb;
            verb.setProcessEnvironment(Environment(false));
            verb.start(Program(), {QString::fromLatin1(sw)});
            QVERIFY(verb.waitForFinished(10000));
            QCOMPARE(verb.exitCode(), 0);
            const bool registered = QString::fromLatin1(sw).contains(QStringLiteral("REGISTER"));
            const QDir apps(home_.filePath(QStringLiteral("data/applications")));
            QCOMPARE(!apps.entryList({QStringLiteral("*.desktop")}, QDir::Files).isEmpty(), registered);
        }
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished(5000);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const TPrivateBus bus;
    gHaveBus = bus.Available();
    gBusAddress = bus.Address();
    TestEntryProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "EntryProcess.moc"
