// Dragging copies out of the real program into a real GTK 4 drop target, on
// a private X server and on GNOME's Mutter (Wayland, nested in its own
// Xvfb): the pointer is driven through XTest (xdotool) on that X server, the
// target is a small GTK 4 program that copies the dropped files into a
// folder of its own, as a file manager does. The program shows its folder
// through a stand-in xdg-open, which is how the test knows the batch is done.
#include "DesktopRig.h"
#include "WaylandRig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include "support/Missing.h"

namespace {

// Copies every dropped file into the folder in argv[2], then lists the
// source paths in argv[1]; argv[1] + ".seen" counts the drag's enter and
// motions over it, argv[3] appears once its window is shown.
const char* const kDropTarget = R"(
import os, shutil, sys, gi
gi.require_version('Gtk', '4.0')
gi.require_version('Gdk', '4.0')
from gi.repository import Gtk, Gdk, Gio
out, into, ready = sys.argv[1], sys.argv[2], sys.argv[3]
def touch(name, text=''):
    with open(name + '.tmp', 'w') as f:
        f.write(text)
    os.rename(name + '.tmp', name)
def drop(target, value, x, y):
    paths = [f.get_path() for f in value.get_files()]
    for p in paths:
        shutil.copyfile(p, os.path.join(into, os.path.basename(p)))
    touch(out, ''.join(p + '\n' for p in paths))
    return True
seen = 0
def over(target, x, y):
    global seen
    seen += 1
    touch(out + '.seen', str(seen))
    return Gdk.DragAction.COPY
def activate(app):
    window = Gtk.ApplicationWindow(application=app, title='gtk4-drop-target')
    window.set_default_size(300, 240)
    label = Gtk.Label(label='drop here')
    target = Gtk.DropTarget.new(Gdk.FileList, Gdk.DragAction.COPY)
    target.connect('drop', drop)
    target.connect('enter', over)
    target.connect('motion', over)
    label.add_controller(target)
    window.set_child(label)
    window.connect('map', lambda w: touch(ready))
    window.present()
app = Gtk.Application(flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect('activate', activate)
app.run([])
)";

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DragOutEndToEndTest : public QObject {
    Q_OBJECT

    THome home_;
    QString xdotool_;
    QString display_; // the X server the pointer is driven on

    QString Folder(const char* name) const { return home_.Folder(name); }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env;
        home_.PutSession(env);
        env.insert(QStringLiteral("PATH"), Folder("stand-ins") + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), Folder("state"));
        return env;
    }

    // Runs xdotool; false when it failed. Its output goes to output.
    bool X(const QStringList& args, QString* output = nullptr) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        tool.setProcessEnvironment(env);
        tool.start(xdotool_, args);
        if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return false;
        if (output) *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
        return true;
    }

    // The first shown window whose title matches, once there is one.
    QString Window(const QString& title) const {
        QString ids;
        WaitFor([&] { return X({"search", "--onlyvisible", "--name", title}, &ids) && !ids.isEmpty(); });
        return ids.section('\n', 0, 0);
    }

    QRect Geometry(const QString& window) const {
        QString shell;
        X({"getwindowgeometry", "--shell", window}, &shell);
        QRect rect;
        for (const QString& line : shell.split('\n')) {
            const int value = line.section('=', 1).toInt();
            if (line.startsWith("X=")) rect.moveLeft(value);
            if (line.startsWith("Y=")) rect.moveTop(value);
            if (line.startsWith("WIDTH=")) rect.setWidth(value);
            if (line.startsWith("HEIGHT=")) rect.setHeight(value);
        }
        return rect;
    }

    QString Picture(int width, int height, const char* name) const {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
        const QString path = Folder("in") + '/' + QString::fromLatin1(name);
        return image.save(path, "JPEG", 95) ? path : QString();
    }

private slots:
    void initTestCase() {
        if (const QString reason = Unready(); !reason.isEmpty()) PM_MISSING(reason);
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool_.isEmpty()) PM_MISSING("xdotool");
        QProcess gtk;
        gtk.start(QStringLiteral("/usr/bin/python3"),
                  {"-c", "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk"});
        if (!gtk.waitForFinished(30000) || gtk.exitCode() != 0) PM_MISSING("python3-gi with GTK 4 (gir1.2-gtk-4.0)");
        QVERIFY(home_.Valid());
        QVERIFY(home_.Make({"config", "cache", "data", "state", "run", "in", "stand-ins", "received", "logs"}));
        QFile open(Folder("stand-ins") + QStringLiteral("/xdg-open"));
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.write("#!/bin/sh\n: > '" + Folder("logs").toUtf8() + "/shown'\n");
        open.close();
        open.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile target(Folder("in") + QStringLiteral("/target.py"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(kDropTarget);
    }

    // Two copies dragged from the drop area into the GTK 4 target arrive
    // there complete and byte for byte. Where the windows are: on X11 the
    // test puts them side by side; Mutter centres the program's window and
    // puts the later, smaller target's at the top left corner.
    void intoGtk4_data() {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11") << false;
        QTest::newRow("Mutter") << true;
    }
    void intoGtk4() {
        QFETCH(bool, wayland);
        home_.SaveOptions([](pm::TOptions& options) {
            options.Action = pm::saFolder;
            options.After = pm::aaStay;
        });
        for (const char* old : {"logs", "received", "cache"}) {
            QDir(Folder(old)).removeRecursively();
            QVERIFY(QDir().mkpath(Folder(old)));
        }
        QProcessEnvironment env = Environment();
        std::unique_ptr<TNestedCompositor> mutter;
        display_ = gServer->Display();
        if (wayland) {
            mutter = std::make_unique<TNestedCompositor>();
            if (const std::string why = mutter->Start(ckMutter); !why.empty()) QSKIP(why.c_str());
            display_ = QString::fromStdString(mutter->Display());
            env.remove(QStringLiteral("DISPLAY"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(TNestedCompositor::kSocket));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(mutter->Runtime()));
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(mutter->BusAddress()));
        }
        QProcess target;
        QProcessEnvironment targetEnv = env;
        targetEnv.insert(QStringLiteral("GDK_BACKEND"), wayland ? QStringLiteral("wayland") : QStringLiteral("x11"));
        target.setProcessEnvironment(targetEnv);
        target.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString dropped = Folder("logs") + QStringLiteral("/dropped");
        const QString ready = Folder("logs") + QStringLiteral("/ready");
        const QStringList pictures{Picture(900, 600, "Urlaub 1.jpg"), Picture(400, 700, "b#2.jpg")};
        std::unique_ptr<QProcess> program = home_.Start(pictures, env);
        auto ends = qScopeGuard([&] {
            for (QProcess* p : {program.get(), &target}) {
                p->kill();
                p->waitForFinished(5000);
            }
        });
        // The folder is shown after the batch: the copies are in the window.
        QVERIFY(WaitFor([&] { return QFileInfo::exists(Folder("logs") + "/shown"); }, 60000));
        target.start(QStringLiteral("/usr/bin/python3"), {Folder("in") + "/target.py", dropped, Folder("received"), ready});
        QVERIFY(WaitFor([&] { return QFileInfo::exists(ready); }));

        QPoint start, end;
        if (wayland) {
            // Mutter's output fills its X window at the origin, 800 × 600 by
            // default; the program's drop area covers the middle just above
            // the centre, and the program's window leaves the target's left
            // edge free.
            start = QPoint(400, 250);
            end = QPoint(40, 130);
        } else {
            const QString source = Window(kTitle);
            const QString into = Window(QStringLiteral("gtk4-drop-target"));
            QVERIFY(!source.isEmpty() && !into.isEmpty());
            QVERIFY(X({"windowmove", source, "0", "0"}));
            QVERIFY(X({"windowmove", into, "620", "80"}));
            QVERIFY(WaitFor([&] { return Geometry(into).left() == 620 && Geometry(source).left() == 0; }));
            const QRect from = Geometry(source);
            // The middle of the drop area, a third from the window's top.
            start = QPoint(from.center().x(), from.top() + from.height() / 3);
            end = Geometry(into).center();
        }
        // The target answers a drag's enter with its accepted type and action,
        // and the compositor drops only what the target accepted by the
        // release. The target's answer goes out after its handler, so the
        // release waits for two more motions it has seen: by the time the
        // second reaches it, the compositor has long read the answer. Each
        // wait moves the pointer by a pixel: a drag that the program started
        // late meets its target only with the next motion. A drag that never
        // reaches the target (its press or its start got lost on a loaded
        // desktop) is let go and made again.
        const QString seen = dropped + QStringLiteral(".seen");
        const auto events = [&] { return ReadAll(seen).toInt(); };
        int wiggle = 0;
        const auto moveUntil = [&](int count, int timeoutMs) {
            return WaitFor(
                [&] {
                    ++wiggle;
                    X({"mousemove", QString::number(end.x() + wiggle % 2), QString::number(end.y())});
                    return events() >= count;
                },
                timeoutMs);
        };
        bool entered = false;
        for (int attempt = 0; attempt < 3 && !entered; ++attempt) {
            QVERIFY(X({"mousemove", QString::number(start.x()), QString::number(start.y()), "mousedown", "1"}));
            for (int step = 1; step <= 12; ++step) {
                const QPoint at = start + (end - start) * step / 12;
                QVERIFY(X({"mousemove", QString::number(at.x()), QString::number(at.y())}));
            }
            entered = moveUntil(1, 20000);
            if (!entered) QVERIFY(X({"mouseup", "1"}));
        }
        QVERIFY2(entered, "the drag never reached the target");
        const int answered = events() + 2;
        const bool moved = moveUntil(answered, 20000);
        QVERIFY(X({"mouseup", "1"}));
        QVERIFY2(moved, "the target saw no motion after the drag's enter");
        QVERIFY2(WaitFor([&] { return QFileInfo::exists(dropped); }, 60000), "the drop delivered no files");

        QStringList copies;
        for (const QFileInfo& batch : QDir(Folder("cache") + "/Tolvane/photoMinify/9").entryInfoList({"PM-*"}, QDir::Dirs))
            for (const QFileInfo& copy : QDir(batch.filePath()).entryInfoList({"*.jpg"}, QDir::Files, QDir::Name))
                copies << copy.filePath();
        QCOMPARE(copies.size(), 2);
        QStringList got = QString::fromUtf8(ReadAll(dropped)).split('\n', Qt::SkipEmptyParts);
        got.sort();
        QCOMPARE(got, copies);
        for (const QString& copy : copies) {
            const QByteArray bytes = ReadAll(copy);
            QVERIFY(!bytes.isEmpty());
            QCOMPARE(ReadAll(Folder("received") + '/' + QFileInfo(copy).fileName()), bytes);
        }
    }
};

int main(int argc, char** argv) { return RunOnPrivateDesktop<DragOutEndToEndTest>(argc, argv); }

#include "DragOutEndToEnd.moc"
