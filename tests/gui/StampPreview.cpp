// The watermark sample: the painted landscape, the stamp drawn by the copies'
// renderer and only where its box lies, the renderer's message in place of
// the stamp, and clicks into the sample of the real dialog.
#include "SettingsRig.h"

#include "imaging/Resize.Image.h"
#include "imaging/Resize.Stamp.h"
#include "settings/Resize.StampPreview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QtTest>

#include <optional>
#include <vector>

using namespace pm;
using pmtest::Control;
using pmtest::TSettingsRig;

namespace {

constexpr int W = 1134, H = 405; // three times the 378 x 135 box

TStamp Stamp(int position, bool shadow) {
    TStamp s;
    s.Enabled = true;
    s.Shadow = shadow;
    s.Caption = "Privatverkauf";
    s.Typeface = "DejaVu Sans";
    s.Color = 0x3366FF; // red FF, green 66, blue 33: a swap of red and blue shows
    s.Position = position;
    s.Opacity = 80;
    s.Percent = 10;
    s.Margin = 3;
    return s;
}

// Bounding box of the pixels that differ; empty when none do.
QRect Difference(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

void Press(QWidget& widget, QPoint at, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), widget.mapToGlobal(QPointF(at)), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

class StampPreviewTest : public QObject {
    Q_OBJECT

private slots:
    void landscapeHasItsColours();
    void stampChangesOnlyItsBox();
    void drawStampMatchesTheCopiesRenderer();
    void failureIsWrittenInstead();
    void clicksPickThePosition();
    void dialogSampleFollowsTheControls();
};

void StampPreviewTest::landscapeHasItsColours() {
    const QImage bare = PaintSampleLandscape(W, H);
    const QColor sun(255, 230, 174), far(81, 118, 134), near(29, 66, 79);
    const QColor sky; // invalid: the sky colour of that row
    struct {
        QPoint At;
        QColor Colour;
    } cases[] = {
        {{0, 0}, sky},
        {{W / 2, 10}, sky},
        {{3 * W / 4, H / 4}, sun},
        {{3 * W / 4 + H / 8 - 2, H / 4}, sun},
        {{3 * W / 4 + H / 8 + 1, H / 4}, sky},
        {{3 * W / 4, H / 8 - 1}, sky},
        {{W / 6, H / 2}, far},      // under the first peak
        {{W / 6, H / 5 - 3}, sky},  // just above it
        {{W - 1, H / 2 + 2}, far},
        {{2, H - 2}, near},
        {{2 * W / 3, 3 * H / 5 + 3}, near},
    };
    for (const auto& c : cases) {
        const int t = c.At.y() * 115 / H;
        const QColor expected = c.Colour.isValid() ? c.Colour : QColor(t + 63, t + 119, t / 2 + 157);
        const QColor shown = bare.pixelColor(c.At);
        QVERIFY2(shown == expected,
                 qPrintable(QStringLiteral("at %1,%2: %3").arg(c.At.x()).arg(c.At.y()).arg(shown.name())));
    }
}

void StampPreviewTest::stampChangesOnlyItsBox() {
    const QImage bare = PaintSampleLandscape(W, H);
    for (int position : {0, 4, 8})
        for (bool shadow : {false, true}) {
            const TStamp stamp = Stamp(position, shadow);
            const TSampleBitmap sample = PaintSampleBitmap(W, H, stamp);
            QVERIFY(sample.Failure.isEmpty());
            TTextFont font(stamp.Typeface);
            const TStampPlan plan = PlanStamp(W, H, stamp, font);
            const QRect box(plan.X, plan.Y, plan.BoxWidth + plan.Shadow, plan.BoxHeight + plan.Shadow);
            const QRect changed = Difference(bare, sample.Bitmap);
            QVERIFY(!changed.isEmpty());
            QVERIFY2(box.contains(changed), qPrintable(QStringLiteral("position %1").arg(position)));
            // The text reaches close to its box on every side but the padding.
            QVERIFY(changed.width() > box.width() * 3 / 4);
        }
    // Off, or without text: only the landscape.
    TStamp off = Stamp(4, true);
    off.Enabled = false;
    TStamp empty = Stamp(4, true);
    empty.Caption.clear();
    for (const TStamp& s : {off, empty}) {
        const TSampleBitmap sample = PaintSampleBitmap(W, H, s);
        QVERIFY(sample.Failure.isEmpty());
        QCOMPARE(sample.Bitmap, bare);
    }
}

void StampPreviewTest::drawStampMatchesTheCopiesRenderer() {
    const QImage bare = PaintSampleLandscape(W, H);
    TImage copy(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb c = bare.pixel(x, y);
            uint8_t* px = copy.Row(y) + size_t(x) * 3;
            px[0] = uint8_t(qBlue(c));
            px[1] = uint8_t(qGreen(c));
            px[2] = uint8_t(qRed(c));
        }
    const TStamp stamp = Stamp(7, true);
    ApplyStamp(copy, stamp);
    // Any screen format: the padded 24-bit one and the 32-bit one.
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32}) {
        QImage bitmap = bare.convertToFormat(format);
        DrawStamp(bitmap, stamp);
        QCOMPARE(bitmap.format(), format);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const QRgb c = bitmap.pixel(x, y);
                const uint8_t* px = copy.Row(y) + size_t(x) * 3;
                wrong += qBlue(c) != px[0] || qGreen(c) != px[1] || qRed(c) != px[2];
            }
        QCOMPARE(wrong, 0);
    }
}

void StampPreviewTest::failureIsWrittenInstead() {
    // At the sample's real size a caption of the 140 characters allowed still
    // fits at a small enough height, so the refusals are shown on a small box.
    constexpr int w = 90, h = 60;
    const QImage bare = PaintSampleLandscape(w, h);
    TStamp stamp = Stamp(8, true);
    stamp.Caption = std::string(140, 'W');
    stamp.Percent = 25;
    const TSampleBitmap sample = PaintSampleBitmap(w, h, stamp);
    QCOMPARE(sample.Failure, QString::fromUtf8("Text zu lang für die Bildgröße."));
    const QRect changed = Difference(bare, sample.Bitmap);
    QVERIFY(!changed.isEmpty());
    // Written from (5, 5); anti-aliasing may touch the pixel before.
    QVERIFY(changed.left() >= 4 && changed.top() >= 4);
    QVERIFY(changed.left() < 10 && changed.top() < 12);

    // The other refusal: the shadow leaves no room on a one-pixel-wide picture.
    const TSampleBitmap narrow = PaintSampleBitmap(1, 64, Stamp(0, true));
    QCOMPARE(narrow.Failure, QString::fromUtf8("Bild zu klein für das Wasserzeichen."));

    // The paint box itself paints the message and reports it.
    TStampSample box;
    box.resize(w / 3, h / 3);
    box.Source = [&]() -> std::optional<TStamp> { return stamp; };
    box.grab();
    QCOMPARE(box.Failure(), QString::fromUtf8("Text zu lang für die Bildgröße."));
    stamp.Caption = "Ok";
    box.grab();
    QCOMPARE(box.Failure(), QString());
}

void StampPreviewTest::clicksPickThePosition() {
    struct {
        QPoint At;
        Qt::MouseButton Button;
        int Position;
        bool Watermark;
    } cases[] = {
        {{10, 10}, Qt::LeftButton, 0, true},
        {{377, 134}, Qt::LeftButton, 8, true},
        {{378, 135}, Qt::LeftButton, 8, true}, // exactly on the right and bottom border
        {{378, 0}, Qt::LeftButton, 2, true},
        {{0, 135}, Qt::LeftButton, 6, true},
        {{125, 44}, Qt::LeftButton, 0, true},  // last pixel of the first third both ways
        {{126, 45}, Qt::LeftButton, 4, true},
        {{10, 10}, Qt::RightButton, 5, false},
        {{10, 10}, Qt::MiddleButton, 5, false},
    };
    for (const auto& c : cases) {
        TSettingsRig rig;
        TOptions options;
        options.Defaults();
        options.Profiles[1].Stamp.Position = 5;
        int position = -1;
        bool watermark = false;
        QString label;
        rig.Edit(options, [&](TOptionsForm& f) {
            QWidget* sample = Control<QWidget>(f, "Sample");
            QCOMPARE(sample->size(), QSize(378, 135));
            Press(*sample, c.At, c.Button);
            position = Control<QComboBox>(f, "MarkPos")->currentIndex();
            label = Control<QComboBox>(f, "MarkPos")->currentText();
            watermark = Control<QCheckBox>(f, "Watermark")->isChecked();
        });
        const QString at = QStringLiteral("%1,%2").arg(c.At.x()).arg(c.At.y());
        QVERIFY2(position == c.Position, qPrintable(at));
        QVERIFY2(watermark == c.Watermark, qPrintable(at));
        QVERIFY2(label == QString::fromUtf8(kStampPositionLabels[size_t(c.Position)]), qPrintable(at));
    }
}

void StampPreviewTest::dialogSampleFollowsTheControls() {
    TSettingsRig rig;
    TOptions options;
    options.Defaults();
    std::vector<QImage> shots;
    rig.Edit(options, [&](TOptionsForm& f) {
        QWidget* sample = Control<QWidget>(f, "Sample");
        const auto shoot = [&] { shots.push_back(sample->grab().toImage()); };
        shoot();
        Control<QCheckBox>(f, "Watermark")->setChecked(true);
        shoot();
        Control<QComboBox>(f, "MarkPos")->setCurrentIndex(0);
        shoot();
        Control<QSpinBox>(f, "SizePct")->setValue(20);
        shoot();
        Control<QLineEdit>(f, "StampText")->setText(QStringLiteral("Anderer Text"));
        shoot();
        Control<QCheckBox>(f, "Watermark")->setChecked(false);
        shoot();
    });
    QCOMPARE(shots.size(), size_t(6));
    QCOMPARE(shots[0].size(), QSize(378, 135));
    for (size_t i = 1; i + 1 < shots.size(); ++i) QVERIFY2(shots[i] != shots[i - 1], qPrintable(QString::number(i)));
    QCOMPARE(shots.back(), shots.front());
    QCOMPARE(rig.Messages, QStringList{});
    // The sample's text is never smaller than the labels': 14 px of a
    // 135 px box is 11 %, within the stamp's range at either end.
    QCOMPARE(SampleMinimumPercent(14, 135), 11);
    QCOMPARE(SampleMinimumPercent(14, 20), 25);
    QCOMPARE(SampleMinimumPercent(14, 4000), 1);
}

QTEST_MAIN(StampPreviewTest)
#include "StampPreview.moc"
