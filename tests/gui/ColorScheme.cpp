// The desktop's colour-scheme preference through the portal: a stand-in
// portal on a private bus answers Settings.Read and later announces a change;
// the watcher hears both, and nothing when no portal is there.
#include "PrivateBus.h"

#include "qtplatform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QtTest>

#include <memory>
#include <vector>

using namespace pm::platform;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

// Qt exports the slot below as a method of the interface named in Q_CLASSINFO; without that entry
// it would make up a name from the class, and calls to the portal's interface would find nothing.
class TFakeSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint Scheme = csPreferDark;

public slots:
    // The portal's Read answers with the value in one variant more.
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant());
        // The reply is a variant holding a variant holding a uint: the return type is the outer
        // one, the value built here the inner.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(Scheme)));
    }
};

} // namespace

class ColorSchemeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TPrivateBus> bus_;

private slots:
    void initTestCase() {
        bus_ = std::make_unique<TPrivateBus>();
        // A skip in initTestCase skips the test functions too, so they can rely on a running bus.
        if (!bus_->Available()) QSKIP("no session bus");
    }

    void withoutPortalNothingIsCalled() {
        QObject context;
        std::vector<TColorScheme> heard;
        WatchColorScheme(&context, [&](TColorScheme scheme) { heard.push_back(scheme); });
        // The bus answers that no one owns the name; the watcher keeps quiet.
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("GetId"));
        // This call blocks until the bus replies. Messages of one connection are answered in
        // order, so an error for a request sent on it earlier has arrived by then.
        QDBusConnection::sessionBus().call(ping);
        QCoreApplication::processEvents();
        QVERIFY(heard.empty());
    }

    void answerAndChangeAreHeard() {
        QDBusConnection portal = QDBusConnection::connectToBus(bus_->Address(), QStringLiteral("fake-portal"));
        QVERIFY(portal.isConnected());
        TFakeSettings settings;
        // The object goes up before the name is taken, so whoever sees the name owned can already
        // call Read.
        QVERIFY(portal.registerObject(kPath, &settings, QDBusConnection::ExportAllSlots));
        QVERIFY(portal.registerService(kService));

        QObject context;
        std::vector<TColorScheme> heard;
        WatchColorScheme(&context, [&](TColorScheme scheme) { heard.push_back(scheme); });
        // The portal's slot runs in this same thread, while the macro processes events. Comparing
        // the whole list also catches a wrong first value.
        QTRY_COMPARE(heard, std::vector<TColorScheme>{csPreferDark});

        QDBusMessage changed = QDBusMessage::createSignal(kPath, kSettings, QStringLiteral("SettingChanged"));
        // The signal wraps its value in one variant, unlike Read. The cast sends a plain uint
        // instead of the enum type.
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(uint(csPreferLight)));
        QVERIFY(portal.send(changed));
        // The extra parentheses keep the comma between the braces from splitting the macro's
        // arguments.
        QTRY_COMPARE(heard, (std::vector<TColorScheme>{csPreferDark, csPreferLight}));
        portal.unregisterService(kService);
    }
};

QTEST_MAIN(ColorSchemeTest)
#include "ColorScheme.moc"
