// The desktop services the window reaches over the session bus, against a
// stand-in desktop on a private bus: the portal's file chooser (and the
// fall-back when no portal offers one) and the notification service with the
// click that comes back.
#include "PrivateBus.h"

#include "app/Resize.Main.Results.h"
#include "options/Resize.Folders.h"
#include "qtplatform/FileChooser.h"
#include "qtplatform/Notification.h"
#include "qtplatform/Portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/Missing.h"

using namespace pm;

namespace {

// The stand-in portal and notification server. It runs on its own thread
// with its own connection, so it answers while the main thread waits in a
// nested loop; it can hold calls unanswered for the test to answer later.
class TFakeDesktop : public QDBusVirtualObject {
public:
    // Settings, written by the test before a call.
    std::atomic<uint> ChooserVersion{3};
    std::atomic<uint> ChooserCode{0};
    std::atomic<bool> HoldResponse{false}; // no Response until the test sends it
    std::atomic<uint> NextId{42};          // of the next notification
    std::atomic<bool> HoldCalls{false};    // no answer to Get or Notify until the test sends it
    // Neither atomic nor guarded by Lock, so change it only while no chooser call is under way.
    QStringList Uris;

    // What the program sent, read by the test after a call.
    mutable QMutex Lock;
    QString Title;
    QVariantMap Options;
    QList<QVariant> NotifyArguments;
    QString Caller;
    QString HeldRequest; // the request whose Response is held back
    QList<QDBusMessage> HeldCalls; // unanswered, oldest first

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        const QString member = message.member();
        if (HoldCalls && (member == QLatin1String("Get") || member == QLatin1String("Notify"))) {
            QMutexLocker locker(&Lock);
            message.setDelayedReply(true);
            HeldCalls.push_back(message);
            if (member == QLatin1String("Notify")) NotifyArguments = message.arguments();
            return true;
        }
        if (member == QLatin1String("Get")) {
            const QString iface = message.arguments().value(0).toString();
            if (iface != QLatin1String("org.freedesktop.portal.FileChooser") || ChooserVersion == 0) {
                bus.send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
            } else {
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(ChooserVersion)))));
            }
            return true;
        }
        if (member == QLatin1String("OpenFile")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(2));
            {
                QMutexLocker locker(&Lock);
                Title = message.arguments().value(1).toString();
                Options = options;
            }
            QString sender = message.service().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                                    QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            if (HoldResponse) {
                QMutexLocker locker(&Lock);
                HeldRequest = request;
                return true;
            }
            QDBusMessage response =
                QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                           QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uris"), Uris);
            response << uint(ChooserCode) << results;
            bus.send(response);
            return true;
        }
        if (member == QLatin1String("Notify")) {
            {
                QMutexLocker locker(&Lock);
                NotifyArguments = message.arguments();
                Caller = message.service();
            }
            // Each notification its own id, from 42 on.
            bus.send(message.createReply(uint(NextId++)));
            return true;
        }
        return false;
    }
};

// Decodes a portal filter list, a(sa(us)), into "name: kind glob, …" lines.
QStringList FilterLines(const QVariant& value) {
    QStringList lines;
    // Qt has no built-in type for this nested signature, so the value arrives still packed and is
    // read step by step. Each begin call needs its end call at the same depth, or the reading
    // position is lost.
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString name;
        arg.beginStructure();
        arg >> name;
        QStringList patterns;
        arg.beginArray();
        while (!arg.atEnd()) {
            uint kind = 0;
            QString pattern;
            arg.beginStructure();
            arg >> kind >> pattern;
            arg.endStructure();
            // An entry "RAW" with (0, "*.dng") and (0, "*.DNG") becomes "RAW: 0 *.dng, 0 *.DNG".
            patterns << QString::number(kind) + QLatin1Char(' ') + pattern;
        }
        arg.endArray();
        arg.endStructure();
        lines << name + QStringLiteral(": ") + patterns.join(QStringLiteral(", "));
    }
    arg.endArray();
    return lines;
}

} // namespace

class DesktopServicesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TPrivateBus> bus_;
    QThread thread_;
    // Lives on thread_ and is deleted there; stays null when initTestCase skips.
    TFakeDesktop* fake_ = nullptr;

    // Sends a signal from the stand-in's own connection, as the server would.
    void EmitFromFake(QDBusMessage signal) {
        // Blocks until the signal has been handed to the connection, so successive calls send in
        // order. It must not be called from thread_ itself, which would then wait for itself.
        QMetaObject::invokeMethod(
            fake_, [signal] { QDBusConnection(QStringLiteral("fake-desktop")).send(signal); },
            Qt::BlockingQueuedConnection);
    }

    // Sends a signal from this test's own connection, as any program on the
    // bus could, and returns once the bus has passed it on: the call behind
    // it is answered after that, so the signal is ahead of anything later.
    static void EmitFromOtherProgram(const QDBusMessage& signal) {
        QDBusConnection::sessionBus().send(signal);
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    }

    // The oldest call the stand-in holds, once it has one.
    std::optional<QDBusMessage> HeldCall() {
        const bool held = QTest::qWaitFor([this] {
            QMutexLocker locker(&fake_->Lock);
            return !fake_->HeldCalls.isEmpty();
        });
        if (!held) return std::nullopt;
        QMutexLocker locker(&fake_->Lock);
        return fake_->HeldCalls.takeFirst();
    }

private slots:
    void initTestCase() {
        bus_ = std::make_unique<TPrivateBus>();
        if (!bus_->Available()) PM_MISSING("dbus-daemon");
        thread_.start();
        fake_ = new TFakeDesktop;
        fake_->moveToThread(&thread_);
        bool ready = false;
        const QString address = QString::fromUtf8(bus_->Address());
        QMetaObject::invokeMethod(
            fake_,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-desktop"));
                ready = bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
                        bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
                        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), fake_) &&
                        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), fake_);
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(ready);
    }

    void cleanupTestCase() {
        if (fake_ != nullptr) {
            QMetaObject::invokeMethod(
                fake_,
                [this] {
                    // The connection goes first, so no message can reach the object while it is
                    // being deleted. Both happen on the thread the object belongs to.
                    QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
                    delete fake_;
                },
                Qt::BlockingQueuedConnection);
        }
        // The thread must have ended before thread_ is destroyed, since Qt aborts on destroying a
        // running QThread.
        thread_.quit();
        thread_.wait();
    }

    // The chooser gets every pattern in both cases and hands back local paths;
    // a cancel is an empty choice, not a reason to show a second dialog.
    void portalOpensFiles() {
        fake_->ChooserVersion = 3;
        fake_->ChooserCode = 0;
        // The escaped spaces check that URIs are decoded and not merely cut: "%20" has to come
        // back as a blank.
        fake_->Uris = {QStringLiteral("file:///tmp/Urlaub%20am%20See.JPG"), QStringLiteral("file:///tmp/b.nef")};
        const std::optional<QStringList> chosen =
            platform::PortalOpenFiles(nullptr, QStringLiteral("Öffnen"), ChooserFilters(QString::fromUtf8(kOpenDialogFilter)));
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, (QStringList{QStringLiteral("/tmp/Urlaub am See.JPG"), QStringLiteral("/tmp/b.nef")}));

        QMutexLocker locker(&fake_->Lock);
        QCOMPARE(fake_->Title, QStringLiteral("Öffnen"));
        QCOMPARE(fake_->Options.value(QStringLiteral("multiple")).toBool(), true);
        const QStringList filters = FilterLines(fake_->Options.value(QStringLiteral("filters")));
        QCOMPARE(filters.size(), 2);
        QVERIFY(filters[0].startsWith(QStringLiteral("Bilder und RAW-Dateien: 0 *.jpg, 0 *.JPG, 0 *.jpeg, 0 *.JPEG")));
        QVERIFY(filters[1].startsWith(QStringLiteral("Kamera-RAW: 0 *.dng, 0 *.DNG")));
        locker.unlock();

        // Uris still holds the two files and is sent along, so the empty result has to come from
        // the code 1.
        fake_->ChooserCode = 1;
        const std::optional<QStringList> cancelled = platform::PortalOpenFiles(nullptr, QString(), {});
        QVERIFY(cancelled.has_value());
        QVERIFY(cancelled->isEmpty());
    }

    // Folders need version 3 of the chooser; without a portal (or with an
    // older one) the caller is told to show its own dialog.
    void portalChoosesFolder() {
        fake_->ChooserCode = 0;
        fake_->Uris = {QStringLiteral("file:///srv/Bilder")};
        fake_->ChooserVersion = 3;
        const std::optional<QStringList> chosen =
            platform::PortalChooseFolder(nullptr, QString(), QStringLiteral("/home/ä"));
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, QStringList{QStringLiteral("/srv/Bilder")});
        {
            QMutexLocker locker(&fake_->Lock);
            QCOMPARE(fake_->Options.value(QStringLiteral("directory")).toBool(), true);
            // The folder travels as UTF-8 bytes with a closing zero: six for "/home/", two for "ä"
            // and the zero make 9. The explicit length keeps that zero in the expected value.
            QCOMPARE(fake_->Options.value(QStringLiteral("current_folder")).toByteArray(),
                     QByteArray("/home/\xc3\xa4", 9));
        }
        fake_->ChooserVersion = 2;
        QVERIFY(!platform::PortalChooseFolder(nullptr, QString(), QString()).has_value());
        // Now the version query itself fails, and opening files must give no value either.
        fake_->ChooserVersion = 0;
        QVERIFY(!platform::PortalOpenFiles(nullptr, QString(), {}).has_value());
        fake_->ChooserVersion = 3;
    }

    // A portal slow to say which chooser it has does not hold the window:
    // its timers run meanwhile (another click there gets nothing), and the
    // portal's dialog comes once the answer is in.
    void chooserWaitsWithoutHoldingTheThread() {
        fake_->ChooserVersion = 3;
        fake_->ChooserCode = 0;
        fake_->Uris = {QStringLiteral("file:///tmp/a.jpg")};
        fake_->HoldCalls = true;
        std::optional<QStringList> meanwhile;
        bool released = false;
        QTimer::singleShot(0, this, [&] {
            const std::optional<QDBusMessage> held = HeldCall();
            fake_->HoldCalls = false;
            if (!held) return;
            meanwhile = platform::PortalOpenFiles(nullptr, QString(), {});
            QDBusConnection(QStringLiteral("fake-desktop"))
                .send(held->createReply(QVariant::fromValue(QDBusVariant(uint(3)))));
            released = true;
        });
        const std::optional<QStringList> chosen = platform::PortalOpenFiles(nullptr, QString(), {});
        fake_->HoldCalls = false;
        QVERIFY(released);
        QCOMPARE(meanwhile, std::optional<QStringList>(QStringList()));
        QCOMPARE(chosen, std::optional<QStringList>(QStringList{QStringLiteral("/tmp/a.jpg")}));
    }

    // The same requests without waiting, for the window's thread: answers
    // come through the event loop, never inside the call; a portal silent
    // past the wait is reported so, and its late answer still arrives.
    void portalWithoutWaiting() {
        const QString chooser = QStringLiteral("org.freedesktop.portal.FileChooser");
        QObject context;
        std::vector<uint> versions;
        for (const uint offered : {3u, 0u}) {
            fake_->ChooserVersion = offered;
            versions.clear();
            platform::QueryPortalVersion(chooser, &context, [&](uint version) { versions.push_back(version); });
            QVERIFY(versions.empty());
            QTRY_COMPARE(versions.size(), size_t(1));
            QCOMPARE(versions.front(), offered);
        }
        fake_->ChooserVersion = 3;

        std::vector<std::pair<std::optional<platform::TPortalResponse>, bool>> answers;
        const auto record = [&](const std::optional<platform::TPortalResponse>& response, bool late) {
            answers.emplace_back(response, late);
        };
        fake_->HoldResponse = true;
        // The wait is the request's own, short here so the test sees it run out.
        platform::SendPortalRequest(chooser, QStringLiteral("OpenFile"), {QString(), QString()}, {}, 100, &context, record);
        QVERIFY(answers.empty());
        QTRY_COMPARE(answers.size(), size_t(1));
        QVERIFY(answers[0].first.has_value());
        QVERIFY(!answers[0].first->Answered);
        QVERIFY(!answers[0].second);
        QString held;
        {
            QMutexLocker locker(&fake_->Lock);
            held = fake_->HeldRequest;
        }
        QVERIFY(!held.isEmpty());
        // Another program on the bus cannot answer for the portal.
        QDBusMessage spoofed = QDBusMessage::createSignal(held, QStringLiteral("org.freedesktop.portal.Request"),
                                                          QStringLiteral("Response"));
        spoofed << uint(0) << QVariantMap();
        EmitFromOtherProgram(spoofed);
        QDBusMessage response = QDBusMessage::createSignal(held, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << uint(1) << QVariantMap();
        EmitFromFake(response);
        QTRY_COMPARE(answers.size(), size_t(2));
        QVERIFY(answers[1].second);
        QVERIFY(answers[1].first->Answered);
        QCOMPARE(answers[1].first->Code, uint(platform::TPortalResponse::prCancelled));
        fake_->HoldResponse = false;

        // A method the portal does not have: the call fails, nothing else comes.
        answers.clear();
        platform::SendPortalRequest(chooser, QStringLiteral("NoSuchMethod"), {}, {}, 100, &context, record);
        QTRY_COMPARE(answers.size(), size_t(1));
        QVERIFY(!answers[0].first.has_value());
    }

    // One notification under the program's desktop entry; its click (and only
    // the click on this notification) comes back.
    void notificationAndItsClick() {
        platform::TDesktopNotifier notifier;
        QSignalSpy answered(&notifier, &platform::TDesktopNotifier::Answered);
        int clicks = 0;
        notifier.Show(QStringLiteral("Tolvane photoMinify"), QString::fromUtf8("6 Bilder · 4,28 MB"),
                      [&] { ++clicks; });
        QVERIFY(answered.wait());
        QCOMPARE(answered.front().front().toBool(), true);
        QString caller;
        {
            QMutexLocker locker(&fake_->Lock);
            const QList<QVariant>& a = fake_->NotifyArguments;
            QCOMPARE(a.size(), 8);
            QCOMPARE(a[0].toString(), QStringLiteral("photoMinify"));
            QCOMPARE(a[3].toString(), QStringLiteral("Tolvane photoMinify"));
            QCOMPARE(a[4].toString(), QString::fromUtf8("6 Bilder · 4,28 MB"));
            QCOMPARE(a[5].toStringList().value(0), QStringLiteral("default"));
            QCOMPARE(qdbus_cast<QVariantMap>(a[6]).value(QStringLiteral("desktop-entry")).toString(),
                     QStringLiteral("Tolvane.PhotoMinify9"));
            caller = fake_->Caller;
        }
        auto invoked = [](uint id, const char* action) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("ActionInvoked"));
            signal << id << QString::fromLatin1(action);
            return signal;
        };
        // A second notification's click comes last; once it is in, every
        // earlier signal has been dealt with (the bus keeps their order).
        platform::TDesktopNotifier later;
        QSignalSpy laterAnswered(&later, &platform::TDesktopNotifier::Answered);
        int laterClicks = 0;
        later.Show(QStringLiteral("Tolvane photoMinify"), QStringLiteral("später"), [&] { ++laterClicks; });
        QVERIFY(laterAnswered.wait());
        // Another program on the bus cannot click for the server.
        EmitFromOtherProgram(invoked(42, "default"));
        EmitFromFake(invoked(7, "default"));
        EmitFromFake(invoked(42, "other"));
        EmitFromFake(invoked(42, "default"));
        EmitFromFake(invoked(43, "default"));
        QTRY_COMPARE(laterClicks, 1);
        QCOMPARE(clicks, 1);
        QVERIFY(!caller.isEmpty());
    }

    // A server that takes its time holds nothing up: Show returns before its
    // answer, which still counts when it comes. A refusal shows nothing and
    // leaves the earlier notification's click in place.
    void notificationDoesNotWaitForTheServer() {
        fake_->HoldCalls = true;
        const auto release = qScopeGuard([this] { fake_->HoldCalls = false; });
        platform::TDesktopNotifier notifier;
        QSignalSpy answered(&notifier, &platform::TDesktopNotifier::Answered);
        int clicks = 0;
        notifier.Show(QStringLiteral("Tolvane photoMinify"), QStringLiteral("fertig"), [&] { ++clicks; });
        std::optional<QDBusMessage> held = HeldCall();
        QVERIFY(held.has_value());
        QVERIFY(answered.isEmpty());
        QDBusConnection(QStringLiteral("fake-desktop")).send(held->createReply(uint(77)));
        QVERIFY(answered.wait());
        QCOMPARE(answered.takeFirst().front().toBool(), true);

        notifier.Show(QStringLiteral("Tolvane photoMinify"), QStringLiteral("abgelehnt"), [] { QFAIL("wrong click"); });
        held = HeldCall();
        QVERIFY(held.has_value());
        QCOMPARE(held->arguments().value(1).toUInt(), uint(77)); // replaces the first
        QDBusConnection(QStringLiteral("fake-desktop"))
            .send(held->createErrorReply(QDBusError::Failed, QStringLiteral("no more")));
        QVERIFY(answered.wait());
        QCOMPARE(answered.takeFirst().front().toBool(), false);
        QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("ActionInvoked"));
        click << uint(77) << QStringLiteral("default");
        EmitFromFake(click);
        QTRY_COMPARE(clicks, 1);
    }
};

QTEST_MAIN(DesktopServicesTest)
#include "DesktopServices.moc"
