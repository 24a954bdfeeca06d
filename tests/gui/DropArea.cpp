// The drop area: the 96-dpi lengths and their rounding at other densities,
// where thumbnails land (checked on painted pixels too), crisp lines where the
// panel starts inside a device pixel, the hint row, and the
// mouse: click to open, the drag threshold, the right button.
#include "app/Resize.DropArea.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <vector>

using namespace pm;

// Lets QTest carry these vectors as column types for addColumn and QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(std::vector<QSize>)
Q_DECLARE_METATYPE(std::vector<QRect>)

namespace {

// Expected colours are compared exactly with painted pixels, so a change of the panel's colours
// must be repeated here.
const QColor kPanelFill(0xF0, 0xF8, 0xF7);
const QColor kSymbol(0x12, 0x7D, 0x6F);

// A host that answers from plain fields and counts the calls it gets. Tests set the fields before
// sending events and read Opens and Drags afterwards.
class TFakeHost : public IDropAreaHost {
public:
    TDropAreaView View;
    bool CanDrag = true;
    bool IsDragging = false;
    int Opens = 0;
    int Drags = 0;

    TDropAreaView DropAreaView() const override { return View; }
    bool CanDragOut() const override { return CanDrag; }
    bool Dragging() const override { return IsDragging; }
    void DragOut() override { ++Drags; }
    void OpenClick() override { ++Opens; }
};

// RGB32 has no alpha, so an opaque colour put in here can be compared exactly once painted.
QImage Solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The panel painted as a screen of the given ratio shows it.
QImage Render(const TDropAreaView& view, double ratio) {
    // The image is sized in device pixels: at ratio 1.5 it is 798 wide, and the height of 250.5
    // rounds to 251.
    QImage image(qRound(532 * ratio), qRound(167 * ratio), QImage::Format_RGB32);
    // Set before the painter is made, so that painting is in logical units and 532 x 167 fills the
    // image.
    image.setDevicePixelRatio(ratio);
    // White plays the window behind the panel; the test of the rounded corners looks for it.
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintDropArea(painter, QSize(532, 167), ratio, QFont(), view);
    // The painter has to let go of the image before the image is changed and returned.
    painter.end();
    image.setDevicePixelRatio(1);
    return image;
}

// Here button is the one that changed and held the state after the event, so a move passes
// NoButton and a release no longer holds its button. sendEvent delivers at once, so the host's
// counters can be read right after.
void Send(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

class DropAreaTest : public QObject {
    Q_OBJECT

private slots:
    // The length is n * dpi / 96, with halves rounded up: 7 at 144 dpi is 10.5 and gives 11, 2 at
    // 120 dpi is 2.5 and gives 3, and 7 at 120 dpi is 8.75 and gives 9.
    void scaleLength_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<int>("expected");
        QTest::newRow("96 dpi unchanged") << 86 << 96.0 << 86;
        QTest::newRow("144 dpi half up") << 7 << 144.0 << 11;
        QTest::newRow("144 dpi 1 px") << 1 << 144.0 << 2;
        QTest::newRow("144 dpi exact") << 22 << 144.0 << 33;
        QTest::newRow("120 dpi half up") << 2 << 120.0 << 3;
        QTest::newRow("120 dpi down") << 7 << 120.0 << 9;
        QTest::newRow("zero") << 0 << 144.0 << 0;
    }
    void scaleLength() {
        QFETCH(int, n);
        QFETCH(double, dpi);
        QFETCH(int, expected);
        QCOMPARE(ScaleLength(n, dpi), expected);
    }

    // Cells are 100 wide at 96 dpi and the row is centred on M. Three cells start at 266 - 150 =
    // 116, so the first picture sits at 123 and the third at 323, with the empty middle cell still
    // counted. At 144 dpi the cell starts at 399 - 75 = 324, and the 21 spare pixels split into 10
    // before and 11 after, which gives 334.
    void thumbnailRects_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<std::vector<QSize>>("pictures");
        QTest::addColumn<std::vector<QRect>>("expected");
        // One 2:1 picture: 86 x 43 centred on M = 266, its middle at 55.
        QTest::newRow("one") << 532 << 96.0 << std::vector<QSize>{{200, 100}}
                             << std::vector<QRect>{{223, 34, 86, 43}};
        // Four cells span M - 200 to M + 200; each picture sits 7 px into its cell.
        QTest::newRow("four") << 532 << 96.0 << std::vector<QSize>(4, QSize(100, 100))
                              << std::vector<QRect>{{73, 12, 86, 86}, {173, 12, 86, 86}, {273, 12, 86, 86},
                                                    {373, 12, 86, 86}};
        // A picture without size keeps its cell.
        QTest::newRow("sizeless keeps cell") << 532 << 96.0 << std::vector<QSize>{{100, 100}, {0, 0}, {100, 100}}
                                             << std::vector<QRect>{{123, 12, 86, 86}, {}, {323, 12, 86, 86}};
        // Small pictures are not enlarged.
        QTest::newRow("small") << 532 << 96.0 << std::vector<QSize>{{40, 20}} << std::vector<QRect>{{246, 45, 40, 20}};
        // 144 dpi: cell 150, box 129, middle s(55) = 83 (82.5 rounded up), M = 399.
        QTest::newRow("144 dpi") << 798 << 144.0 << std::vector<QSize>{{200, 200}}
                                 << std::vector<QRect>{{334, 19, 129, 129}};
    }
    // Whole lists are compared, so a picture without size must still yield an empty rectangle at
    // its own index.
    void thumbnailRects() {
        QFETCH(int, width);
        QFETCH(double, dpi);
        QFETCH(std::vector<QSize>, pictures);
        QFETCH(std::vector<QRect>, expected);
        QCOMPARE(ThumbnailRects(width, pictures, dpi), expected);
    }

    // The painted thumbnails are where the rectangles say, in order, at 96
    // and 144 dpi; the panel fill shows between them.
    void paintsThumbnailsInTheirCells_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("count");
        QTest::newRow("one, 96 dpi") << 1.0 << 1;
        QTest::newRow("four, 96 dpi") << 1.0 << 4;
        QTest::newRow("four, 144 dpi") << 1.5 << 4;
    }
    void paintsThumbnailsInTheirCells() {
        QFETCH(double, ratio);
        QFETCH(int, count);
        // Each picture gets a colour of its own, so a swapped order shows. The list limits count
        // to four.
        const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::magenta};
        TDropAreaView view;
        view.Picture = TDropAreaView::dpResults;
        view.Summary = QStringLiteral("4 Bilder");
        // Filled in the order of Thumbs, so rects[i] belongs to the picture i.
        std::vector<QSize> sizes;
        for (int i = 0; i < count; ++i) {
            // At 96 dpi this is wider than the 86 pixel box, so the picture is scaled down there
            // before it is painted.
            view.Thumbs.push_back(Solid(120, 80, colors[i]));
            sizes.push_back(view.Thumbs.back().size());
        }
        const QImage image = Render(view, ratio);
        // Width and dpi both have to be in device terms: 532 goes with 96, and 798 with 144.
        const std::vector<QRect> rects = ThumbnailRects(image.width(), sizes, 96 * ratio);
        for (int i = 0; i < count; ++i) {
            const QRect r = rects[static_cast<size_t>(i)];
            QCOMPARE(image.pixelColor(r.center()), colors[i]);
            // The corner samples lie one pixel inside, so the outermost pixels of a scaled picture
            // do not decide the result.
            QCOMPARE(image.pixelColor(r.topLeft() + QPoint(1, 1)), colors[i]);
            QCOMPARE(image.pixelColor(r.bottomRight() - QPoint(1, 1)), colors[i]);
            // QRect::right() is the last column inside, so left - 2 and right + 2 are both the
            // second pixel outside. At 96 dpi they fall into the 14 pixel gap between neighbouring
            // pictures.
            QCOMPARE(image.pixelColor(r.left() - 2, r.center().y()), kPanelFill);
            QCOMPARE(image.pixelColor(r.right() + 2, r.center().y()), kPanelFill);
        }
        // At 96 dpi this is 223 + 43 = 266, half of 532.
        if (count == 1) QCOMPARE(rects[0].left() + rects[0].width() / 2, image.width() / 2);
    }

    // The sun of the invitation symbol sits at (M + s(7), s(31)) - (M + s(13), s(37)).
    void paintsInvitationSymbol_data() {
        QTest::addColumn<double>("ratio");
        QTest::newRow("96 dpi") << 1.0;
        QTest::newRow("144 dpi") << 1.5;
    }
    void paintsInvitationSymbol() {
        QFETCH(double, ratio);
        // A view left at its defaults shows the invitation.
        const QImage image = Render(TDropAreaView{}, ratio);
        const double dpi = 96 * ratio;
        const int m = image.width() / 2;
        // The middle of the sun, from lengths that are each scaled before they are added. At 96
        // dpi it is (276, 34); at 144 dpi M is 399, the x ends are 410 and 419 and the y ends 47
        // and 56, which gives (414, 51).
        const QPoint sun((m + ScaleLength(7, dpi) + m + ScaleLength(13, dpi)) / 2,
                         (ScaleLength(31, dpi) + ScaleLength(37, dpi)) / 2);
        QCOMPARE(image.pixelColor(sun), kSymbol);
        // Above the symbol, in its middle column, the plain fill must show.
        QCOMPARE(image.pixelColor(m, ScaleLength(16, dpi)), kPanelFill);
        // Rounded corners leave the window's white outside.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    }

    // Placed in the window 19 logical pixels from its edge, the panel starts
    // inside a device pixel at 1.25 and 1.5. Its border and the symbol's
    // straight strokes still cover whole pixels in their own colours, with
    // nothing blended beside them.
    void crispAtEveryScale_data() {
        QTest::addColumn<double>("ratio");
        for (const double ratio : {1.0, 1.25, 1.5, 2.0}) QTest::addRow("%g", ratio) << ratio;
    }
    void crispAtEveryScale() {
        QFETCH(double, ratio);
        const QColor border(0xA2, 0xCA, 0xC6);
        // In device pixels the left edge is 23.75 at ratio 1.25 and 28.5 at 1.5, so the panel does
        // not start on a pixel boundary there.
        const QPoint at(19, 68);
        // The width is 19 + 532 + 19, and the height leaves room below the panel's end at 235, so
        // pixels outside all four sides can be sampled.
        QImage image(qRound(570 * ratio), qRound(250 * ratio), QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        {
            // The block ends the painter before the pixels are read.
            QPainter painter(&image);
            painter.translate(at);
            PaintDropArea(painter, QSize(532, 167), ratio, QFont(), TDropAreaView{});
        }
        image.setDevicePixelRatio(1);
        // Both edges are rounded on their own, and the right one is the last pixel inside. At 1.5
        // the left is 28.5, so 29, and the right is 826.5, so 827 - 1 = 826.
        const int left = int(std::lround(at.x() * ratio)), right = int(std::lround((at.x() + 532) * ratio)) - 1;
        const int top = int(std::lround(at.y() * ratio)), bottom = int(std::lround((at.y() + 167) * ratio)) - 1;
        // The middles of the sides stay clear of the rounded corners.
        const int middleY = (top + bottom) / 2, middleX = (left + right) / 2;
        // For each side: the pixel outside, the border and the pixel inside. Fill directly after
        // the border means that the border is one device pixel thick at every ratio, 2.0 included.
        struct {
            QPoint Pixel;
            QColor Expected;
        } samples[] = {
            {{left - 1, middleY}, Qt::white},  {{left, middleY}, border},     {{left + 1, middleY}, kPanelFill},
            {{right - 1, middleY}, kPanelFill}, {{right, middleY}, border},   {{right + 1, middleY}, Qt::white},
            {{middleX, top - 1}, Qt::white},   {{middleX, top}, border},      {{middleX, top + 1}, kPanelFill},
            {{middleX, bottom - 1}, kPanelFill}, {{middleX, bottom}, border}, {{middleX, bottom + 1}, Qt::white},
        };
        for (const auto& sample : samples)
            QVERIFY2(image.pixelColor(sample.Pixel) == sample.Expected,
                     qPrintable(QStringLiteral("(%1, %2) is %3")
                                    .arg(sample.Pixel.x())
                                    .arg(sample.Pixel.y())
                                    .arg(image.pixelColor(sample.Pixel).name())));

        // Across the symbol's left side, at its middle height: fill, exactly
        // s(2) pixels of the symbol's colour, fill.
        const double dpi = 96 * ratio;
        // Half of the panel's device width, counted from its rounded left edge: at 1.5 this is 29
        // + 399 = 428.
        const int m = left + (right + 1 - left) / 2;
        const int y = top + (ScaleLength(24, dpi) + ScaleLength(60, dpi)) / 2;
        const int edge = m - ScaleLength(24, dpi);
        QString row;
        int stroke = 0;
        // Eleven pixels around the expected edge, enough for the widest stroke here, 4 pixels at
        // ratio 2, with fill on both sides.
        for (int x = edge - 4; x <= edge + 6; ++x) {
            const QColor c = image.pixelColor(x, y);
            stroke += c == kSymbol;
            // Colours that are neither symbol nor fill are collected by name, so a failure shows
            // what was blended in.
            if (c != kSymbol && c != kPanelFill) row += c.name() + QLatin1Char(' ');
        }
        QVERIFY2(row.isEmpty(), qPrintable(QStringLiteral("blended: ") + row));
        QCOMPARE(stroke, ScaleLength(2, dpi));
    }

    // The action is passed as an int and cast back in the test. The last row puts the stamp on a
    // profile that is not selected, and the hint must not mention it.
    void invitationHint_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("stampSelected");
        QTest::addColumn<bool>("stampOther");
        QTest::addColumn<QString>("expected");
        QTest::newRow("copy") << int(saCopy) << false << false << QStringLiteral("Danach: Kopieren");
        QTest::newRow("mail") << int(saMail) << false << false << QStringLiteral("Danach: E-Mail");
        QTest::newRow("folder, stamp") << int(saFolder) << true << false
                                       << QString::fromUtf8("Danach: Ordner öffnen   ·   mit Wasserzeichen");
        QTest::newRow("stamp on another profile") << int(saCopy) << false << true << QStringLiteral("Danach: Kopieren");
    }
    void invitationHint() {
        QFETCH(int, action);
        QFETCH(bool, stampSelected);
        QFETCH(bool, stampOther);
        QFETCH(QString, expected);
        TOptions options;
        // Defaults come first, since they would overwrite the settings made below.
        options.Defaults();
        // Makes Profiles[1] the one in use; Profiles[2] is the other.
        options.Selected = 1;
        options.Action = static_cast<TShareAction>(action);
        options.Profiles[1].Stamp.Enabled = stampSelected;
        options.Profiles[2].Stamp.Enabled = stampOther;
        QCOMPARE(InvitationHint(options), expected);
    }

    // The drag distance is a setting of the platform, so the rows are built from it and not from a
    // fixed number.
    void mouse_data() {
        const int d = QApplication::startDragDistance();
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<bool>("canDrag");
        QTest::addColumn<int>("opens");
        QTest::addColumn<int>("drags");
        const QPoint at(100, 80);
        QTest::newRow("click") << int(Qt::LeftButton) << at << at << true << 1 << 0;
        // Each axis is measured by itself. With a distance of 10 the move is 9 by 9, a sum of 18,
        // and still counts as a click.
        QTest::newRow("below threshold") << int(Qt::LeftButton) << at + QPoint(d - 1, d - 1) << at + QPoint(d - 1, d - 1)
                                         << true << 1 << 0;
        // Reaching the distance exactly is enough to start a drag; the next row does the same
        // along the other axis, upwards.
        QTest::newRow("threshold across") << int(Qt::LeftButton) << at + QPoint(d, 0) << at + QPoint(d, 0) << true << 0 << 1;
        QTest::newRow("threshold down") << int(Qt::LeftButton) << at + QPoint(0, -d) << at + QPoint(0, -d) << true << 0 << 1;
        QTest::newRow("right button") << int(Qt::RightButton) << at << at << true << 0 << 0;
        QTest::newRow("right button drag") << int(Qt::RightButton) << at + QPoint(3 * d, 0) << at + QPoint(3 * d, 0)
                                           << true << 0 << 0;
        // Without copies to drag, a long move does not use up the press, and the release still
        // opens.
        QTest::newRow("no copies to drag") << int(Qt::LeftButton) << at + QPoint(3 * d, 0) << at + QPoint(3 * d, 0)
                                           << false << 1 << 0;
        // The panel covers x from 0 to 531, so 532 is the first column outside and the release
        // there opens nothing.
        QTest::newRow("released outside") << int(Qt::LeftButton) << at << QPoint(532, 80) << true << 0 << 0;
        // The release is far from the press but inside the panel. Distance counts for moves, not
        // for the release, so this is a click.
        QTest::newRow("released on left edge") << int(Qt::LeftButton) << at << QPoint(0, 0) << true << 1 << 0;
    }
    void mouse() {
        QFETCH(int, button);
        QFETCH(QPoint, move);
        QFETCH(QPoint, release);
        QFETCH(bool, canDrag);
        QFETCH(int, opens);
        QFETCH(int, drags);
        // Declared before the area that is given it, so it outlives the area.
        TFakeHost host;
        host.CanDrag = canDrag;
        TDropArea area(host, nullptr);
        // The size decides which releases count as inside; the data rows rely on these numbers.
        area.resize(532, 167);
        const auto b = static_cast<Qt::MouseButton>(button);
        Send(area, QEvent::MouseButtonPress, QPoint(100, 80), b, b);
        Send(area, QEvent::MouseMove, move, Qt::NoButton, b);
        Send(area, QEvent::MouseButtonRelease, release, b, Qt::NoButton);
        // Both counters are checked in every row, so a drag whose release also opened something
        // would fail.
        QCOMPARE(host.Opens, opens);
        QCOMPARE(host.Drags, drags);
    }

    // A move without the left button held forgets the press; so does a
    // drag that is already running.
    void pressIsForgotten() {
        TFakeHost host;
        TDropArea area(host, nullptr);
        area.resize(532, 167);
        Send(area, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        // One pixel is far too little for a drag; what cancels the press is that no button is
        // held.
        Send(area, QEvent::MouseMove, QPoint(11, 10), Qt::NoButton, Qt::NoButton);
        Send(area, QEvent::MouseButtonRelease, QPoint(11, 10), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(host.Opens, 0);

        // CanDrag keeps its default of true, so the running drag is what must stop a second one on
        // the 50 pixel move below.
        host.IsDragging = true;
        Send(area, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        Send(area, QEvent::MouseMove, QPoint(60, 10), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(host.Drags, 0);
    }

    void hintIsTheTooltip() {
        TFakeHost host;
        TDropArea area(host, nullptr);
        // The hint comes back with its line ends as given, while the tooltip gets plain line
        // feeds.
        area.SetHint(QStringLiteral("a.jpg\r\nb.jpg"));
        QCOMPARE(area.Hint(), QStringLiteral("a.jpg\r\nb.jpg"));
        QCOMPARE(area.toolTip(), QStringLiteral("a.jpg\nb.jpg"));
    }
};

// With QtWidgets linked this makes a QApplication, which the widgets and the drag distance need.
QTEST_MAIN(DropAreaTest)
#include "DropArea.moc"
