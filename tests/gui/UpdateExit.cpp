// The real program with its automatic update check hanging on a server that
// accepts the connection and then says nothing: each termination request
// ends the process at once, not after the client's time-outs (15 s to
// connect, 60 s without data).
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "support/Session.h"

#include <csignal>
#include <memory>
#include <vector>

namespace {

QString Program() { return QStringLiteral(PM_BUILD_DIR "/photominify"); }

} // namespace

class TestUpdateExit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so a build without the program reports a
        // skip and not three failures.
        if (!QFileInfo(Program()).isExecutable()) QSKIP("photominify is not built");
    }

    void terminationEndsAStalledCheck_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void terminationEndsAStalledCheck() {
        QFETCH(int, signal);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        std::vector<std::unique_ptr<QTcpSocket>> held;

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = pmtest::TSession(home.path().toStdString()).ProcessEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Sanitizer builds only (tests/data/README.md).
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" PM_TEST_DATA "/lsan-openssl-exit.supp:print_suppressions=0"));
        env.insert(QStringLiteral("PHOTOMINIFY_UPDATE_URL"),
                   QStringLiteral("https://127.0.0.1:%1/updateinfo/photominify-debian-amd64.info")
                       .arg(silent.serverPort()));

        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(Program(), {});
        QVERIFY(program.waitForStarted(5000));
        // The automatic check of a first start has connected and now waits.
        QVERIFY2(silent.waitForNewConnection(20000), "the automatic check did not connect");
        held.emplace_back(silent.nextPendingConnection());
        QTest::qWait(300);

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(30000));
        const QByteArray output = program.readAll();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, output.constData());
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestUpdateExit)
#include "UpdateExit.moc"
