// The clipboard: formats written for files and pictures, what a paste takes
// from it, the clean-up's protected files and the change counter. Most cases
// run on the in-process clipboard of the offscreen platform; one case starts a
// virtual X server and runs this executable again inside it, where xclip, a
// separate process, reads and sets the clipboard as other programs would.
#include "ClipboardReaders.h"

#include "base/Error.h"
#include "options/Resize.Options.h"
#include "storage/Resize.Storage.h"
#include "windows/Resize.Clipboard.Formats.h"
#include "windows/Resize.Clipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <iterator>
#include "XServer.h"
#include "support/Missing.h"
#include "support/Session.h"

namespace fs = std::filesystem;
namespace cb = pm::clipboard;

Q_DECLARE_METATYPE(std::function<QMimeData*()>)

namespace {

const char* const kRoleVariable = "PM_CLIPBOARD_TEST_ROLE";

QByteArray ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(text.data(), qsizetype(text.size()));
}

void WriteBytes(const fs::path& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Left half fully transparent red, right half opaque blue.
QImage HalfTransparent(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) image.setPixel(x, y, qRgba(255, 0, 0, 0));
    return image;
}

fs::path MakeImage(const fs::path& path, const QImage& image, const char* format) {
    WriteBytes(path, Encode(image, format));
    return path;
}

// A valid PNG followed by filler up to size bytes; decoders stop at its end.
fs::path PaddedPng(const fs::path& path, uintmax_t size) {
    MakeImage(path, HalfTransparent(8, 8), "PNG");
    fs::resize_file(path, size);
    return path;
}

struct TBmpInfo {
    int Width = 0, Height = 0, Bits = 0, HeaderSize = 0;
};

int32_t Le32(const QByteArray& b, int at) {
    return int32_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24);
}

TBmpInfo BmpInfo(const QByteArray& bmp) {
    if (bmp.size() < 54 || !bmp.startsWith("BM")) return {};
    return {Le32(bmp, 18), Le32(bmp, 22), uint8_t(bmp[28]) | uint8_t(bmp[29]) << 8, Le32(bmp, 14)};
}

// The type and bytes of every data URL of <img> elements in an HTML text.
std::vector<std::pair<QByteArray, QByteArray>> InlinePictures(const QByteArray& html) {
    std::vector<std::pair<QByteArray, QByteArray>> pictures;
    const QByteArray start = "<img src=\"data:";
    for (qsizetype at = html.indexOf(start); at >= 0; at = html.indexOf(start, at + 1)) {
        const qsizetype type = at + start.size();
        const qsizetype comma = html.indexOf(";base64,", type);
        const qsizetype end = html.indexOf('"', comma);
        if (comma < 0 || end < 0) break;
        pictures.emplace_back(html.mid(type, comma - type), QByteArray::fromBase64(html.mid(comma + 8, end - comma - 8)));
    }
    return pictures;
}

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const pm::Error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

QMimeData* Mime(std::initializer_list<std::pair<const char*, QByteArray>> formats) {
    auto* mime = new QMimeData;
    for (const auto& [format, data] : formats) mime->setData(QString::fromLatin1(format), data);
    return mime;
}

using TMimeFactory = std::function<QMimeData*()>;

// Runs a program while this process keeps serving its own clipboard, which a
// blocking wait would not; the program's output, or a null array on failure.
QByteArray RunServed(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(15000);
    process.start(program, args);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

QByteArray XclipOut(const char* target) {
    return RunServed(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
}

// xclip forks a server for the selection and returns.
bool XclipIn(const char* target, const fs::path& file) {
    return !RunServed(QStringLiteral("xclip"),
                      {"-selection", "clipboard", "-t", target, "-i", QString::fromStdString(file.string())})
                .isNull();
}

} // namespace

class ClipboardTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path dir_;

    fs::path Path(const char* name) const { return dir_ / name; }

    static QClipboard* Board() { return QGuiApplication::clipboard(); }
    static const QMimeData* Content() { return Board()->mimeData(); }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
    }

    // Names with spaces, a hash, a percent sign, a comma, a quote, umlauts and
    // bytes that are not UTF-8 must come back byte for byte.
    void filesGoOnInListOrder() {
        const std::vector<fs::path> files{Path("a b#1 100%,'.jpg"), Path("Größe.png"), Path("\xff\xfe.jpg")};
        for (const fs::path& f : files) WriteBytes(f, "x");
        const uint32_t before = pm::ClipboardSequence();
        pm::WriteFilesToClipboard(files);
        QVERIFY(pm::ClipboardSequence() != before);

        QCOMPARE(Sorted(Content()->formats()), Sorted({"text/uri-list", "x-special/gnome-copied-files",
                                                       "application/x-kde-cutselection", "text/plain", "image/jpeg",
                                                       "text/html"}));
        const QByteArray d = QByteArray::fromStdString(dir_.string()).toPercentEncoding("/");
        const QByteArray u1 = "file://" + d + "/a%20b%231%20100%25%2C%27.jpg";
        const QByteArray u2 = "file://" + d + "/Gr%C3%B6%C3%9Fe.png";
        const QByteArray u3 = "file://" + d + "/%FF%FE.jpg";
        QCOMPARE(Content()->data("text/uri-list"), u1 + "\r\n" + u2 + "\r\n" + u3 + "\r\n");
        QCOMPARE(Content()->data("x-special/gnome-copied-files"), "copy\n" + u1 + "\n" + u2 + "\n" + u3);
        QCOMPARE(Content()->data("application/x-kde-cutselection"), QByteArray("0"));
        QCOMPARE(Content()->text().split('\n').size(), 3);
        QCOMPARE(Content()->text().split('\n')[1], QString::fromStdString(files[1].string()));

        const std::vector<pm::TSourceImage> sources = pm::ReadClipboardSources();
        QCOMPARE(sources.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            QCOMPARE(sources[i].Path, files[i]);
            QVERIFY(sources[i].ClipboardData.empty());
        }
        const auto protectedFiles = pm::ReadClipboardFiles();
        QVERIFY(protectedFiles.has_value());
        for (const fs::path& f : files) QVERIFY(std::find(protectedFiles->begin(), protectedFiles->end(), f) != protectedFiles->end());
        // Nothing outside this process can paste from the offscreen clipboard.
        QVERIFY(!pm::ClipboardHoldsOurCopies());
        pm::KeepClipboardUntilTaken();
        fs::remove(files[2]); // QTemporaryDir cannot name it
    }

    // The first copy's own bytes for readers that take only a picture, and
    // every copy inline in HTML within the bound; nothing converted, no BMP.
    void copiesGoOnAsPictures_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("picture"); // the first copy's type, or none
        QTest::addColumn<bool>("inlined");
        const auto p = [this](const char* name) { return QString::fromStdString(Path(name).string()); };

        MakeImage(Path("photo.jpg"), QImage(40, 30, QImage::Format_RGB32), "JPEG");
        MakeImage(Path("clear.PNG"), HalfTransparent(20, 10), "PNG");
        MakeImage(Path("second.jpeg"), QImage(30, 40, QImage::Format_RGB32), "JPEG");
        WriteBytes(Path("notes.txt"), "x");
        QImage huge(5000, 4001, QImage::Format_Grayscale8); // 20,005,000 pixels
        huge.fill(128);
        MakeImage(Path("huge.jpg"), huge, "JPEG");
        PaddedPng(Path("below64.png"), (uintmax_t(64) << 20) - 1);
        PaddedPng(Path("at64.png"), uintmax_t(64) << 20);
        PaddedPng(Path("half1.png"), uintmax_t(16) << 20);
        PaddedPng(Path("half2.png"), (uintmax_t(16) << 20) + 1);
        QStringList eleven;
        for (int i = 0; i < 11; ++i) eleven << p("photo.jpg");

        QTest::newRow("jpeg") << QStringList{p("photo.jpg")} << "image/jpeg" << true;
        QTest::newRow("png, upper-case extension") << QStringList{p("clear.PNG")} << "image/png" << true;
        QTest::newRow("jpeg over 20 MP") << QStringList{p("huge.jpg")} << "image/jpeg" << true;
        QTest::newRow("three copies") << QStringList{p("photo.jpg"), p("clear.PNG"), p("second.jpeg")} << "image/jpeg"
                                      << true;
        QTest::newRow("png first of two") << QStringList{p("clear.PNG"), p("photo.jpg")} << "image/png" << true;
        QTest::newRow("ten copies") << eleven.mid(1) << "image/jpeg" << true;
        QTest::newRow("eleven copies") << eleven << "image/jpeg" << false;
        QTest::newRow("32 MiB in all") << QStringList{p("half1.png"), p("half1.png")} << "image/png" << true;
        QTest::newRow("a byte more") << QStringList{p("half1.png"), p("half2.png")} << "image/png" << false;
        QTest::newRow("not a picture") << QStringList{p("notes.txt"), p("photo.jpg")} << "" << false;
        QTest::newRow("just below 64 MiB") << QStringList{p("below64.png")} << "image/png" << false;
        QTest::newRow("64 MiB") << QStringList{p("at64.png")} << "" << false;
    }

    void copiesGoOnAsPictures() {
        QFETCH(QStringList, files);
        QFETCH(QString, picture);
        QFETCH(bool, inlined);
        std::vector<fs::path> paths;
        for (const QString& file : files) paths.emplace_back(file.toStdString());
        pm::WriteFilesToClipboard(paths);

        QStringList expected{"text/uri-list", "x-special/gnome-copied-files", "application/x-kde-cutselection",
                             "text/plain"};
        if (!picture.isEmpty()) expected << picture;
        if (inlined) expected << "text/html";
        QCOMPARE(Sorted(Content()->formats()), Sorted(expected));
        if (!picture.isEmpty()) QVERIFY(Content()->data(picture) == ReadBytes(paths.front()));
        if (inlined) {
            const auto pictures = InlinePictures(Content()->data("text/html"));
            QCOMPARE(int(pictures.size()), files.size());
            for (size_t i = 0; i < paths.size(); ++i) {
                QCOMPARE(pictures[i].first, QByteArray(paths[i].extension() == ".jpg" || paths[i].extension() == ".jpeg"
                                                           ? "image/jpeg"
                                                           : "image/png"));
                QVERIFY(pictures[i].second == ReadBytes(paths[i]));
            }
        }
        // A paste into this window still takes the files.
        QCOMPARE(pm::ReadClipboardSources().front().Path, paths.front());
    }

    // The forms are read when asked for: a copy changed on disk meanwhile
    // gives what it holds then, one that is gone gives nothing.
    void formsAreReadWhenAskedFor() {
        const fs::path copy = MakeImage(Path("late.jpg"), QImage(8, 8, QImage::Format_RGB32), "JPEG");
        const cb::TCopyForms forms({copy});
        QCOMPARE(forms.Types(), (QStringList{"image/jpeg", "text/html"}));
        MakeImage(copy, QImage(9, 9, QImage::Format_RGB32), "JPEG");
        QVERIFY(forms.Data("image/jpeg") == ReadBytes(copy));
        QVERIFY(forms.Data("image/png").isEmpty());
        fs::remove(copy);
        QVERIFY(forms.Data("image/jpeg").isEmpty());
        QVERIFY(forms.Data("text/html").isEmpty());
    }

    void missingCopyLeavesTheClipboardAlone() {
        WriteBytes(Path("there.jpg"), "x");
        Board()->setText(QStringLiteral("vorher"));
        const uint32_t before = pm::ClipboardSequence();
        const fs::path gone = Path("gone.jpg");
        QCOMPARE(ErrorOf([&] { pm::WriteFilesToClipboard({Path("there.jpg"), gone}); }),
                 QString::fromUtf8("Die Kopie fehlt: ") + QString::fromStdString(gone.string()));
        QCOMPARE(Board()->text(), QStringLiteral("vorher"));
        QCOMPARE(pm::ClipboardSequence(), before);
        pm::WriteFilesToClipboard({});
        QCOMPARE(Board()->text(), QStringLiteral("vorher"));
    }

    void sequenceFollowsEveryChange() {
        const uint32_t a = pm::ClipboardSequence();
        QCOMPARE(pm::ClipboardSequence(), a);
        Board()->setText(QStringLiteral("anderes Programm"));
        const uint32_t b = pm::ClipboardSequence();
        QVERIFY(b != a);
        Board()->clear();
        QVERIFY(pm::ClipboardSequence() != b);
    }

    void pasteTakesFilesFirstThenAPicture_data() {
        QTest::addColumn<TMimeFactory>("content");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QByteArray>("data"); // exact bytes expected, or "BMP WxH"
        QTest::addColumn<QString>("error");

        const QByteArray png = Encode(HalfTransparent(6, 4), "PNG");
        const QImage picture = HalfTransparent(7, 5);
        const auto mime = [](std::initializer_list<std::pair<const char*, QByteArray>> formats) {
            std::vector<std::pair<const char*, QByteArray>> list(formats);
            return TMimeFactory([list] {
                auto* m = new QMimeData;
                for (const auto& [format, data] : list) m->setData(QString::fromLatin1(format), data);
                return m;
            });
        };
        const QString nothing = QString::fromUtf8("Bitte ein Bild oder Bilddateien in die Zwischenablage kopieren.");

        QTest::newRow("gnome list before url list and picture")
            << mime({{"x-special/gnome-copied-files", "copy\nfile:///a/1.jpg\nfile:///a/%C3%A4%202.png"},
                     {"text/uri-list", "file:///other.jpg\r\n"},
                     {"image/png", png}})
            << QStringList{"/a/1.jpg", QString::fromUtf8("/a/ä 2.png")} << QByteArray() << QString();
        QTest::newRow("cut list counts as files") << mime({{"x-special/gnome-copied-files", "cut\nfile:///c.jpg"}})
                                                  << QStringList{"/c.jpg"} << QByteArray() << QString();
        QTest::newRow("url list: local files only")
            << mime({{"text/uri-list", "# comment\r\nhttps://x.example/a.jpg\r\nfile://localhost/b%23.jpg\r\n"
                                       "file:/d/c.jpg\r\nfile://elsewhere.example/e.jpg\r\n\r\n"}})
            << QStringList{"/b#.jpg", "/d/c.jpg"} << QByteArray() << QString();
        QTest::newRow("web links only fall through to the picture")
            << mime({{"text/uri-list", "https://x.example/a.png\r\n"}, {"image/png", png}})
            << QStringList{} << png << QString();
        QTest::newRow("png bytes taken as they are") << mime({{"image/png", png}, {"text/plain", "x"}})
                                                     << QStringList{} << png << QString();
        QTest::newRow("other picture becomes a 24-bit bmp") << mime({{"image/bmp", Encode(picture, "BMP")}})
                                                            << QStringList{} << QByteArray("BMP 7x5") << QString();
        QTest::newRow("in-process picture becomes a 24-bit bmp")
            << TMimeFactory([picture] {
                   auto* m = new QMimeData;
                   m->setImageData(picture);
                   return m;
               })
            << QStringList{} << QByteArray("BMP 7x5 on white") << QString();
        QTest::newRow("empty png") << mime({{"image/png", ""}}) << QStringList{} << QByteArray()
                                   << QString::fromUtf8("Leeres Bild in der Zwischenablage.");
        QTest::newRow("text only") << mime({{"text/plain", "Hallo"}}) << QStringList{} << QByteArray() << nothing;
        QTest::newRow("empty clipboard") << mime({}) << QStringList{} << QByteArray() << nothing;
    }

    void pasteTakesFilesFirstThenAPicture() {
        QFETCH(TMimeFactory, content);
        QFETCH(QStringList, paths);
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        Board()->setMimeData(content());

        std::vector<pm::TSourceImage> sources;
        QCOMPARE(ErrorOf([&] { sources = pm::ReadClipboardSources(); }), error);
        if (!error.isEmpty()) return;
        if (!paths.isEmpty()) {
            QCOMPARE(int(sources.size()), paths.size());
            for (int i = 0; i < paths.size(); ++i) QCOMPARE(QString::fromStdString(sources[i].Path.string()), paths[i]);
            return;
        }
        QCOMPARE(sources.size(), size_t(1));
        QVERIFY(sources[0].Path.empty());
        const QByteArray got(reinterpret_cast<const char*>(sources[0].ClipboardData.data()),
                             qsizetype(sources[0].ClipboardData.size()));
        if (!data.startsWith("BMP ")) {
            QVERIFY(got == data);
            return;
        }
        const TBmpInfo info = BmpInfo(got);
        QCOMPARE(QString("BMP %1x%2").arg(info.Width).arg(info.Height), QString::fromLatin1(data.left(7)));
        QCOMPARE(info.Bits, 24);
        const QImage back = QImage::fromData(got, "BMP");
        QCOMPARE(back.pixelColor(6, 4), QColor(0, 0, 255));
        if (data.endsWith("on white")) QCOMPARE(back.pixelColor(0, 0), QColor(Qt::white));
    }

    // Copies on the clipboard survive the user's clean-up; an unreadable file
    // list stops the clean-up before anything is removed.
    void cleanupSparesTheClipboardsFiles() {
        const fs::path cache = Path("cache");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.string()));
        pm::TOptions options;
        options.Defaults();
        const fs::path folder = pm::MakeBatchFolder(options);
        const fs::path kept = pm::WriteCopy({1, 2, 3}, folder, "kept", ".jpg", options);
        const fs::path other = pm::WriteCopy({4, 5}, folder, "other", ".jpg", options);
        const fs::path pending = pm::WriteCopy({6}, folder, "pending", ".jpg", options);

        Board()->setMimeData(Mime({{"text/uri-list", ""}, {"x-special/gnome-copied-files", "copy"}}));
        QCOMPARE(ErrorOf([] { pm::CleanupOutsideClipboard(0, nullptr); }),
                 QString::fromUtf8("Zwischenablage belegt. Bitte später aufräumen."));
        QCOMPARE(pm::CleanupOutsideClipboard(1, nullptr), 0);
        QVERIFY(fs::exists(kept) && fs::exists(other) && fs::exists(pending));

        pm::WriteFilesToClipboard({kept});
        const std::vector<fs::path> guarded{pending};
        QCOMPARE(pm::CleanupOutsideClipboard(0, &guarded), 1);
        QVERIFY(fs::exists(kept));
        QVERIFY(fs::exists(pending));
        QVERIFY(!fs::exists(other));
        qunsetenv("XDG_CACHE_HOME");
    }

    // Runs X11ClipboardTest below inside a fresh virtual X server.
    void otherProgramsSeeTheClipboard() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            PM_MISSING("Xvfb or xclip");
        QCOMPARE(RunOnXServer(tmp_.filePath(QStringLiteral("session")), kRoleVariable, QStringLiteral("x11"),
                              tmp_.path(), 240000),
                 0);
    }
};

// Runs on the X server: this process owns or reads the clipboard, xclip is
// the other program.
class X11ClipboardTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path dir_;

    fs::path Path(const char* name) const { return dir_ / name; }

    static QStringList Targets() { return QString::fromUtf8(XclipOut("TARGETS")).split('\n', Qt::SkipEmptyParts); }

    static std::vector<fs::path> UriListOnClipboard() {
        return cb::FilesFromUriList(XclipOut("text/uri-list"));
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
    }

    void filesAreListed() {
        const std::vector<fs::path> files{MakeImage(Path("a, b.jpg"), QImage(4, 4, QImage::Format_RGB32), "JPEG"),
                                          MakeImage(Path("c.png"), HalfTransparent(4, 4), "PNG")};
        pm::WriteFilesToClipboard(files);
        QVERIFY(pm::ClipboardHoldsOurCopies());
        const QStringList targets = Targets();
        for (const char* format : {"text/uri-list", "x-special/gnome-copied-files", "application/x-kde-cutselection",
                                   "UTF8_STRING"})
            QVERIFY2(targets.contains(format), format);
        QVERIFY(!targets.contains("image/png"));
        QCOMPARE(UriListOnClipboard(), files);
        QCOMPARE(XclipOut("x-special/gnome-copied-files"), cb::GnomeCopiedFilesText(files));
    }

    // What another program gets: the exact bytes, as a picture and inline.
    void copiesOfferTheirPictures() {
        const fs::path one = MakeImage(Path("one.jpg"), QImage(48, 36, QImage::Format_RGB32), "JPEG");
        const fs::path two = MakeImage(Path("two.png"), HalfTransparent(6, 4), "PNG");
        pm::WriteFilesToClipboard({one, two});
        const QStringList targets = Targets();
        QVERIFY(targets.contains("image/jpeg"));
        QVERIFY(targets.contains("text/html"));
        for (const char* never : {"image/png", "image/bmp"}) QVERIFY2(!targets.contains(never), never);
        QVERIFY(XclipOut("image/jpeg") == ReadBytes(one));
        const auto pictures = InlinePictures(XclipOut("text/html"));
        QCOMPARE(pictures.size(), size_t(2));
        QVERIFY(pictures[0].second == ReadBytes(one));
        QVERIFY(pictures[1].second == ReadBytes(two));
        QCOMPARE(UriListOnClipboard(), (std::vector<fs::path>{one, two}));
    }

    // A Qt and a GTK 4 program paste one and three copies: the first copy's
    // exact bytes as a picture (also through the toolkit's image read) and
    // every copy's inline, never a conversion.
    void readersGetTheExactCopies_data() {
        QTest::addColumn<bool>("gtk");
        QTest::addColumn<int>("count");
        QTest::newRow("qt, one copy") << false << 1;
        QTest::newRow("qt, three copies") << false << 3;
        QTest::newRow("gtk, one copy") << true << 1;
        QTest::newRow("gtk, three copies") << true << 3;
    }
    void readersGetTheExactCopies() {
        QFETCH(bool, gtk);
        QFETCH(int, count);
        if (gtk && !QFileInfo::exists(QString::fromLatin1(kSystemPython))) PM_MISSING("/usr/bin/python3 (python3-gi, gir1.2-gtk-4.0)");
        QImage noise(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
        std::vector<fs::path> files{MakeImage(Path("r1.jpg"), noise, "JPEG"),
                                    MakeImage(Path("r2.png"), HalfTransparent(30, 20), "PNG"),
                                    MakeImage(Path("r3.jpg"), noise.mirrored(), "JPEG")};
        files.resize(size_t(count));
        pm::WriteFilesToClipboard(files);

        const QStringList types{"image/jpeg", "text/html", "texture"};
        const QByteArray out = gtk ? RunServed(QString::fromLatin1(kSystemPython), GtkReaderCommand(types))
                                   : RunServed(QCoreApplication::applicationFilePath(),
                                               QStringList{QString::fromLatin1(kQtReaderArgument)} + types);
        const QJsonObject result = QJsonDocument::fromJson(out).object();
        QVERIFY2(!result.isEmpty(), out.constData());
        if (qEnvironmentVariableIsSet("PM_TEST_VERBOSE")) std::fputs(out.constData(), stderr);
        const QVariantList formats = result["formats"].toArray().toVariantList();
        for (const char* offered : {"text/uri-list", "image/jpeg", "text/html"}) QVERIFY2(formats.contains(offered), offered);
        for (const char* never : {"image/png", "image/bmp"}) QVERIFY2(!formats.contains(never), never);
        const QJsonObject reads = result["reads"].toObject();
        QCOMPARE(reads["image/jpeg"]["sha256"].toString(), Sha256(ReadBytes(files.front())));
        QCOMPARE(reads["text/html"]["sha256"].toString(), Sha256(cb::TCopyForms(files).Data("text/html")));
        QCOMPARE(result["texture"].toArray(), (QJsonArray{300, 200}));
    }

    void screenshotFromAnotherProgram() {
        const QByteArray png = Encode(HalfTransparent(30, 20), "PNG");
        WriteBytes(Path("shot.png"), png);
        const uint32_t before = pm::ClipboardSequence();
        QVERIFY(XclipIn("image/png", Path("shot.png")));
        QTRY_VERIFY(pm::ClipboardSequence() != before);
        QVERIFY(!pm::ClipboardHoldsOurCopies());
        const std::vector<pm::TSourceImage> sources = pm::ReadClipboardSources();
        QCOMPARE(sources.size(), size_t(1));
        QVERIFY(sources[0].Path.empty());
        QVERIFY(QByteArray(reinterpret_cast<const char*>(sources[0].ClipboardData.data()),
                           qsizetype(sources[0].ClipboardData.size())) == png);
    }

    // Those waiting for the copies to go hear of it once, when another
    // program takes the clipboard, not at a write of our own.
    void copiesLeavingAreAnnounced() {
        const fs::path copy = MakeImage(Path("leaving.jpg"), QImage(4, 4, QImage::Format_RGB32), "JPEG");
        pm::WriteFilesToClipboard({copy});
        QObject waiting;
        int told = 0;
        pm::WhenCopiesLeaveClipboard(&waiting, [&told] { ++told; });
        pm::WriteFilesToClipboard({copy});
        WriteBytes(Path("other"), "anderes");
        QVERIFY(XclipIn("UTF8_STRING", Path("other")));
        QTRY_COMPARE(told, 1);
        QVERIFY(!pm::ClipboardHoldsOurCopies());
        WriteBytes(Path("more"), "noch mehr");
        QVERIFY(XclipIn("UTF8_STRING", Path("more")));
        QTRY_VERIFY(XclipOut("UTF8_STRING") == "noch mehr");
        QCOMPARE(told, 1);
    }

    void filesFromAFileManager() {
        WriteBytes(Path("list"), "copy\nfile://" + QByteArray::fromStdString(dir_.string()) + "/x%20y.jpg");
        QVERIFY(XclipIn("x-special/gnome-copied-files", Path("list")));
        QTRY_COMPARE(pm::ReadClipboardFiles().value_or(std::vector<fs::path>{}), std::vector<fs::path>{Path("x y.jpg")});
        QCOMPARE(pm::ReadClipboardSources().front().Path, Path("x y.jpg"));
    }

    // A process without a window keeps serving the copies until another
    // program takes the clipboard, then ends.
    void copiesOutliveTheWindow() {
        const fs::path copy = MakeImage(Path("kept.jpg"), QImage(4, 4, QImage::Format_RGB32), "JPEG");
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, QStringLiteral("hold"));
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {QString::fromStdString(copy.string())});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readAll(), QByteArray("held\n"));
        QCOMPARE(UriListOnClipboard(), std::vector<fs::path>{copy});
        QTest::qWait(300);
        QCOMPARE(holder.state(), QProcess::Running);
        QCOMPARE(UriListOnClipboard(), std::vector<fs::path>{copy});

        WriteBytes(Path("text"), "weg");
        QVERIFY(XclipIn("UTF8_STRING", Path("text")));
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    if (argc >= 2 && qstrcmp(argv[1], kQtReaderArgument) == 0) return RunQtClipboardReader(argc, argv);
    const QByteArray role = qgetenv(kRoleVariable);
    if (role == "hold") {
        QGuiApplication app(argc, argv);
        std::vector<fs::path> files;
        for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
        pm::WriteFilesToClipboard(files);
        if (!pm::ClipboardHoldsOurCopies()) return 3;
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        pm::KeepClipboardUntilTaken();
        return 0;
    }
    QApplication app(argc, argv);
    if (role == "x11") {
        // The GTK reader on this X server, without a session bus.
        qputenv("GDK_BACKEND", "x11");
        qputenv("GTK_A11Y", "none");
        qunsetenv("WAYLAND_DISPLAY");
        X11ClipboardTest test;
        return QTest::qExec(&test, argc, argv);
    }
    ClipboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Clipboard.moc"
