// Opening a folder and dragging copies out. A private D-Bus daemon without
// service activation stands in for the session bus (when dbus-daemon is
// installed), a fake file manager object answers ShowFolders, and a fake
// xdg-open on PATH records what it was given; no real file manager starts.
#include "ChildStarterRecorder.h"

#include "base/Error.h"
#include "windows/Resize.DragOut.h"
#include "windows/Resize.Windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDrag>
#include <QMimeData>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

QTemporaryDir* gTmp = nullptr;
QProcess* gBus = nullptr;
QString gBusAddress;

fs::path TmpPath(const char* name) { return fs::path(gTmp->path().toStdString()) / name; }

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Must run before anything touches the session bus: Qt reads the address once.
// Without service directories, nothing on the bus is started on demand.
void StartPrivateBus() {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) return;
    const fs::path config = TmpPath("bus.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy>\n"
                             "</busconfig>\n";
    gBus = new QProcess;
    gBus->start(daemon, {"--nofork", "--print-address=1", "--config-file=" + QString::fromStdString(config.string())});
    if (gBus->waitForReadyRead(10000)) gBusAddress = QString::fromUtf8(gBus->readLine()).trimmed();
}

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList Calls() {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

public slots:
    void ShowFolders(const QStringList& uris, const QString&) {
        QMutexLocker lock(&mutex_);
        calls_ += uris;
    }

private:
    QMutex mutex_;
    QStringList calls_;
};

} // namespace

class FolderAndDragTest : public QObject {
    Q_OBJECT

    fs::path bin_, log_;
    QByteArray path_;

    void UseXdgOpen(bool present) {
        qputenv("PATH", present ? QByteArray::fromStdString(bin_.string()) + ":" + path_ : QByteArray("/nonexistent"));
    }

    std::string XdgOpenLog() { return ReadText(log_); }

    static std::string Message(const fs::path& folder) { return "Ordner kann nicht geöffnet werden: " + folder.string(); }

    static void ExpectRefusedAtOnce(const fs::path& folder) {
        THandOffAnswers answers;
        try {
            pm::OpenFolder(folder, &answers.Context, answers.Reply());
            QFAIL("OpenFolder did not fail");
        } catch (const pm::Error& e) {
            QCOMPARE(std::string(e.what()), Message(folder));
        }
    }

    // The first answer of the folder's opening.
    static pm::THandOffReport FirstAnswer(const fs::path& folder, THandOffAnswers& answers) {
        pm::OpenFolder(folder, &answers.Context, answers.Reply());
        // The call itself never answers: the window's state is its own until it returns.
        if (!answers.Reports.empty()) return {pm::THandOffReport::hoFailed, "answered within the call", false};
        if (!answers.WaitFor(1)) return {pm::THandOffReport::hoFailed, "no answer", false};
        return answers.Reports.front();
    }

private slots:
    void initTestCase() {
        path_ = qgetenv("PATH");
        bin_ = TmpPath("bin");
        log_ = TmpPath("xdg-open.log");
        fs::create_directories(bin_);
        std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << log_.string()
                                      << "'\nif [ -n \"$PM_XDG_OPEN_GATE\" ]; then while [ ! -e \"$PM_XDG_OPEN_GATE\" ]; do sleep 0.05; done; fi\n"
                                      << "exit ${PM_XDG_OPEN_EXIT:-0}\n";
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    }

    void init() { fs::remove(log_); }
    void cleanup() { qputenv("PATH", path_); }

    void missingFolderFailsAndStartsNothing() {
        UseXdgOpen(true);
        const fs::path gone = TmpPath("deleted folder");
        fs::create_directories(gone);
        fs::remove(gone);
        TChildStarterRecorder starts;
        ExpectRefusedAtOnce(gone);
        ExpectRefusedAtOnce(TmpPath("bin") / "xdg-open"); // a file is no folder either
        QVERIFY(starts.Starts.empty());
    }

    void fileManagerShowsTheFolder() {
        if (gBusAddress.isEmpty()) QSKIP("no dbus-daemon for a private bus");
        QThread thread;
        FakeFileManager manager;
        manager.moveToThread(&thread);
        thread.start();
        QDBusConnection service = QDBusConnection::connectToBus(gBusAddress, "fake-file-manager");
        QVERIFY(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.FileManager1"));

        UseXdgOpen(true);
        const fs::path folder = TmpPath("Fotos #1 100%");
        fs::create_directories(folder);
        TChildStarterRecorder starts;
        THandOffAnswers answers;
        const pm::THandOffReport report = FirstAnswer(folder, answers);

        service.unregisterService("org.freedesktop.FileManager1");
        service.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("fake-file-manager");
        QThread* const self = QThread::currentThread();
        QMetaObject::invokeMethod(&manager, [&] { manager.moveToThread(self); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        QCOMPARE(report.Outcome, pm::THandOffReport::hoDone);
        QCOMPARE(manager.Calls(), QStringList{"file://" + QString::fromStdString(gTmp->path().toStdString()) + "/Fotos%20%231%20100%25"});
        QVERIFY(starts.Starts.empty()); // no xdg-open after the answer
    }

    // No file manager on the bus (or no bus): xdg-open gets the path as one
    // argument, and only its status 0 counts as opened (2: no such file,
    // 3: no program for folders, 4: the program failed).
    void xdgOpenIsTheFallback_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("opened") << 0;
        QTest::newRow("no folder program") << 3;
        QTest::newRow("program failed") << 4;
    }
    void xdgOpenIsTheFallback() {
        QFETCH(int, status);
        UseXdgOpen(true);
        qputenv("PM_XDG_OPEN_EXIT", QByteArray::number(status));
        const fs::path folder = TmpPath("Fotos mit 'Leer' \"zeichen\"");
        fs::create_directories(folder);
        THandOffAnswers answers;
        const pm::THandOffReport report = FirstAnswer(folder, answers);
        qunsetenv("PM_XDG_OPEN_EXIT");
        QCOMPARE(report.Outcome, status == 0 ? pm::THandOffReport::hoDone : pm::THandOffReport::hoFailed);
        QCOMPARE(report.Error, status == 0 ? std::string() : Message(folder));
        QVERIFY(!report.Late);
        QCOMPARE(XdgOpenLog(), folder.string() + std::string(1, '\0'));
    }

    void neitherWayFails() {
        UseXdgOpen(false);
        const fs::path folder = TmpPath("Fotos");
        fs::create_directories(folder);
        THandOffAnswers answers;
        const pm::THandOffReport report = FirstAnswer(folder, answers);
        QCOMPARE(report.Outcome, pm::THandOffReport::hoFailed);
        QCOMPARE(report.Error, Message(folder));
    }

    // An xdg-open still running after its hand-over time is its own answer,
    // and its end still gives the verdict: the window meanwhile runs on
    // (the answers arrive through its event loop).
    void lingeringXdgOpenAnswersTwice_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("opened later") << 0;
        QTest::newRow("failed later") << 4;
    }
    void lingeringXdgOpenAnswersTwice() {
        QFETCH(int, status);
        UseXdgOpen(true);
        const fs::path gate = TmpPath("gate");
        fs::remove(gate);
        qputenv("PM_XDG_OPEN_EXIT", QByteArray::number(status));
        qputenv("PM_XDG_OPEN_GATE", QByteArray::fromStdString(gate.string()));
        const fs::path folder = TmpPath("Fotos");
        fs::create_directories(folder);
        THandOffAnswers answers;
        const pm::THandOffReport first = FirstAnswer(folder, answers);
        qunsetenv("PM_XDG_OPEN_EXIT");
        qunsetenv("PM_XDG_OPEN_GATE");
        QCOMPARE(first.Outcome, pm::THandOffReport::hoWaiting);
        QVERIFY(!first.Late);
        std::ofstream(gate).put('1');
        QVERIFY(answers.WaitFor(2));
        QCOMPARE(answers.Reports.size(), size_t(2));
        QCOMPARE(answers.Reports[1].Outcome, status == 0 ? pm::THandOffReport::hoDone : pm::THandOffReport::hoFailed);
        QVERIFY(answers.Reports[1].Late);
        QCOMPARE(answers.Reports[1].Error, status == 0 ? std::string() : Message(folder));
    }

    void dragOffersFileUrls() {
        const std::unique_ptr<QMimeData> data(pm::FileDragData({"/tmp/a b.jpg", "/tmp/c#d%.png"}));
        QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile("/tmp/a b.jpg"), QUrl::fromLocalFile("/tmp/c#d%.png")}));
        QCOMPARE(data->data("text/uri-list"), QByteArray("file:///tmp/a%20b.jpg\r\nfile:///tmp/c%23d%25.png\r\n"));
    }

    // The picture under the pointer: the thumbnail within 96 logical pixels
    // at the screen's ratio, aspect kept and never enlarged; a badge with the
    // number from two files on; a tile when there is no thumbnail.
    void dragPicture_data() {
        QTest::addColumn<QSize>("thumbnail");
        QTest::addColumn<int>("count");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels"); // of the picture; empty: none
        QTest::newRow("one large") << QSize(400, 200) << 1 << 1.0 << QSize(96, 48);
        QTest::newRow("one small") << QSize(40, 30) << 1 << 1.0 << QSize(40, 30);
        QTest::newRow("three at 2x") << QSize(400, 300) << 3 << 2.0 << QSize(192, 144);
        QTest::newRow("no thumbnail, one") << QSize() << 1 << 1.0 << QSize();
        QTest::newRow("no thumbnail, twelve") << QSize() << 12 << 1.0 << QSize(64, 64);
    }
    void dragPicture() {
        QFETCH(QSize, thumbnail);
        QFETCH(int, count);
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        QImage image;
        if (thumbnail.isValid()) {
            image = QImage(thumbnail, QImage::Format_RGB32);
            image.fill(QColor(10, 200, 30));
        }
        const QPixmap picture = pm::DragPicture(image, size_t(count), ratio);
        QCOMPARE(picture.isNull(), pixels.isEmpty());
        if (picture.isNull()) return;
        QCOMPARE(picture.size(), pixels);
        QCOMPARE(picture.devicePixelRatio(), ratio);
        // The badge sits in the top right corner, drawn in the highlight colour.
        const QImage shown = picture.toImage();
        const QRgb highlight = QGuiApplication::palette().color(QPalette::Highlight).rgb();
        int badge = 0;
        for (int y = 0; y < shown.height() / 2; ++y)
            for (int x = shown.width() / 2; x < shown.width(); ++x) badge += shown.pixel(x, y) == highlight;
        QCOMPARE(badge > 0, count > 1);
        if (thumbnail.isValid()) QCOMPARE(shown.pixelColor(2, shown.height() - 3), QColor(10, 200, 30));
    }

    // The offscreen platform ends a drag at once; what matters here is that the
    // call returns and leaves no drag object behind.
    void dragReturnsAndReleasesTheDrag() {
        QWidget source;
        pm::DragFilesOut(&source, {"/tmp/a.jpg"}, QImage());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(source.findChildren<QDrag*>().isEmpty());
    }
};

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    gTmp = &tmp;
    int rc = 0;
    {
        QApplication app(argc, argv);
        StartPrivateBus();
        qputenv("DBUS_SESSION_BUS_ADDRESS", gBusAddress.isEmpty() ? QByteArray("unix:path=/nonexistent")
                                                                  : gBusAddress.toUtf8());
        FolderAndDragTest test;
        rc = QTest::qExec(&test, argc, argv);
        if (gBus) {
            gBus->kill();
            gBus->waitForFinished();
            delete gBus;
        }
    }
    return rc;
}

#include "FolderAndDrag.moc"
