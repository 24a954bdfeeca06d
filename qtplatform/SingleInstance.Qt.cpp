#include "qtplatform/SingleInstance.h"

#include "platform/SystemError.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace pm::platform {

namespace {

// Socket frame, all integers little-endian:
//   request:      kind u32, text length u32, token length u32, text, token (UTF-8)
//   reply:        u32
//   confirmation: one byte 1, sent by a sender that took the reply 1 in time
constexpr int kHeaderBytes = 12;
constexpr char kConfirmByte = 1;
// A connection that has not delivered its request (or, once accepted, its
// confirmation) by then is dropped, so a stuck client never holds resources
// of the first instance.
constexpr int kConnectionTimeoutMs = 10000;
// The handler applies the hand-off limits; the transport refuses only what no
// handler could accept, before buffering it.
constexpr uint32_t kMaxTextBytes = 1048576;
// Hand-offs whose sender has neither confirmed nor been answered after this
// long are dropped: the sender gave up long ago. Dropped only when the next
// hand-off arrives, never by a timer, so that a confirmation already waiting
// in the queue of a busy event loop is never beaten by it.
constexpr qint64 kForgetMs = 60000;
// The confirmation's own wait: it makes sure the message has left and, where
// the receiver answers in time, that the hand-off has been carried out.
constexpr int kConfirmMs = 2000;

void PutU32(QByteArray& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t GetU32(const QByteArray& in, int offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(in[offset + i]);
    return value;
}

QString NextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pm-single-instance-%1").arg(counter.fetch_add(1));
}

QString NextSocketKey() {
    static std::atomic<int> counter{0};
    return QStringLiteral("socket/%1").arg(counter.fetch_add(1));
}

QString BusKey(const QString& sender, qulonglong ticket) {
    return sender + QLatin1Char('/') + QString::number(ticket);
}

bool IsSocket(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

class TBusReceiver;
class TSocketReceiver;

struct TSingleInstance::TImpl {
    struct TRequest {
        uint32_t Kind = 0;
        QByteArray Text;
        QString Token;
        std::function<void(uint32_t)> Reply;
        QElapsedTimer Age;
    };
    struct TAccepted {
        THandOffAction Action;
        QElapsedTimer Age;
    };

    TInstanceNames Names;
    TInstanceRole Role = irFailed;
    bool Claimed = false;
    QString Error;
    QString RuntimeDir; // resolved; empty when there is none

    // Bus form.
    QString ConnectionName;
    bool BusOpened = false;
    bool BusConnected = false;
    bool OwnsName = false;
    TBusReceiver* BusObject = nullptr;

    // Socket form.
    QString LockPath;
    QString SocketPath;
    std::unique_ptr<QLockFile> Lock;
    TSocketReceiver* Server = nullptr;

    THandOffHandler Handler;
    // Arrived before the handler, in arrival order, by key.
    std::vector<std::pair<QString, TRequest>> Held;
    // Replied 1, carried out on the sender's confirmation.
    std::map<QString, TAccepted> Accepted;

    ~TImpl();
    QDBusConnection Bus() const { return QDBusConnection(ConnectionName); }
    QString Interface() const { return Names.BusName + QStringLiteral(".HandOff"); }

    void Receive(const QString& key, TRequest request) {
        request.Age.start();
        DropStale();
        if (Held.size() + Accepted.size() >= kMaxWaitingHandOffs) {
            request.Reply(0);
            return;
        }
        if (!Handler) {
            Held.emplace_back(key, std::move(request));
            return;
        }
        Decide(key, request);
    }

    void Decide(const QString& key, const TRequest& request) {
        THandOffAction action = Dispatch(request.Kind, request.Text, request.Token);
        if (!action) {
            request.Reply(0);
            return;
        }
        TAccepted& accepted = Accepted[key];
        accepted.Action = std::move(action);
        accepted.Age.start();
        request.Reply(1);
    }

    THandOffAction Dispatch(uint32_t kind, const QByteArray& text, const QString& token) const {
        try {
            return Handler(kind, text, token);
        } catch (...) {
            // The handler shows its own errors; here only the reply is left.
            return {};
        }
    }

    void Confirm(const QString& key) {
        const auto found = Accepted.find(key);
        if (found == Accepted.end()) return;
        const THandOffAction action = std::move(found->second.Action);
        Accepted.erase(found);
        try {
            action();
        } catch (...) {
            // As in Dispatch: the action reports its own failures.
        }
    }

    // The sender is gone or gave up: its hand-off is never carried out.
    void Forget(const QString& key) {
        Accepted.erase(key);
        std::erase_if(Held, [&](const auto& held) { return held.first == key; });
    }

    void DropStale() {
        std::erase_if(Accepted, [](const auto& entry) { return entry.second.Age.elapsed() > kForgetMs; });
        std::erase_if(Held, [](auto& held) {
            if (held.second.Age.elapsed() <= kForgetMs) return false;
            held.second.Reply(0);
            return true;
        });
    }

    bool ResolveRuntimeDir();
    void ConnectBus();
    enum TLockResult { lrTaken, lrBusy, lrUnusable };
    TLockResult TakeLock();
    void ReleaseLock();
    enum TNameResult { nrOwned, nrTaken, nrFailed };
    TNameResult ClaimName();
    void DropBusObject();
    enum TListenResult { lsListening, lsOtherFirst, lsFailed };
    TListenResult Listen();
    bool SendBus(uint32_t kind, const QByteArray& text, const QString& token);
    bool SendSocket(QLocalSocket& socket, uint32_t kind, const QByteArray& text, const QString& token);
};

// The receiving object on the bus. It is registered before the name is
// requested, so whoever sees the name also finds the object.
class TBusReceiver : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit TBusReceiver(TSingleInstance::TImpl& owner) : owner_(owner) {}

public slots:
    uint HandOff(uint kind, const QByteArray& text, const QString& token, qulonglong ticket) {
        setDelayedReply(true);
        QDBusConnection connection = this->connection();
        QDBusMessage call = message();
        owner_.Receive(BusKey(call.service(), ticket),
                       {kind, text, token,
                        [connection, call](uint32_t result) mutable {
                            connection.send(call.createReply(QVariant::fromValue<uint>(result)));
                        },
                        {}});
        return 0; // ignored: the reply goes out through the delayed path
    }

    void Confirm(qulonglong ticket) { owner_.Confirm(BusKey(message().service(), ticket)); }

private:
    TSingleInstance::TImpl& owner_;
};

class TSocketReceiver : public QObject {
    Q_OBJECT

public:
    // No access option: Qt would then create the socket elsewhere and rename
    // it over whatever file is in the way, live or stale. The runtime folder
    // is private to the user already.
    explicit TSocketReceiver(TSingleInstance::TImpl& owner) : owner_(owner) {
        connect(&server_, &QLocalServer::newConnection, this, &TSocketReceiver::Accept);
    }

    // The sockets go first, and without their signals: closing one would
    // otherwise reach this half-destroyed receiver.
    ~TSocketReceiver() override {
        for (auto& [socket, connection] : connections_) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            QObject::disconnect(connection.Timer, nullptr, this, nullptr);
            delete socket;
        }
    }

    QLocalServer& Server() { return server_; }

private:
    // Per connection: the request is read, then the reply awaited, then (for
    // a 1) the confirmation byte.
    enum TState { csRequest, csDeciding, csConfirming, csDone };

    struct TConnection {
        TState State = csRequest;
        QString Key;
        QTimer* Timer = nullptr;
    };

    void Accept() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            connections_[socket] = {csRequest, NextSocketKey(), timer};
            connect(timer, &QTimer::timeout, this, [this, socket] { TimedOut(socket); });
            timer->start(kConnectionTimeoutMs);
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
                // Read what the sender wrote before it closed: a confirmation
                // counts however soon it hung up afterwards.
                Read(socket);
                Finish(socket);
            });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
            // Data may already be there.
            Read(socket);
        }
    }

    void Finish(QLocalSocket* socket) {
        const auto found = connections_.find(socket);
        if (found == connections_.end()) return;
        if (found->second.State != csDone) owner_.Forget(found->second.Key);
        connections_.erase(found);
        socket->deleteLater();
    }

    void TimedOut(QLocalSocket* socket) {
        Read(socket);
        const auto found = connections_.find(socket);
        if (found == connections_.end()) return;
        if (found->second.State != csDone) owner_.Forget(found->second.Key);
        found->second.State = csDone;
        socket->abort();
    }

    static void Answer(QLocalSocket* socket, uint32_t result) {
        QByteArray reply;
        PutU32(reply, result);
        socket->write(reply);
    }

    void Read(QLocalSocket* socket) {
        const auto found = connections_.find(socket);
        if (found == connections_.end()) return;
        TConnection& connection = found->second;
        switch (connection.State) {
        case csRequest:
            ReadRequest(socket, connection);
            return;
        case csConfirming:
            if (socket->bytesAvailable() < 1) return;
            connection.State = csDone;
            if (socket->read(1) == QByteArray(1, kConfirmByte))
                owner_.Confirm(connection.Key);
            else
                owner_.Forget(connection.Key);
            socket->disconnectFromServer();
            return;
        case csDeciding:
        case csDone:
            return;
        }
    }

    void ReadRequest(QLocalSocket* socket, TConnection& connection) {
        if (socket->bytesAvailable() < kHeaderBytes) return;
        const QByteArray header = socket->peek(kHeaderBytes);
        const uint32_t kind = GetU32(header, 0);
        const uint32_t textBytes = GetU32(header, 4);
        const uint32_t tokenBytes = GetU32(header, 8);
        // Sizes are checked before anything is buffered for them.
        if (textBytes > kMaxTextBytes || tokenBytes > kMaxTokenBytes) {
            connection.State = csDone;
            socket->readAll();
            Answer(socket, 0);
            socket->disconnectFromServer();
            return;
        }
        const qint64 total = kHeaderBytes + qint64(textBytes) + qint64(tokenBytes);
        if (socket->bytesAvailable() < total) return;
        connection.State = csDeciding;
        socket->read(kHeaderBytes);
        QByteArray text = socket->read(textBytes);
        const QString token = QString::fromUtf8(socket->read(tokenBytes));
        QPointer<QLocalSocket> guard(socket);
        owner_.Receive(connection.Key, {kind, std::move(text), token,
                                        [this, guard](uint32_t result) {
                                            if (guard) Replied(guard, result);
                                        },
                                        {}});
    }

    void Replied(QLocalSocket* socket, uint32_t result) {
        const auto found = connections_.find(socket);
        if (found == connections_.end() || found->second.State != csDeciding) return;
        Answer(socket, result);
        if (result != 1) {
            found->second.State = csDone;
            socket->disconnectFromServer();
            return;
        }
        found->second.State = csConfirming;
        found->second.Timer->start(kConnectionTimeoutMs);
        // A confirmation that came with the request would be out of order
        // (the sender confirms only what it read), so none is waiting yet.
    }

    TSingleInstance::TImpl& owner_;
    QLocalServer server_;
    std::map<QLocalSocket*, TConnection> connections_;
};

TSingleInstance::TImpl::~TImpl() {
    // Held calls get their refusal, so no sender waits for nothing.
    std::vector<std::pair<QString, TRequest>> held;
    held.swap(Held);
    for (auto& request : held) request.second.Reply(0);
    Accepted.clear();
    if (BusOpened) {
        QDBusConnection bus = Bus();
        if (OwnsName) bus.interface()->unregisterService(Names.BusName);
        if (BusObject != nullptr) bus.unregisterObject(Names.ObjectPath);
        QDBusConnection::disconnectFromBus(ConnectionName);
    }
    delete BusObject;
    if (Server != nullptr) Server->Server().close(); // removes the socket file
    delete Server;
    if (Lock) Lock->unlock();
}

bool TSingleInstance::TImpl::ResolveRuntimeDir() {
    QString dir = Names.RuntimeDir;
    // $XDG_RUNTIME_DIR after Qt's check that only the user can enter it, else
    // a private folder Qt makes for the user.
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return false;
    RuntimeDir = dir;
    LockPath = QDir(dir).filePath(Names.FileStem + QStringLiteral(".lock"));
    SocketPath = QDir(dir).filePath(Names.FileStem + QStringLiteral(".socket"));
    return true;
}

void TSingleInstance::TImpl::ConnectBus() {
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() && !RuntimeDir.isEmpty()) {
        const QString userBus = QDir(RuntimeDir).filePath(QStringLiteral("bus"));
        if (IsSocket(userBus)) address = QStringLiteral("unix:path=") + userBus;
    }
    if (address.isEmpty()) return;
    ConnectionName = NextConnectionName();
    QDBusConnection bus = QDBusConnection::connectToBus(address, ConnectionName);
    BusOpened = true;
    BusConnected = bus.isConnected() && bus.interface() != nullptr;
}

TSingleInstance::TImpl::TLockResult TSingleInstance::TImpl::TakeLock() {
    Lock = std::make_unique<QLockFile>(LockPath);
    // Held for the program's whole life: only a dead holder makes it stale.
    Lock->setStaleLockTime(0);
    errno = 0;
    if (Lock->tryLock(0)) return lrTaken;
    const int lockErrno = errno;
    const QLockFile::LockError error = Lock->error();
    Lock.reset();
    if (error == QLockFile::LockFailedError || error == QLockFile::NoError) return lrBusy;
    Error = QString::fromStdString(
        SystemErrorText(error == QLockFile::PermissionError ? EACCES : (lockErrno != 0 ? lockErrno : EIO)));
    return lrUnusable;
}

void TSingleInstance::TImpl::ReleaseLock() {
    if (!Lock) return;
    Lock->unlock();
    Lock.reset();
}

void TSingleInstance::TImpl::DropBusObject() {
    if (BusObject == nullptr) return;
    Bus().unregisterObject(Names.ObjectPath);
    delete BusObject;
    BusObject = nullptr;
}

TSingleInstance::TImpl::TNameResult TSingleInstance::TImpl::ClaimName() {
    QDBusConnection bus = Bus();
    BusObject = new TBusReceiver(*this);
    if (!bus.registerObject(Names.ObjectPath, Interface(), BusObject, QDBusConnection::ExportAllSlots)) {
        DropBusObject();
        return nrFailed;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        Names.BusName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        OwnsName = true;
        return nrOwned;
    }
    DropBusObject();
    return reply.isValid() ? nrTaken : nrFailed;
}

TSingleInstance::TImpl::TListenResult TSingleInstance::TImpl::Listen() {
    Server = new TSocketReceiver(*this);
    QLocalServer& server = Server->Server();
    if (!server.listen(SocketPath) && server.serverError() == QAbstractSocket::AddressInUseError) {
        // We hold the lock, so a socket file left behind belongs to a first
        // instance that died. One that still answers means the lock file was
        // removed under a live instance: then that one stays the first.
        QLocalSocket probe;
        probe.connectToServer(SocketPath);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            delete Server;
            Server = nullptr;
            return lsOtherFirst;
        }
        QLocalServer::removeServer(SocketPath);
        server.listen(SocketPath);
    }
    if (server.isListening()) return lsListening;
    Error = server.errorString();
    delete Server;
    Server = nullptr;
    return lsFailed;
}

bool TSingleInstance::TImpl::SendBus(uint32_t kind, const QByteArray& text, const QString& token) {
    QDBusConnection bus = Bus();
    const qulonglong ticket = QRandomGenerator::system()->generate64();
    QDBusMessage call =
        QDBusMessage::createMethodCall(Names.BusName, Names.ObjectPath, Interface(), QStringLiteral("HandOff"));
    call << QVariant::fromValue<uint>(kind) << text << token << QVariant::fromValue<qulonglong>(ticket);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOffReplyMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    const QVariant value = reply.arguments().front();
    if (value.metaType() != QMetaType::fromType<uint>() || value.toUInt() != 1) return false;
    // Decided: accepted. The call only makes sure the confirmation has left
    // before this process ends; its answer changes nothing.
    QDBusMessage confirm =
        QDBusMessage::createMethodCall(Names.BusName, Names.ObjectPath, Interface(), QStringLiteral("Confirm"));
    confirm << QVariant::fromValue<qulonglong>(ticket);
    bus.call(confirm, QDBus::Block, kConfirmMs);
    return true;
}

bool TSingleInstance::TImpl::SendSocket(QLocalSocket& socket, uint32_t kind, const QByteArray& text,
                                        const QString& token) {
    const QByteArray tokenBytes = token.toUtf8();
    QByteArray frame;
    frame.reserve(kHeaderBytes + text.size() + tokenBytes.size());
    PutU32(frame, kind);
    PutU32(frame, static_cast<uint32_t>(text.size()));
    PutU32(frame, static_cast<uint32_t>(tokenBytes.size()));
    frame.append(text);
    frame.append(tokenBytes);

    const QDeadlineTimer deadline(kHandOffReplyMs);
    socket.write(frame);
    // A receiver that refuses early stops reading; its reply still counts.
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    while (socket.bytesAvailable() < 4 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    if (socket.bytesAvailable() < 4 || GetU32(socket.read(4), 0) != 1) return false;
    // Decided: accepted. The confirmation goes out before this start ends;
    // the receiver closes once it has carried the hand-off out, as the bus
    // form answers its confirmation.
    socket.write(QByteArray(1, kConfirmByte));
    socket.waitForBytesWritten(kConfirmMs);
    if (socket.state() == QLocalSocket::ConnectedState) socket.waitForDisconnected(kConfirmMs);
    return true;
}

TSingleInstance::TSingleInstance(TInstanceNames names) : impl_(std::make_unique<TImpl>()) {
    impl_->Names = std::move(names);
}

TSingleInstance::~TSingleInstance() = default;

TInstanceRole TSingleInstance::Claim() {
    TImpl& d = *impl_;
    if (d.Claimed) return d.Role;
    d.Claimed = true;
    d.Role = irFailed;
    const bool haveFolder = d.ResolveRuntimeDir();
    if (d.Names.UseBus) d.ConnectBus();

    if (!haveFolder) {
        // Nothing to lock: the bus name alone decides, atomically too.
        if (!d.BusConnected) {
            d.Error = QString::fromStdString(SystemErrorText(ENOENT));
            return d.Role;
        }
        const TImpl::TNameResult name = d.ClaimName();
        if (name == TImpl::nrFailed)
            d.Error = QString::fromStdString(SystemErrorText(ENOENT));
        else
            d.Role = name == TImpl::nrOwned ? irFirst : irSecond;
        return d.Role;
    }

    switch (d.TakeLock()) {
    case TImpl::lrBusy:
        d.Role = irSecond;
        return d.Role;
    case TImpl::lrUnusable:
        return d.Role;
    case TImpl::lrTaken:
        break;
    }
    // The lock decided. The name is claimed too, for senders on the bus; it
    // is taken only by a live first instance whose lock file is not ours (the
    // file was removed, or that start saw another runtime folder): that one
    // stays the first.
    if (d.BusConnected && d.ClaimName() == TImpl::nrTaken) {
        d.ReleaseLock();
        d.Role = irSecond;
        return d.Role;
    }
    switch (d.Listen()) {
    case TImpl::lsListening:
        d.Role = irFirst;
        break;
    case TImpl::lsOtherFirst:
        if (d.OwnsName) {
            d.Bus().interface()->unregisterService(d.Names.BusName);
            d.OwnsName = false;
            d.DropBusObject();
        }
        d.ReleaseLock();
        d.Role = irSecond;
        break;
    case TImpl::lsFailed:
        // Reachable on the bus alone, the instance still works.
        if (d.OwnsName) {
            d.Error.clear();
            d.Role = irFirst;
        } else {
            d.ReleaseLock();
        }
        break;
    }
    return d.Role;
}

QString TSingleInstance::ErrorText() const { return impl_->Error; }

bool TSingleInstance::UsesBus() const {
    return impl_->Role == irFirst ? impl_->OwnsName : impl_->Role == irSecond && impl_->BusConnected;
}

void TSingleInstance::SetHandler(THandOffHandler handler) {
    TImpl& d = *impl_;
    d.Handler = std::move(handler);
    if (!d.Handler) {
        // What waits for confirmation belongs to the receiver just removed.
        d.Accepted.clear();
        return;
    }
    std::vector<std::pair<QString, TImpl::TRequest>> held;
    held.swap(d.Held);
    // A sender that has given up meanwhile takes no notice of the reply and
    // never confirms, so nothing of its hand-off is carried out.
    for (auto& request : held) d.Decide(request.first, request.second);
}

bool TSingleInstance::Send(uint32_t kind, const QByteArray& text, const QString& activationToken) {
    TImpl& d = *impl_;
    if (d.Role != irSecond) return false;
    QDBusConnection bus = d.Bus();
    for (int attempt = 0; attempt < kHandOffTries; ++attempt) {
        if (d.BusConnected) {
            const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(d.Names.BusName);
            if (owned.isValid() && owned.value()) return d.SendBus(kind, text, activationToken);
        }
        if (!d.SocketPath.isEmpty()) {
            QLocalSocket socket;
            socket.connectToServer(d.SocketPath);
            if (socket.waitForConnected(1000)) return d.SendSocket(socket, kind, text, activationToken);
            socket.abort();
        }
        QThread::msleep(kHandOffPauseMs);
    }
    return false;
}

namespace {

// Parent and start time in clock ticks after boot (fields 4 and 22 of
// /proc/<pid>/stat) of a process that still runs (not a zombie).
bool StartOf(const QString& pid, QByteArray& parent, qint64& ticks) {
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.read(4096);
    // The command name (field 2) is in parentheses and may hold blanks.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z") return false;
    bool ok = false;
    ticks = fields[19].toLongLong(&ok);
    parent = fields[1];
    return ok;
}

} // namespace

bool SiblingStartsRunning() {
    try {
        const QString self = QString::number(::getpid());
        const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        QByteArray ownParent;
        qint64 ownStart = 0;
        if (program.isEmpty() || !StartOf(self, ownParent, ownStart)) return false;
        const qint64 window = qint64(kSiblingWindowMs) * ::sysconf(_SC_CLK_TCK) / 1000;
        const uint user = ::getuid();
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (pid == self || !pid.front().isDigit()) continue;
            QByteArray parent;
            qint64 start = 0;
            if (!StartOf(pid, parent, start) || parent != ownParent || std::llabs(start - ownStart) > window)
                continue;
            const QString path = QStringLiteral("/proc/") + pid;
            if (QFileInfo(path).ownerId() != user) continue;
            if (QFile::symLinkTarget(path + QStringLiteral("/exe")) == program) return true;
        }
    } catch (...) {
        // Not knowing, the first instance simply does not wait.
    }
    return false;
}

} // namespace pm::platform

#include "SingleInstance.Qt.moc"
