// The window icon as Qt draws it from the embedded file. Qt draws SVG icons
// only through its SVG icon engine, a plugin packaged apart from Qt's base, so
// a missing plugin or a resource the linker dropped shows as a null icon here.
#include "gui/Resize.AppIcon.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include "support/Missing.h"

using namespace pm;

namespace {

QImage Draw(int side) {
    return ApplicationIcon().pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class AppIconTest : public QObject {
    Q_OBJECT

private slots:
    void drawsAtTheDesktopsSizes_data() {
        QTest::addColumn<int>("side");
        for (const int side : {16, 24, 32, 48, 256}) QTest::addRow("%d", side) << side;
    }
    void drawsAtTheDesktopsSizes() {
        QFETCH(int, side);
        QVERIFY(!ApplicationIcon().isNull());
        const QImage image = Draw(side);
        QCOMPARE(image.size(), QSize(side, side));
        // A rounded tile: clear in the corners, solid in the middle.
        QVERIFY(qAlpha(image.pixel(0, 0)) < 32);
        QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
    }

    void shapesAndColoursAtFullSize() {
        const QImage image = Draw(256);
        QCOMPARE(image.pixel(40, 100), qRgb(255, 255, 255)); // the large photo's frame
        QCOMPARE(image.pixel(136, 176), qRgb(255, 255, 255)); // the small photo's frame
        // The tile's gradient runs from the dark purple at the top left to the teal.
        const QRgb topLeft = image.pixel(100, 16), bottomRight = image.pixel(240, 200);
        QVERIFY(qRed(topLeft) > qGreen(topLeft) && qBlue(topLeft) > qGreen(topLeft));
        QVERIFY(qGreen(bottomRight) > qRed(bottomRight) && qBlue(bottomRight) > qRed(bottomRight));
    }

    // The file keeps to shapes and linear gradients so that the desktop's
    // renderer (librsvg) draws what the window shows.
    void librsvgDrawsTheSame() {
        const QString rsvg = QStandardPaths::findExecutable("rsvg-convert");
        if (rsvg.isEmpty()) PM_MISSING("rsvg-convert");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString svg = dir.filePath("icon.svg"), png = dir.filePath("icon.png");
        QFile file(svg);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const std::string bytes = ApplicationIconSvg();
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
        QCOMPARE(QProcess::execute(rsvg, {"-w", "256", "-h", "256", "-o", png, svg}), 0);

        const QImage theirs = QImage(png).convertToFormat(QImage::Format_ARGB32);
        const QImage ours = Draw(256);
        QCOMPARE(theirs.size(), ours.size());
        // Anti-aliasing differs along the edges; the areas must agree.
        int64_t total = 0;
        int worst = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                total += d;
                worst = std::max(worst, d);
            }
        const double mean = static_cast<double>(total) / (256 * 256);
        QVERIFY2(mean < 1.0, qPrintable(QString("mean difference %1, worst %2").arg(mean).arg(worst)));
    }
};

QTEST_MAIN(AppIconTest)
#include "AppIcon.moc"
