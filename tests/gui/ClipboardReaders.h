#pragma once
// Helpers of the clipboard tests. Other programs that paste: a Qt program (this
// test executable run again with kQtReaderArgument) and a GTK 4 program
// (GtkClipboardReader.py). Both show a window, since Wayland gives the
// clipboard only to a program with the keyboard, wait for the clipboard to
// offer something, read the types they are given as raw bytes and, with
// "texture" among them, ask their toolkit for a picture as image viewers do.
// Both print one JSON line: {"formats": [...], "reads": {"type": {"bytes": n,
// "sha256": "..."} or null}, "texture": [width, height] or null}.
#include <QByteArray>
#include <QClipboard>
#include <QFile>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QRasterWindow>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline constexpr const char* kQtReaderArgument = "--qt-clipboard-reader";

// The GTK reader's command line: the system's Python, which has the GTK bindings.
inline QStringList GtkReaderCommand(const QStringList& types) {
    return QStringList{QStringLiteral(PM_TEST_DATA "/../gui/GtkClipboardReader.py")} + types;
}
inline const char* const kSystemPython = "/usr/bin/python3";

inline QString Sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A picture of noise, whose JPEG is about 1 byte a pixel: larger than pipes
// hold at once for a few hundred thousand pixels.
inline QImage Noise(int width, int height, uint32_t seed) {
    QImage picture(width, height, QImage::Format_RGB32);
    uint32_t state = 2463534242u + seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            picture.setPixel(x, y, state | 0xff000000u);
        }
    return picture;
}

// How often the program under test has recorded a clipboard step
// ("offered", "taken", "keeping") in the file PM_TEST_CLIPBOARD_EVENTS names.
inline int ClipboardSteps(const QString& events, const char* step) {
    QFile file(events);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(file.readAll().split('\n').count(QByteArray(step)));
}

// The Qt reader's main: argv after kQtReaderArgument are the types.
inline int RunQtClipboardReader(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QStringList types;
    bool texture = false;
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("texture"))
            texture = true;
        else
            types << arg;
    }
    QRasterWindow window;
    window.setTitle(QStringLiteral("reader"));
    window.resize(200, 120);
    window.show();
    window.requestActivate();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto read = [&] {
        const QMimeData* content = clipboard->mimeData();
        if (content == nullptr || content->formats().isEmpty()) return false;
        QJsonObject result;
        result[QStringLiteral("formats")] = QJsonArray::fromStringList(content->formats());
        QJsonObject reads;
        for (const QString& type : types) {
            const QByteArray data = content->data(type);
            reads[type] = data.isEmpty() ? QJsonValue()
                                         : QJsonObject{{QStringLiteral("bytes"), double(data.size())},
                                                       {QStringLiteral("sha256"), Sha256(data)}};
        }
        result[QStringLiteral("reads")] = reads;
        if (texture) {
            const QImage image = clipboard->image();
            result[QStringLiteral("texture")] =
                image.isNull() ? QJsonValue() : QJsonArray{image.width(), image.height()};
        }
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        std::fflush(stdout);
        return true;
    };
    // The reader leaves at once after its line. Qt 6.4's Wayland teardown
    // can hang for good (the display's destructor joins its event thread
    // while that waits in wl_display_read_events), and the test would wait
    // for an end that never comes. The compositor sees the closed
    // connection as any program's exit.
    const auto leave = [](int code) {
        std::fflush(stdout);
        std::_Exit(code);
    };
    QObject::connect(clipboard, &QClipboard::dataChanged, &app, [&] {
        if (read()) leave(0);
    });
    QTimer first;
    first.setSingleShot(true);
    QObject::connect(&first, &QTimer::timeout, &app, [&] {
        if (read()) leave(0);
    });
    first.start(0);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &app, [&] { leave(2); });
    giveUp.start(20000);
    QGuiApplication::exec();
    return 0;
}
