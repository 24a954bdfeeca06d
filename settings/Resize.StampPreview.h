#pragma once
// The watermark sample of the settings dialog: a painted landscape with the
// stamp drawn by the same renderer that stamps the copies, rebuilt at three
// times the box's size on every paint and scaled down smoothly.
#include "options/Resize.Options.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace pm {

// Stamps a screen bitmap of any format: its pixels go through ApplyStamp as a
// 24-bit image and back, so the sample matches a real copy pixel for pixel.
// Throws the renderer's pm::Error; the bitmap is then unchanged.
void DrawStamp(QImage& bitmap, const TStamp& stamp);

// The bare landscape (sky, sun, far and near hills) of width x height, 24-bit.
QImage PaintSampleLandscape(int width, int height);

struct TSampleBitmap {
    QImage Bitmap;
    QString Failure; // the renderer's message, written into Bitmap instead of the stamp
};

// The landscape with the stamp when it is enabled and has a caption; a
// renderer failure is written at (5, 5) instead. Never throws pm::Error.
TSampleBitmap PaintSampleBitmap(int width, int height, const TStamp& stamp);

// The smallest stamp height, in percent of the box's height, whose text is as
// high as the labels' (labelPixels); within the stamp's own range.
int32_t SampleMinimumPercent(int labelPixels, int boxHeight);

// Grid index 0..8 for a click at (x, y) in a box of width x height: thirds
// by integer division, each clamped to 0..2 so the far border counts as 2.
int32_t SampleCell(int x, int y, int width, int height);

// The paint box. Source supplies the stamp at paint time, or nothing while
// the dialog is filling its controls; Picked receives the cell of a left click.
class TStampSample : public QWidget {
public:
    explicit TStampSample(QWidget* parent = nullptr);

    std::function<std::optional<TStamp>()> Source;
    std::function<void(int32_t cell)> Picked;

    // Message of the renderer at the last paint, empty when it drew the stamp.
    const QString& Failure() const noexcept { return FFailure; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString FFailure;
};

} // namespace pm
