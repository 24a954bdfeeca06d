// Pasting another X11 program's clipboard: the window goes on while the
// owner takes its time, an owner that never answers ends in the hint for a
// clipboard without pictures, and files and a picture large enough to come
// in pieces (INCR) from xclip arrive whole. The test starts a virtual X
// server and runs this executable again inside it.
#include "app/Resize.Main.h"
#include "options/Resize.Options.h"
#include "windows/Resize.Clipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "XServer.h"
#include "support/Missing.h"
#include "support/Session.h"

namespace fs = std::filesystem;

namespace {

const char* const kRoleVariable = "PM_X11_PASTE_TEST_ROLE";
const char* const kNothingUsable = "Bitte ein Bild oder Bilddateien in die Zwischenablage kopieren.";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

void WriteBytes(const fs::path& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// xclip forks a server for the selection, which may take the clipboard only
// after xclip has returned: the change is waited for.
bool XclipIn(const char* target, const fs::path& file) {
    const uint32_t before = pm::ClipboardSequence();
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {"-selection", "clipboard", "-t", target, "-i", QString::fromStdString(file.string())});
    xclip.closeWriteChannel();
    return xclip.waitForFinished(15000) && xclip.exitStatus() == QProcess::NormalExit && xclip.exitCode() == 0 &&
           WaitFor([&] { return pm::ClipboardSequence() != before; });
}

// A program that takes the clipboard and then never answers a request for
// it, on a connection of the test's own. Whether it has been asked is seen
// in the requests waiting on that connection.
class TSilentOwner {
public:
    TSilentOwner() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        const char name[] = "CLIPBOARD";
        auto* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (atom == nullptr) return;
        clipboard_ = atom->atom;
        std::free(atom);
        xcb_set_selection_owner(connection_, window, clipboard_, XCB_CURRENT_TIME);
        auto* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
        owns_ = owner != nullptr && owner->owner == window;
        std::free(owner);
    }
    ~TSilentOwner() { xcb_disconnect(connection_); }
    TSilentOwner(const TSilentOwner&) = delete;
    TSilentOwner& operator=(const TSilentOwner&) = delete;

    bool Owns() const { return owns_; }

    // How often programs have asked for the clipboard's content so far.
    int Requests() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
                ++requests_;
                requestor_ = reinterpret_cast<xcb_selection_request_event_t*>(event)->requestor;
            }
            std::free(event);
        }
        return requests_;
    }

    // True while the window of the last request's reader exists: a reader
    // with a connection of its own closes it when it gives up.
    bool RequestorExists() {
        auto* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, requestor_), nullptr);
        std::free(attributes);
        return attributes != nullptr;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    bool owns_ = false;
    int requests_ = 0;
    xcb_window_t requestor_ = 0;
};

// Noise does not compress: a PNG of several megabytes, more than X11 takes
// in one request, so xclip hands it over in pieces.
QByteArray LargePng() {
    QImage image(1800, 1200, QImage::Format_RGB32);
    QRandomGenerator random(27);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = random.generate() | 0xFF000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

// The paste's outcome, waited for by its arrival.
std::optional<pm::TPasteResult> Paste() {
    QObject context;
    std::optional<pm::TPasteResult> outcome;
    pm::ReadClipboardSourcesLater(&context, [&outcome](pm::TPasteResult result) { outcome = std::move(result); });
    if (outcome) return std::nullopt; // answered before returning: not later
    if (!WaitFor([&] { return outcome.has_value(); }, 90000)) return std::nullopt;
    return outcome;
}

} // namespace

// The window on the desktop's clipboard, with its hints collected.
std::unique_ptr<pm::TPhotoMinify9Form> ShownWindow(QStringList* hints = nullptr) {
    pm::TOptions options;
    options.Defaults();
    options.AutoUpdate = false;
    options.Save();
    pm::TMainWindowHooks hooks = pm::DesktopHooks();
    hooks.Hint = [hints](QWidget*, const QString& text) {
        if (hints != nullptr) hints->push_back(text);
    };
    auto window = std::make_unique<pm::TPhotoMinify9Form>(std::move(hooks));
    window->show();
    return window;
}

class X11PasteTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path dir_;

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
    }

    // The real window on the desktop's clipboard while its owner stays
    // silent. The clean-up at the first tick and a paste each ask the owner
    // and the window's timer goes on meanwhile. The clean-up's reader gives
    // up on its own and removes nothing; a second paste while the first
    // waits asks nothing more; after the owner's time is up the user hears,
    // once, that the clipboard holds nothing usable; the next paste asks again.
    void silentOwnerKeepsTheWindowGoing() {
        const uint32_t before = pm::ClipboardSequence();
        TSilentOwner owner;
        QVERIFY(owner.Owns());
        QTRY_VERIFY(pm::ClipboardSequence() != before);
        QStringList hints;
        auto window = ShownWindow(&hints);
        QSignalSpy ticks(window->findChild<QTimer*>(QStringLiteral("Poll")), &QTimer::timeout);

        QVERIFY(WaitFor([&] { return owner.Requests() == 1; }));
        qsizetype asked = ticks.size();
        qsizetype whileAsked = 0;
        QVERIFY(WaitFor([&] {
            if (!owner.RequestorExists()) return true;
            whileAsked = ticks.size() - asked;
            return false;
        }));
        QVERIFY2(whileAsked >= 3, qPrintable(QString::number(whileAsked)));
        QVERIFY(window->findChild<QWidget*>(QStringLiteral("btnClear"))->toolTip().isEmpty());

        window->PasteClick();
        window->PasteClick();
        QVERIFY(WaitFor([&] { return owner.Requests() == 2; }));
        asked = ticks.size();
        QVERIFY(WaitFor([&] { return !hints.isEmpty(); }, 90000));
        QVERIFY2(ticks.size() - asked >= 3, qPrintable(QString::number(ticks.size() - asked)));
        QCOMPARE(hints, QStringList{Utf8(kNothingUsable)});
        QCOMPARE(owner.Requests(), 2);
        QCOMPARE(window->PendingCount(), size_t(0));

        window->PasteClick();
        QVERIFY(WaitFor([&] { return hints.size() == 2; }, 90000));
        QCOMPARE(owner.Requests(), 3);
        window.reset();
    }

    void filesFromAFileManager() {
        for (const char* name : {"a b.jpg", "c.png"}) WriteBytes(dir_ / name, "x");
        const QByteArray folder = QByteArray::fromStdString(dir_.string());
        WriteBytes(dir_ / "list", "copy\nfile://" + folder + "/a%20b.jpg\nfile://" + folder + "/c.png");
        QVERIFY(XclipIn("x-special/gnome-copied-files", dir_ / "list"));
        const std::optional<pm::TPasteResult> result = Paste();
        QVERIFY(result);
        QCOMPARE(QString::fromStdString(result->Error), QString());
        QCOMPARE(result->Sources.size(), size_t(2));
        QCOMPARE(result->Sources[0].Path, dir_ / "a b.jpg");
        QCOMPARE(result->Sources[1].Path, dir_ / "c.png");
    }

    void largePictureComesWhole() {
        const QByteArray png = LargePng();
        QVERIFY(png.size() > 4 * 1024 * 1024);
        WriteBytes(dir_ / "large.png", png);
        QVERIFY(XclipIn("image/png", dir_ / "large.png"));
        const std::optional<pm::TPasteResult> result = Paste();
        QVERIFY(result);
        QCOMPARE(QString::fromStdString(result->Error), QString());
        QCOMPARE(result->Sources.size(), size_t(1));
        QVERIFY(result->Sources[0].Path.empty());
        const auto& data = result->Sources[0].ClipboardData;
        QVERIFY(QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())) == png);
    }

    void textOnlyIsNothingUsable() {
        WriteBytes(dir_ / "text", "nur Text");
        QVERIFY(XclipIn("UTF8_STRING", dir_ / "text"));
        const std::optional<pm::TPasteResult> result = Paste();
        QVERIFY(result);
        QCOMPARE(QString::fromStdString(result->Error), Utf8(kNothingUsable));
        QVERIFY(result->Sources.empty());
    }
};

// Starts the X server and runs X11PasteTest inside it.
class X11PasteRunner : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void pasteOnX11() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            PM_MISSING("Xvfb or xclip");
        QVERIFY(tmp_.isValid());
        QCOMPARE(RunOnXServer(tmp_.filePath(QStringLiteral("session")), kRoleVariable, QStringLiteral("x11"),
                              tmp_.path(), 400000),
                 0);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (qgetenv(kRoleVariable) == "x11") {
        X11PasteTest test;
        return QTest::qExec(&test, argc, argv);
    }
    X11PasteRunner runner;
    return QTest::qExec(&runner, argc, argv);
}

#include "X11Paste.moc"
