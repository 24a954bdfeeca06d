// Program entry logic without processes: the command line, the hand-off text,
// the receiver's checks, the error guard and the look.
#include "app/PhotoMinify.h"
#include "gui/Resize.Guard.h"
#include "base/Error.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QProxyStyle>
#include <QtTest>

#include <stdexcept>

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(Paths)
Q_DECLARE_METATYPE(pm::TStartMode)

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (const int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

struct TStandIn : pm::IHandOffTarget {
    bool Accepts = true;
    std::vector<std::pair<Paths, bool>> Added;
    std::vector<std::string> Tokens;

    bool AcceptsHandOff() const override { return Accepts; }
    void AddHandOff(const Paths& files, bool copy) override { Added.emplace_back(files, copy); }
    void BringToFront(const std::string& token) override { Tokens.push_back(token); }
};

// Closes the next message box and reports its title and text.
struct TBoxWatcher {
    QString Title, Text;
    void Arm() {
        QTimer::singleShot(0, [this] { Poll(); });
    }
    void Poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                Title = box->windowTitle();
                Text = box->text();
                box->done(0);
                return;
            }
        }
        QTimer::singleShot(10, [this] { Poll(); });
    }
};

class TThrowingObject : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw pm::Error("Das ging schief.", "detail");
        return QObject::event(event);
    }
};

} // namespace

class TestEntry : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data() {
        QTest::addColumn<std::vector<std::string>>("args");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<pm::TStartMode>("mode");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<Paths>("files");
        const QString cwd = QStringLiteral("/home/u/Bilder");
        QTest::newRow("none") << std::vector<std::string>{} << cwd << pm::smFiles << false << Paths{};
        QTest::newRow("register, rest ignored") << std::vector<std::string>{"/REGISTER", "a.jpg"} << cwd
                                                << pm::smRegister << false << Paths{};
        QTest::newRow("long unregister") << std::vector<std::string>{"--UnRegister"} << cwd << pm::smUnregister
                                         << false << Paths{};
        QTest::newRow("help, rest ignored") << std::vector<std::string>{"--HELP", "a.jpg"} << cwd << pm::smHelp
                                            << false << Paths{};
        QTest::newRow("short help") << std::vector<std::string>{"-h"} << cwd << pm::smHelp << false << Paths{};
        QTest::newRow("version") << std::vector<std::string>{"--Version"} << cwd << pm::smVersion << false
                                 << Paths{};
        // "/help" and "/version" are absolute paths, as a later "--help" is a file.
        QTest::newRow("help and version as files")
            << std::vector<std::string>{"/help", "--help", "/version"} << cwd << pm::smFiles << false
            << Paths{"/help", "/home/u/Bilder/--help", "/version"};
        QTest::newRow("copy mixed case, relative and absolute")
            << std::vector<std::string>{"/CoPy", "a.jpg", "../b.png", "/x/c.tif"} << cwd << pm::smFiles << true
            << Paths{"/home/u/Bilder/a.jpg", "/home/u/Bilder/../b.png", "/x/c.tif"};
        QTest::newRow("long copy") << std::vector<std::string>{"--copy", "/a.jpg"} << cwd << pm::smFiles << true
                                   << Paths{"/a.jpg"};
        QTest::newRow("switches later are files")
            << std::vector<std::string>{"a.jpg", "/copy", "/register"} << cwd << pm::smFiles << false
            << Paths{"/home/u/Bilder/a.jpg", "/copy", "/register"};
        QTest::newRow("copy then register") << std::vector<std::string>{"/copy", "/register"} << cwd << pm::smFiles
                                            << true << Paths{"/register"};
        QTest::newRow("near misses are files")
            << std::vector<std::string>{"/copyx", "-copy", "copy"} << cwd << pm::smFiles << false
            << Paths{"/copyx", "/home/u/Bilder/-copy", "/home/u/Bilder/copy"};
        QTest::newRow("empty argument stays empty") << std::vector<std::string>{"", "a"} << cwd << pm::smFiles
                                                    << false << Paths{"", "/home/u/Bilder/a"};
        QTest::newRow("unknown current folder") << std::vector<std::string>{"rel.jpg", "/abs.jpg"} << QString()
                                                << pm::smFiles << false << Paths{"", "/abs.jpg"};
    }

    void commandLine() {
        QFETCH(std::vector<std::string>, args);
        QFETCH(QString, cwd);
        QFETCH(pm::TStartMode, mode);
        QFETCH(bool, copy);
        QFETCH(Paths, files);
        const pm::TCommandLine line = pm::ParseCommandLine(args, cwd.toStdString());
        QCOMPARE(line.Mode, mode);
        QCOMPARE(line.Copy, copy);
        QVERIFY(line.Files == files);
    }

    void readCommandLineUsesCurrentFolder() {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        pm::SetCommandLine({"--copy", "x.jpg"});
        const pm::TCommandLine line = pm::ReadCommandLine();
        QDir::setCurrent(before);
        pm::SetCommandLine({});
        QVERIFY(line.Copy);
        QVERIFY(line.Files == Paths{fs::path(QDir(dir.path()).canonicalPath().toStdString()) / "x.jpg"});
    }

    void handOffText() {
        // a, U+00E4 (two UTF-8 bytes), U+1F600 (a surrogate pair), line feed.
        const Paths files{"/a\xC3\xA4", "/\xF0\x9F\x98\x80"};
        const std::vector<uint8_t> text = pm::BuildHandOffText(files);
        QCOMPARE(text, Bytes({'/', 0, 'a', 0, 0xE4, 0, '\n', 0, '/', 0, 0x3D, 0xD8, 0x00, 0xDE}));
        const auto back = pm::ParseHandOff(pm::kHandOffCopy, text);
        QVERIFY(back && back->Copy);
        QVERIFY(back->Files == files);
        QVERIFY(pm::BuildHandOffText({}).empty());
    }

    void handOffChecks_data() {
        QTest::addColumn<uint32_t>("kind");
        QTest::addColumn<std::vector<uint8_t>>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Paths>("files");
        const std::vector<uint8_t> a = Utf16(u"/a");
        QTest::newRow("copy") << pm::kHandOffCopy << a << true << Paths{"/a"};
        QTest::newRow("plain, empty pieces kept") << pm::kHandOffPlain << Utf16(u"/a\n\n/b\n") << true
                                                  << Paths{"/a", "", "/b", ""};
        QTest::newRow("empty text") << pm::kHandOffPlain << std::vector<uint8_t>{} << true << Paths{};
        QTest::newRow("neighbouring kind") << uint32_t(0x504D3942) << a << false << Paths{};
        QTest::newRow("bytes reversed") << uint32_t(0x43394D50) << a << false << Paths{};
        QTest::newRow("zero kind") << uint32_t(0) << a << false << Paths{};
        QTest::newRow("odd count") << pm::kHandOffPlain << Bytes({'/', 0, 'a'}) << false << Paths{};
        QTest::newRow("U+0000 inside") << pm::kHandOffPlain << Utf16(std::u16string(u"/a\0b", 4)) << false << Paths{};
        QTest::newRow("zero bytes that are not U+0000") << pm::kHandOffPlain << Bytes({0x00, 0x4E}) << true
                                                        << Paths{"\xE4\xB8\x80"};
        QTest::newRow("exactly 1 MiB") << pm::kHandOffPlain << std::vector<uint8_t>(pm::kMaxHandOffBytes, 'a') << true
                                       << Paths{};
        QTest::newRow("1 MiB + 2") << pm::kHandOffPlain << std::vector<uint8_t>(pm::kMaxHandOffBytes + 2, 'a')
                                   << false << Paths{};
    }

    void handOffChecks() {
        QFETCH(uint32_t, kind);
        QFETCH(std::vector<uint8_t>, text);
        QFETCH(bool, valid);
        QFETCH(Paths, files);
        const auto parsed = pm::ParseHandOff(kind, text);
        QCOMPARE(parsed.has_value(), valid);
        if (!parsed) return;
        QCOMPARE(parsed->Copy, kind == pm::kHandOffCopy);
        if (text.size() == pm::kMaxHandOffBytes) {
            // 'a','a' is U+6161, three UTF-8 bytes each.
            QCOMPARE(parsed->Files.size(), 1u);
            QCOMPARE(parsed->Files[0].native().size(), pm::kMaxHandOffBytes / 2 * 3);
            return;
        }
        QVERIFY(parsed->Files == files);
    }

    void receiver() {
        const std::vector<uint8_t> text = Utf16(u"/a.jpg\n/b.jpg");
        {
            QCOMPARE(pm::ReceiveHandOff(nullptr, pm::kHandOffCopy, text, "t"), 0u);
        }
        {
            TStandIn closing;
            closing.Accepts = false;
            QCOMPARE(pm::ReceiveHandOff(&closing, pm::kHandOffCopy, text, "t"), 0u);
            QVERIFY(closing.Added.empty() && closing.Tokens.empty());
        }
        {
            TStandIn target;
            QCOMPARE(pm::ReceiveHandOff(&target, pm::kHandOffPlain, Bytes({'/', 0, 'a'}), "t"), 0u);
            QVERIFY(target.Added.empty() && target.Tokens.empty());
        }
        {
            TStandIn target;
            QCOMPARE(pm::ReceiveHandOff(&target, pm::kHandOffCopy, text, "tok"), 1u);
            QCOMPARE(target.Added.size(), 1u);
            QVERIFY(target.Added[0].first == (Paths{"/a.jpg", "/b.jpg"}));
            QVERIFY(target.Added[0].second);
            QCOMPARE(target.Tokens, std::vector<std::string>{"tok"});
        }
        {
            // A start without files only brings the window forward.
            TStandIn target;
            QCOMPARE(pm::ReceiveHandOff(&target, pm::kHandOffPlain, {}, ""), 1u);
            QVERIFY(target.Added.empty());
            QCOMPARE(target.Tokens.size(), 1u);
        }
    }

    void guardShowsErrorAndGoesOn() {
        TBoxWatcher watcher;
        watcher.Arm();
        QVERIFY(!pm::Guarded([] { throw pm::Error("Datei fehlt.", "ENOENT"); }));
        QCOMPARE(watcher.Title, QStringLiteral("Tolvane photoMinify"));
        QCOMPARE(watcher.Text, QStringLiteral("Datei fehlt."));
        bool ran = false;
        QVERIFY(pm::Guarded([&] { ran = true; }));
        QVERIFY(ran);

        watcher = {};
        watcher.Arm();
        QVERIFY(!pm::Guarded([] { throw 42; }));
        QVERIFY(!watcher.Text.isEmpty());
    }

    void eventsAreGuarded() {
        TThrowingObject object;
        TBoxWatcher watcher;
        watcher.Arm();
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&object, &event);
        QCOMPARE(watcher.Text, QStringLiteral("Das ging schief."));
        QCOMPARE(watcher.Title, QStringLiteral("Tolvane photoMinify"));
    }

    void lightLook() {
        QVERIFY(pm::ApplyLook(false));
        auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
        QVERIFY(proxy != nullptr);
        QCOMPARE(proxy->baseStyle()->name(), QStringLiteral("fusion"));
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), QColor(0xF5, 0xF5, 0xF5));
        QCOMPARE(palette.color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(palette.color(QPalette::Highlight), QColor(0x3F, 0x11, 0x4D));
        QCOMPARE(palette.color(QPalette::Link), QColor(0x0A, 0x64, 0x67));
    }

    void bringToFrontRestores() {
        QWidget window;
        window.showMinimized();
        QVERIFY(window.isMinimized());
        qputenv("XDG_ACTIVATION_TOKEN", "old");
        pm::BringWindowToFront(window, "fresh");
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        // A spent token must not reach programs started later.
        QVERIFY(qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN"));
    }
};

int main(int argc, char** argv) {
    pm::TGuardedApplication app(argc, argv);
    TestEntry test;
    return QTest::qExec(&test, argc, argv);
}

#include "Entry.moc"
