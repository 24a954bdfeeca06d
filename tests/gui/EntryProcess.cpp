// The real program in an isolated environment: many starts at once under
// full CPU load fold into one window and one batch; help, version and the
// verb's switches without a display; termination through the window.
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include "support/Missing.h"
#include "support/Session.h"

namespace {

bool gHaveBus = false;
QByteArray gBusAddress;

QString Program() { return QStringLiteral(PM_BUILD_DIR "/photominify"); }

// Settings that keep the program off the network.
void WriteSettingsWithoutUpdates(const QTemporaryDir& home) {
    const QString settings = home.filePath(QStringLiteral("config/Tolvane/photoMinify/9"));
    QDir().mkpath(settings);
    QFile ini(settings + QStringLiteral("/photoMinify.ini"));
    if (!ini.open(QIODevice::WriteOnly)) qFatal("settings file not writable");
    ini.write("\xEF\xBB\xBF[Programm]\r\nAutoUpdate=0\r\n\r\n");
}

// A busy loop on every core for as long as it lives, at most two minutes, so
// a test that fails halfway never leaves the machine loaded.
class TBusyCores {
public:
    TBusyCores() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this, until] {
                volatile uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
                    for (int k = 0; k < 100000; ++k) spin = spin + 1;
            });
    }
    ~TBusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    TBusyCores(const TBusyCores&) = delete;
    TBusyCores& operator=(const TBusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace

class TestEntryProcess : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    QProcessEnvironment Environment(bool useBus) const {
        pmtest::TSession session(home_.path().toStdString());
        if (useBus) session.BusAddress = gBusAddress.toStdString();
        QProcessEnvironment env = session.ProcessEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

private slots:
    void initTestCase() {
        if (!QFileInfo(Program()).isExecutable()) QSKIP("photominify is not built");
        QVERIFY(home_.isValid());
    }

    // Twenty file-manager starts at once while every core runs a busy loop:
    // one window (one process stays), nineteen hand-offs accepted, and the
    // twenty files in one batch folder.
    void twentyStartsFoldIntoOne_data() {
        QTest::addColumn<bool>("useBus");
        QTest::newRow("socket") << false;
        QTest::newRow("bus") << true;
    }

    void twentyStartsFoldIntoOne() {
        QFETCH(bool, useBus);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = Environment(useBus);
        for (const char* sub : {"config", "cache", "data"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()),
                       home.filePath(QString::fromLatin1(sub)));
        WriteSettingsWithoutUpdates(home);
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(QColor(0x40, 0x80, 0xC0));
        for (int i = 0; i < 20; ++i) QVERIFY(picture.save(home.filePath(QStringLiteral("bild%1.png").arg(i))));

        std::vector<std::unique_ptr<QProcess>> starts;
        const QString cache = home.filePath(QStringLiteral("cache/Tolvane/photoMinify/9"));
        const auto batches = [&] { return QDir(cache).entryList({QStringLiteral("PM-*")}, QDir::Dirs); };
        const auto running = [&] {
            int count = 0;
            for (const auto& start : starts) count += start->state() != QProcess::NotRunning;
            return count;
        };
        const auto copies = [&] {
            const QStringList folders = batches();
            return folders.size() == 1 ? QDir(cache + QLatin1Char('/') + folders.front()).entryList(QDir::Files).size()
                                       : 0;
        };
        {
            const TBusyCores load;
            for (int i = 0; i < 20; ++i) {
                auto start = std::make_unique<QProcess>();
                start->setProcessEnvironment(env);
                start->setWorkingDirectory(home.path());
                start->start(Program(), {QStringLiteral("/copy"), QStringLiteral("bild%1.png").arg(i)});
                starts.push_back(std::move(start));
            }
            // Done once one process is left and the batch folder holds every
            // copy; a second batch folder is a failure at once. The bound only
            // ends a hang: under load and sanitizers a start takes many times
            // its usual time, and a refused start would sit on its busy box.
            QElapsedTimer clock;
            clock.start();
            while ((running() > 1 || copies() < 20) && batches().size() < 2 && clock.elapsed() < 120000)
                QTest::qWait(50);
        }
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
        const QString state = QStringLiteral("%1 running, %2 handed off, batches %3, %4 copies")
                                  .arg(stillRunning)
                                  .arg(handedOff)
                                  .arg(batches().join(QLatin1Char(' ')))
                                  .arg(copies());
        QVERIFY2(stillRunning == 1 && handedOff == 19 && batches().size() == 1 && copies() == 20, qPrintable(state));
    }

    // Terminals without a display and install scripts run the verb's
    // switches too; without a screen the failure goes to standard error.
    void verbWithoutScreen_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("breakDataFolder");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("error");
        QTest::newRow("register") << QStringLiteral("--register") << false << 0 << true << QString();
        QTest::newRow("unregister") << QStringLiteral("/Unregister") << false << 0 << false << QString();
        QTest::newRow("failing") << QStringLiteral("/register") << true << 1 << false
                                 << QString::fromUtf8("Kontextmenü nicht beschreibbar.");
    }

    void verbWithoutScreen() {
        QFETCH(QString, arg);
        QFETCH(bool, breakDataFolder);
        QFETCH(int, exitCode);
        QFETCH(bool, registered);
        QFETCH(QString, error);
        QProcessEnvironment env = Environment(false);
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
        // A file where the data folder belongs: nothing can be written below it.
        const QString blocked = home_.filePath(QStringLiteral("not-a-folder"));
        if (breakDataFolder) {
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
            env.insert(QStringLiteral("XDG_DATA_HOME"), blocked);
        }
        QProcess verb;
        verb.setProcessEnvironment(env);
        verb.start(Program(), {arg});
        QVERIFY(verb.waitForFinished(10000));
        QCOMPARE(verb.exitStatus(), QProcess::NormalExit);
        QCOMPARE(verb.exitCode(), exitCode);
        const QString stderrText = QString::fromUtf8(verb.readAllStandardError());
        if (!error.isEmpty()) QVERIFY2(stderrText.contains(error), qPrintable(stderrText));
        QCOMPARE(QFileInfo::exists(home_.filePath(QStringLiteral("data/applications/Tolvane.PhotoMinify9.desktop"))),
                 registered);
    }

    // Help and version answer on standard output before any platform set-up,
    // so also from a terminal without a display.
    void helpAndVersion_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<QString>("pattern");
        const QString help = QStringLiteral("^Aufruf: photominify .*--copy .*DATEI.*--register.*--unregister.*"
                                            "--help.*--version.*Exit-Status");
        const QString version = QStringLiteral("^photominify \\d+\\.\\d+\\.\\d+\\.\\d+\n$");
        for (const bool screen : {false, true}) {
            const char* where = screen ? "screen" : "no screen";
            QTest::addRow("help, %s", where) << QStringLiteral("--help") << screen << help;
            QTest::addRow("short help, %s", where) << QStringLiteral("-h") << screen << help;
            QTest::addRow("version, %s", where) << QStringLiteral("--version") << screen << version;
        }
    }

    void helpAndVersion() {
        QFETCH(QString, arg);
        QFETCH(bool, screen);
        QFETCH(QString, pattern);
        QProcessEnvironment env = Environment(false);
        if (!screen)
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(QString::fromLatin1(name));
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess info;
        info.setProcessEnvironment(env);
        info.start(Program(), {arg, QStringLiteral("bild.jpg")});
        QVERIFY(info.waitForFinished(10000));
        QCOMPARE(info.exitStatus(), QProcess::NormalExit);
        QCOMPARE(info.exitCode(), 0);
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(out).hasMatch(),
                 qPrintable(out));
        // No window, no claim: nothing was set up in the runtime folder.
        QVERIFY(QDir(runtime.path()).isEmpty());
    }

    // The verb's switches change the verb and never reach a running instance.
    // A termination request (session end, kill) takes the close path: idle it
    // ends at once; during a batch it cancels, waits for the workers and ends,
    // leaving no copy in the batch folder that its marker does not record.
    void terminationClosesThroughTheWindow_data() {
        QTest::addColumn<int>("images");
        QTest::newRow("idle") << 0;
        QTest::newRow("during a batch") << 6;
    }

    void terminationClosesThroughTheWindow() {
        QFETCH(int, images);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = Environment(false);
        for (const char* sub : {"config", "cache", "data"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()),
                       home.filePath(QString::fromLatin1(sub)));
        WriteSettingsWithoutUpdates(home);

        QStringList files;
        QImage noise(3000, 2000, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) row[x] = QRandomGenerator::global()->generate();
        }
        for (int i = 0; i < images; ++i) {
            files << home.filePath(QStringLiteral("big%1.png").arg(i));
            QVERIFY(noise.save(files.back()));
        }

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(Program(), files);
        QVERIFY(program.waitForStarted(5000));
        const QString cache = home.filePath(QStringLiteral("cache/Tolvane/photoMinify/9"));
        QElapsedTimer clock;
        clock.start();
        if (images > 0) {
            // The batch has started once its folder exists.
            while (QDir(cache).entryList({QStringLiteral("PM-*")}, QDir::Dirs).isEmpty() && clock.elapsed() < 20000)
                QTest::qWait(20);
            QVERIFY(!QDir(cache).entryList({QStringLiteral("PM-*")}, QDir::Dirs).isEmpty());
        } else {
            QTest::qWait(500);
        }
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        for (const QString& folder : QDir(cache).entryList({QStringLiteral("PM-*")}, QDir::Dirs)) {
            const QDir batch(cache + QLatin1Char('/') + folder);
            QFile marker(batch.filePath(QStringLiteral(".photoMinify9")));
            QVERIFY(marker.open(QIODevice::ReadOnly));
            const QString records = QString::fromUtf8(marker.readAll());
            const QStringList copies = batch.entryList(QDir::Files);
            QVERIFY(copies.size() < images); // cancelled before the end
            for (const QString& copy : copies) QVERIFY2(records.contains(copy), qPrintable(copy));
        }
    }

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
