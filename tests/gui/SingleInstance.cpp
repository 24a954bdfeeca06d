// The hand-off between two starts over the real transports: the lock file and
// local socket always, the session bus when a private bus can be started (or
// one is given). Concurrent and crashing starts run as child processes of this
// same executable ("--child ...").
#include "app/PhotoMinify.h"
#include "qtplatform/SingleInstance.h"
#include "platform/SystemError.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include "support/Missing.h"

using pm::platform::TInstanceNames;
using pm::platform::TSingleInstance;

namespace {

bool gHaveBus = false;

TInstanceNames NamesFor(const QString& dir, bool useBus) {
    static std::atomic<int> counter{0};
    const QString tag = QStringLiteral("p%1n%2").arg(QCoreApplication::applicationPid()).arg(counter++);
    TInstanceNames names;
    names.BusName = QStringLiteral("Tolvane.PhotoMinify9.Test.") + tag;
    names.FileStem = QStringLiteral("Tolvane.PhotoMinify.9.") + tag;
    names.RuntimeDir = dir;
    names.UseBus = useBus;
    return names;
}

QStringList ChildArgs(const QString& mode, const TInstanceNames& names) {
    return {QStringLiteral("--child"), mode, names.UseBus ? QStringLiteral("1") : QStringLiteral("0"),
            names.BusName, names.FileStem, names.RuntimeDir};
}

QByteArray Utf16(const QString& text) {
    QByteArray bytes;
    for (const QChar ch : text) {
        bytes.append(static_cast<char>(ch.unicode() & 0xFF));
        bytes.append(static_cast<char>(ch.unicode() >> 8));
    }
    return bytes;
}

// Blocks until the parent writes a line (or closes standard input).
void AwaitGo() {
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return;
}

// Blocks until the parent closes standard input.
void AwaitEnd() {
    while (std::fgetc(stdin) != EOF) {
    }
}

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Child roles; "ready" is printed once a child waits for the parent's go,
// and a child holds what it has until the parent closes its input:
//   claim:          claims at the go, prints its role
//   siblings:       at the go prints 1 when it sees sibling starts, else 0
//   crash:          claims, prints its role, dies without cleaning up
//   send <args...>: second start with these arguments; exit 0 when accepted
int RunChild(const QStringList& args) {
    TInstanceNames names;
    names.UseBus = args.value(3) == QLatin1String("1");
    names.BusName = args.value(4);
    names.FileStem = args.value(5);
    names.RuntimeDir = args.value(6);
    const QString mode = args.value(2);
    TSingleInstance instance(names);

    if (mode == QLatin1String("claim")) {
        Say("ready");
        AwaitGo();
        const pm::platform::TInstanceRole role = instance.Claim();
        Say(role == pm::platform::irFirst ? "first" : role == pm::platform::irSecond ? "second" : "failed");
        AwaitEnd();
        return 0;
    }
    if (mode == QLatin1String("siblings")) {
        Say("ready");
        AwaitGo();
        Say(pm::platform::SiblingStartsRunning() ? "1" : "0");
        AwaitEnd();
        return 0;
    }
    if (mode == QLatin1String("crash")) {
        const bool first = instance.Claim() == pm::platform::irFirst;
        std::printf("%s\n", first ? "first" : "not first");
        std::fflush(stdout);
        std::raise(SIGKILL);
        return 1;
    }
    if (mode == QLatin1String("send")) {
        if (instance.Claim() != pm::platform::irSecond) return 4;
        std::vector<std::string> rest;
        for (qsizetype i = 7; i < args.size(); ++i) rest.push_back(args[i].toStdString());
        pm::SetCommandLine(rest);
        const pm::TCommandLine commandLine = pm::ReadCommandLine();
        const std::vector<uint8_t> text = pm::BuildHandOffText(commandLine.Files);
        const bool accepted = instance.Send(commandLine.Copy ? pm::kHandOffCopy : pm::kHandOffPlain,
                                            QByteArray(reinterpret_cast<const char*>(text.data()), qsizetype(text.size())),
                                            QString::fromStdString(pm::ActivationTokenOfThisStart()));
        return accepted ? 0 : 3;
    }
    return 2;
}

struct TStandIn : pm::IHandOffTarget {
    bool Accepts = true;
    std::vector<std::pair<std::vector<std::filesystem::path>, bool>> Added;
    std::vector<std::string> Tokens;

    bool AcceptsHandOff() const override { return Accepts; }
    void AddHandOff(const std::vector<std::filesystem::path>& files, bool copy) override { Added.emplace_back(files, copy); }
    void BringToFront(const std::string& token) override { Tokens.push_back(token); }
};

pm::platform::THandOffHandler HandlerFor(TStandIn& target) {
    return [&target](uint32_t kind, const QByteArray& text, const QString& token) -> pm::platform::THandOffAction {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.constData()),
                                             static_cast<std::size_t>(text.size()));
        std::optional<pm::THandOff> handOff = pm::CheckHandOff(&target, kind, bytes);
        if (!handOff) return {};
        return [&target, handOff = std::move(*handOff), token = token.toStdString()] {
            pm::CarryOutHandOff(target, handOff, token);
        };
    };
}

// Runs work on another thread while this one runs the first instance's event
// loop; returns what work returned. whileWaiting runs once, on this thread,
// as soon as when() holds and the events pending then have been handled.
int RunBeside(const std::function<int()>& work, const std::function<void()>& whileWaiting = {},
              const std::function<bool()>& when = {}) {
    constexpr int kRunning = -1000;
    std::atomic<int> verdict{kRunning};
    std::thread other([&] { verdict = work(); });
    QElapsedTimer clock;
    clock.start();
    bool waited = false;
    while (verdict == kRunning && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (whileWaiting && !waited && when && when()) {
            QCoreApplication::processEvents();
            waited = true;
            whileWaiting();
        }
    }
    other.join();
    return verdict;
}

// A second start on another thread. Returns the sender's verdict, or -1 when
// it was not a second start.
int SendFromThread(const TInstanceNames& names, uint32_t kind, const QByteArray& text, const QString& token,
                   const std::function<void()>& whileWaiting = {}) {
    return RunBeside(
        [&] {
            TSingleInstance second(names);
            if (second.Claim() != pm::platform::irSecond) return -1;
            return second.Send(kind, text, token) ? 1 : 0;
        },
        whileWaiting);
}

// Senders written against the wire formats: they read the reply and then
// confirm, or leave as a sender does that has given up. Return the reply.
// sent, when given, is set once the request is on its way.
int RawSocketSender(const TInstanceNames& names, bool confirm, std::atomic<bool>* sent = nullptr) {
    QLocalSocket socket;
    socket.connectToServer(QDir(names.RuntimeDir).filePath(names.FileStem + QStringLiteral(".socket")));
    if (!socket.waitForConnected(5000)) return -1;
    const QByteArray text = Utf16(QStringLiteral("/a.jpg"));
    QByteArray frame;
    for (const uint32_t value : {pm::kHandOffPlain, uint32_t(text.size()), 0u})
        for (int shift = 0; shift < 32; shift += 8) frame.append(char((value >> shift) & 0xFF));
    socket.write(frame + text);
    socket.waitForBytesWritten(5000);
    if (sent != nullptr) *sent = true;
    while (socket.bytesAvailable() < 4 && socket.waitForReadyRead(5000)) {
    }
    const QByteArray reply = socket.read(4);
    if (confirm) {
        socket.write(QByteArray(1, '\1'));
        socket.waitForBytesWritten(5000);
    }
    socket.disconnectFromServer();
    return reply.size() == 4 ? int(uint8_t(reply[0])) : -1;
}

int RawBusSender(const TInstanceNames& names, bool confirm, std::atomic<bool>* sent = nullptr) {
    const QString connectionName = QStringLiteral("raw-sender");
    int result = -1;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        const QString interface = names.BusName + QStringLiteral(".HandOff");
        QDBusMessage call =
            QDBusMessage::createMethodCall(names.BusName, names.ObjectPath, interface, QStringLiteral("HandOff"));
        call << QVariant::fromValue<uint>(pm::kHandOffPlain) << Utf16(QStringLiteral("/a.jpg")) << QString()
             << QVariant::fromValue<qulonglong>(7);
        QDBusPendingCall pending = bus.asyncCall(call, 5000);
        if (sent != nullptr) *sent = true;
        pending.waitForFinished();
        const QDBusMessage reply = pending.reply();
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
            result = int(reply.arguments().front().toUInt());
        if (confirm) {
            QDBusMessage confirmation =
                QDBusMessage::createMethodCall(names.BusName, names.ObjectPath, interface, QStringLiteral("Confirm"));
            confirmation << QVariant::fromValue<qulonglong>(7);
            bus.call(confirmation, QDBus::Block, 5000);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return result;
}

// The next line a child prints, without its end; empty when it printed none
// within 15 s or ended.
QByteArray ReadLine(QProcess& child) {
    QElapsedTimer clock;
    clock.start();
    while (!child.canReadLine() && clock.elapsed() < 15000)
        if (!child.waitForReadyRead(int(15000 - clock.elapsed()))) break;
    return child.readLine().trimmed();
}

// Restores an environment variable when the test ends, however it ends.
struct TSavedEnv {
    const char* Name;
    QByteArray Value;
    bool Was;
    explicit TSavedEnv(const char* name) : Name(name), Value(qgetenv(name)), Was(qEnvironmentVariableIsSet(name)) {}
    ~TSavedEnv() {
        if (Was)
            qputenv(Name, Value);
        else
            qunsetenv(Name);
    }
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;

    void transports() {
        QTest::addColumn<bool>("useBus");
        QTest::newRow("socket") << false;
        QTest::newRow("bus") << true;
    }


private slots:
    void payloadLimits_data() {
        QTest::addColumn<bool>("useBus");
        QTest::addColumn<uint32_t>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        const QByteArray mib(1048576, 'a'); // 524288 x U+0061
        for (const bool bus : {false, true}) {
            const char* t = bus ? "bus" : "socket";
            QTest::addRow("%s: exactly 1 MiB", t) << bus << pm::kHandOffCopy << mib << true;
            QTest::addRow("%s: 1 MiB + 2", t) << bus << pm::kHandOffCopy << mib + QByteArray("a\0", 2) << false;
            QTest::addRow("%s: odd length", t) << bus << pm::kHandOffPlain << QByteArray("/a\0", 3) << false;
            QTest::addRow("%s: U+0000", t) << bus << pm::kHandOffPlain << Utf16(QStringLiteral("/a")) + QByteArray(2, '\0') + Utf16(QStringLiteral("b")) << false;
            QTest::addRow("%s: unknown kind", t) << bus << uint32_t(0x504D3942) << Utf16(QStringLiteral("/a")) << false;
            QTest::addRow("%s: plain", t) << bus << pm::kHandOffPlain << Utf16(QStringLiteral("/a\n/b")) << true;
        }
    }

    void payloadLimits() {
        QFETCH(bool, useBus);
        QFETCH(uint32_t, kind);
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        const TInstanceNames names = NamesFor(runtime_.path(), useBus);
        TSingleInstance first(names);
        QCOMPARE(first.Claim(), pm::platform::irFirst);
        QCOMPARE(first.UsesBus(), useBus);
        TStandIn target;
        first.SetHandler(HandlerFor(target));

        QCOMPARE(SendFromThread(names, kind, text, QStringLiteral("token-1")), accepted ? 1 : 0);
        QCOMPARE(target.Added.size(), accepted ? 1u : 0u);
        QCOMPARE(target.Tokens, accepted ? std::vector<std::string>{"token-1"} : std::vector<std::string>{});
        if (accepted) {
            const std::optional<pm::THandOff> expected = pm::ParseHandOff(kind, std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.constData()), std::size_t(text.size())));
            QVERIFY(expected);
            QVERIFY(target.Added[0].first == expected->Files);
            QCOMPARE(target.Added[0].second, kind == pm::kHandOffCopy);
        }
    }

    void closingRefuses_data() { transports(); }
    void closingRefuses() {
        QFETCH(bool, useBus);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        const TInstanceNames names = NamesFor(runtime_.path(), useBus);
        TSingleInstance first(names);
        QCOMPARE(first.Claim(), pm::platform::irFirst);
        TStandIn target;
        target.Accepts = false;
        first.SetHandler(HandlerFor(target));
        QCOMPARE(SendFromThread(names, pm::kHandOffCopy, Utf16(QStringLiteral("/a.jpg")), {}), 0);
        QVERIFY(target.Added.empty());
        QVERIFY(target.Tokens.empty());
    }

    // The first instance takes its name before its window exists; a start in
    // that gap is answered once the window's handler is installed, unless its
    // sender has given up by then.
    void heldUntilHandler_data() {
        QTest::addColumn<bool>("useBus");
        QTest::addColumn<bool>("late");
        for (const bool bus : {false, true}) {
            QTest::addRow("%s: in time", bus ? "bus" : "socket") << bus << false;
            QTest::addRow("%s: after the sender gave up", bus ? "bus" : "socket") << bus << true;
        }
    }
    void heldUntilHandler() {
        QFETCH(bool, useBus);
        QFETCH(bool, late);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        const TInstanceNames names = NamesFor(runtime_.path(), useBus);
        TSingleInstance first(names);
        QCOMPARE(first.Claim(), pm::platform::irFirst);
        TStandIn target;
        const auto install = [&] { first.SetHandler(HandlerFor(target)); };
        if (late) {
            QCOMPARE(SendFromThread(names, pm::kHandOffPlain, Utf16(QStringLiteral("/a.jpg")), {}), 0);
            install();
            // A later hand-off carried out proves that the held one's turn has passed.
            QCOMPARE(SendFromThread(names, pm::kHandOffPlain, Utf16(QStringLiteral("/b.jpg")), {}), 1);
            QCOMPARE(target.Added.size(), 1u);
            QVERIFY(target.Added[0].first == std::vector<std::filesystem::path>{"/b.jpg"});
        } else {
            // The handler comes once the request has been sent and read.
            std::atomic<bool> sent{false};
            QCOMPARE(RunBeside([&] { return useBus ? RawBusSender(names, true, &sent) : RawSocketSender(names, true, &sent); },
                               install, [&] { return sent.load(); }),
                     1);
            QTRY_COMPARE(target.Added.size(), 1u);
        }
    }

    // Only a confirmed acceptance is carried out: a sender that gave up (its
    // reply came too late, it showed the busy box) never confirms.
    void onlyConfirmedHandOffsAreCarriedOut_data() {
        QTest::addColumn<bool>("useBus");
        QTest::addColumn<bool>("confirm");
        for (const bool bus : {false, true}) {
            QTest::addRow("%s: confirmed", bus ? "bus" : "socket") << bus << true;
            QTest::addRow("%s: sender gave up", bus ? "bus" : "socket") << bus << false;
        }
    }
    void onlyConfirmedHandOffsAreCarriedOut() {
        QFETCH(bool, useBus);
        QFETCH(bool, confirm);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        const TInstanceNames names = NamesFor(runtime_.path(), useBus);
        TSingleInstance first(names);
        QCOMPARE(first.Claim(), pm::platform::irFirst);
        TStandIn target;
        first.SetHandler(HandlerFor(target));
        QCOMPARE(RunBeside([&] { return useBus ? RawBusSender(names, confirm) : RawSocketSender(names, confirm); }),
                 1);
        if (confirm) {
            QTRY_COMPARE(target.Added.size(), 1u);
            QCOMPARE(target.Tokens.size(), 1u);
        } else {
            // A later confirmed hand-off carried out proves that the first
            // one's turn has passed.
            QCOMPARE(RunBeside([&] { return useBus ? RawBusSender(names, true) : RawSocketSender(names, true); }), 1);
            QTRY_COMPARE(target.Added.size(), 1u);
            QCOMPARE(target.Tokens.size(), 1u);
        }
    }

    // One lock decides for both channels: a start that has no bus (none
    // configured, or its connection failed) and one that has a bus never both
    // become first, in either order.
    void oneFirstAcrossChannels_data() {
        QTest::addColumn<bool>("firstBus");
        QTest::addColumn<bool>("secondBus");
        QTest::newRow("first on the bus, second without") << true << false;
        QTest::newRow("first without the bus, second on it") << false << true;
    }
    void oneFirstAcrossChannels() {
        QFETCH(bool, firstBus);
        QFETCH(bool, secondBus);
        if (!gHaveBus) PM_MISSING("dbus-daemon");
        TInstanceNames names = NamesFor(runtime_.path(), firstBus);
        TSingleInstance first(names);
        QCOMPARE(first.Claim(), pm::platform::irFirst);
        QCOMPARE(first.UsesBus(), firstBus);
        TStandIn target;
        first.SetHandler(HandlerFor(target));
        names.UseBus = secondBus;
        QCOMPARE(SendFromThread(names, pm::kHandOffPlain, Utf16(QStringLiteral("/a.jpg")), {}), 1);
        QCOMPARE(target.Added.size(), 1u);
    }

    // Without DBUS_SESSION_BUS_ADDRESS only the user bus in the runtime folder
    // counts; libdbus's fallback of starting a private bus is never taken, so
    // such a start meets the others through the socket.
    void busOnlyWhenNamed_data() {
        QTest::addColumn<bool>("userBus");
        QTest::newRow("no address, no user bus") << false;
        QTest::newRow("no address, user bus in the runtime folder") << true;
    }
    void busOnlyWhenNamed() {
        QFETCH(bool, userBus);
        const TSavedEnv address("DBUS_SESSION_BUS_ADDRESS");
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcess daemon;
        if (userBus) {
            const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
            if (program.isEmpty()) PM_MISSING("dbus-daemon");
            daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                   QStringLiteral("--address=unix:path=") + runtime.filePath(QStringLiteral("bus"))});
            QVERIFY(daemon.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath(QStringLiteral("bus"))), 10000);
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        {
            const TInstanceNames names = NamesFor(runtime.path(), true);
            TSingleInstance first(names);
            QCOMPARE(first.Claim(), pm::platform::irFirst);
            QCOMPARE(first.UsesBus(), userBus);
            TStandIn target;
            first.SetHandler(HandlerFor(target));
            QCOMPARE(SendFromThread(names, pm::kHandOffPlain, Utf16(QStringLiteral("/a.jpg")), {}), 1);
            QCOMPARE(target.Added.size(), 1u);
        }
        if (userBus) {
            daemon.kill();
            daemon.waitForFinished(5000);
        }
    }

    void relativePathsResolvedInSender_data() { transports(); }
    void relativePathsResolvedInSender() {
        QFETCH(bool, useBus);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        const TInstanceNames names = NamesFor(runtime_.path(), useBus);
        TSingleInstance first(names);
        QCOMPARE(first.Claim(), pm::platform::irFirst);
        TStandIn target;
        first.SetHandler(HandlerFor(target));

        QTemporaryDir senderDir;
        QProcess sender;
        sender.setWorkingDirectory(senderDir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("launcher-token"));
        sender.setProcessEnvironment(env);
        sender.start(QCoreApplication::applicationFilePath(),
                     ChildArgs(QStringLiteral("send"), names) << QStringLiteral("--COPY") << QStringLiteral("sub/a.jpg")
                                                              << QStringLiteral("/abs/b.png"));
        QTRY_VERIFY_WITH_TIMEOUT(sender.state() == QProcess::NotRunning, 15000);
        QCOMPARE(sender.exitCode(), 0);

        const std::filesystem::path base = QDir(senderDir.path()).canonicalPath().toStdString();
        QCOMPARE(target.Added.size(), 1u);
        QVERIFY(target.Added[0].first == (std::vector<std::filesystem::path>{base / "sub/a.jpg", "/abs/b.png"}));
        QVERIFY(target.Added[0].second);
        QCOMPARE(target.Tokens, std::vector<std::string>{"launcher-token"});
    }

    void oneOfTwoSimultaneousStarts_data() { transports(); }
    void oneOfTwoSimultaneousStarts() {
        QFETCH(bool, useBus);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        for (int round = 0; round < 5; ++round) {
            const TInstanceNames names = NamesFor(runtime_.path(), useBus);
            QProcess a, b;
            for (QProcess* child : {&a, &b})
                child->start(QCoreApplication::applicationFilePath(), ChildArgs(QStringLiteral("claim"), names));
            // Both are ready before either claims; each holds its claim until
            // both have said what they became.
            for (QProcess* child : {&a, &b}) QVERIFY(ReadLine(*child) == "ready");
            for (QProcess* child : {&a, &b}) child->write("go\n");
            QStringList roles = {QString::fromUtf8(ReadLine(a)), QString::fromUtf8(ReadLine(b))};
            for (QProcess* child : {&a, &b}) child->closeWriteChannel();
            QVERIFY(a.waitForFinished(15000));
            QVERIFY(b.waitForFinished(15000));
            roles.sort();
            QCOMPARE(roles, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        }
    }

    // Starts of the same program by the same parent at the same moment see
    // each other; this test process, another parent's child, is no sibling.
    void siblingStartsSeeEachOther_data() {
        QTest::addColumn<int>("starts");
        QTest::newRow("alone") << 1;
        QTest::newRow("three at once") << 3;
    }
    void siblingStartsSeeEachOther() {
        QFETCH(int, starts);
        const TInstanceNames names = NamesFor(runtime_.path(), false);
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < starts; ++i) {
            children.push_back(std::make_unique<QProcess>());
            children.back()->start(QCoreApplication::applicationFilePath(), ChildArgs(QStringLiteral("siblings"), names));
        }
        // All run before any looks; all keep running until each has looked.
        for (const auto& child : children) QVERIFY(ReadLine(*child) == "ready");
        for (const auto& child : children) child->write("go\n");
        for (const auto& child : children)
            QCOMPARE(ReadLine(*child), starts > 1 ? QByteArray("1") : QByteArray("0"));
        for (const auto& child : children) {
            child->closeWriteChannel();
            QVERIFY(child->waitForFinished(15000));
        }
    }

    // A first instance that died leaves a lock file naming a dead process and,
    // in the socket form, its socket file; the next start must become the
    // first instance and be reachable.
    void crashedFirstInstanceReplaced_data() { transports(); }
    void crashedFirstInstanceReplaced() {
        QFETCH(bool, useBus);
        if (useBus && !gHaveBus) PM_MISSING("dbus-daemon");
        const TInstanceNames names = NamesFor(runtime_.path(), useBus);
        QProcess crashed;
        crashed.start(QCoreApplication::applicationFilePath(), ChildArgs(QStringLiteral("crash"), names));
        QVERIFY(crashed.waitForFinished(15000));
        QCOMPARE(QString::fromUtf8(crashed.readAllStandardOutput()).trimmed(), QStringLiteral("first"));
        QCOMPARE(crashed.exitStatus(), QProcess::CrashExit);
        const QString socketFile = QDir(names.RuntimeDir).filePath(names.FileStem + QStringLiteral(".socket"));
        if (!useBus) QVERIFY(QFileInfo::exists(socketFile));

        // The bus notices the dead connection on its own schedule.
        std::unique_ptr<TSingleInstance> next;
        QElapsedTimer clock;
        clock.start();
        do {
            next = std::make_unique<TSingleInstance>(names);
            if (next->Claim() == pm::platform::irFirst) break;
            next.reset();
            QTest::qWait(50);
        } while (clock.elapsed() < 5000);
        QVERIFY(next);
        TStandIn target;
        next->SetHandler(HandlerFor(target));
        QCOMPARE(SendFromThread(names, pm::kHandOffPlain, Utf16(QStringLiteral("/a.jpg")), {}), 1);
        next.reset();
        if (!useBus) QVERIFY(!QFileInfo::exists(socketFile));
    }

    void noRuntimeFolderFails() {
        TInstanceNames names = NamesFor(runtime_.path() + QStringLiteral("/missing"), false);
        TSingleInstance instance(names);
        QCOMPARE(instance.Claim(), pm::platform::irFailed);
        QCOMPARE(instance.ErrorText(), QString::fromStdString(pm::platform::SystemErrorText(ENOENT)));
    }

    void noFirstInstanceGivesUp() {
        // A lock held without a listening socket: the sender tries 120 times
        // 25 ms apart and then reports failure.
        const TInstanceNames names = NamesFor(runtime_.path(), false);
        QLockFile lock(QDir(names.RuntimeDir).filePath(names.FileStem + QStringLiteral(".lock")));
        QVERIFY(lock.tryLock(0));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(SendFromThread(names, pm::kHandOffPlain, {}, {}), 0);
        QVERIFY(clock.elapsed() >= 120 * 25);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) return RunChild(app.arguments());
    const TPrivateBus bus;
    gHaveBus = bus.Available();
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstance.moc"
