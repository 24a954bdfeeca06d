#include "settings/Resize.StampPreview.h"
#include "base/Translate.h"

#include "imaging/Resize.Image.h"
#include "imaging/Resize.Stamp.h"

#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace pm {

void DrawStamp(QImage& bitmap, const TStamp& stamp) {
    if (!stamp.Enabled || bitmap.isNull()) return;
    // BGR888 rows have the byte order of the pixel model; only the row padding differs.
    QImage work = bitmap.convertToFormat(QImage::Format_BGR888);
    TImage image(work.width(), work.height());
    const size_t stride = image.Stride();
    for (int y = 0; y < image.Height; ++y) std::memcpy(image.Row(y), work.constScanLine(y), stride);
    ApplyStamp(image, stamp);
    for (int y = 0; y < image.Height; ++y) std::memcpy(work.scanLine(y), image.Row(y), stride);
    bitmap = work.convertToFormat(bitmap.format());
}

QImage PaintSampleLandscape(int width, int height) {
    const int W = width, H = height;
    QImage bitmap(W, H, QImage::Format_RGB888);
    QPainter p(&bitmap);
    // Hard edges like the classic canvas: no anti-aliasing of lines and shapes.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < H; ++y) {
        const int t = int(int64_t(y) * 115 / H);
        p.setPen(QColor(t + 63, t + 119, t / 2 + 157));
        p.drawLine(0, y, W, y);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 174));
    // Corners as for a classic canvas ellipse: the right and bottom ones lie outside.
    p.drawEllipse(QRect(3 * W / 4 - H / 8, H / 8, 2 * (H / 8), 2 * (H / 8)));
    p.setBrush(QColor(81, 118, 134));
    p.drawPolygon(QPolygon({QPoint(0, H), QPoint(0, H / 2), QPoint(W / 6, H / 5), QPoint(W / 3, 3 * H / 5),
                            QPoint(W / 2, H / 3), QPoint(4 * W / 5, 3 * H / 4), QPoint(W, H / 2), QPoint(W, H)}));
    p.setBrush(QColor(29, 66, 79));
    p.drawPolygon(QPolygon({QPoint(0, H), QPoint(0, 3 * H / 5), QPoint(W / 3, 4 * H / 5), QPoint(2 * W / 3, 3 * H / 5),
                            QPoint(W, 4 * H / 5), QPoint(W, H)}));
    return bitmap;
}

TSampleBitmap PaintSampleBitmap(int width, int height, const TStamp& stamp) {
    TSampleBitmap result{PaintSampleLandscape(width, height), {}};
    if (!stamp.Enabled || stamp.Caption.empty()) return result;
    try {
        DrawStamp(result.Bitmap, stamp);
    } catch (const std::exception& error) {
        result.Failure = QString::fromUtf8(error.what());
        QPainter p(&result.Bitmap);
        // The bitmap is shown at a third of its size, so the font is three
        // times a readable 12 pixels of the 135-pixel box.
        QFont font;
        font.setPixelSize(std::max(12, int(int64_t(height) * 12 / 135)));
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(5, 5, std::max(1, width - 10), std::max(1, height - 10)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, result.Failure);
    }
    return result;
}

int32_t SampleMinimumPercent(int labelPixels, int boxHeight) {
    if (boxHeight <= 0) return 1;
    const int64_t percent = (int64_t(labelPixels) * 100 + boxHeight - 1) / boxHeight;
    return int32_t(std::clamp<int64_t>(percent, 1, 25));
}

int32_t SampleCell(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t row = std::clamp<int64_t>(int64_t(y) * 3 / height, 0, 2);
    const int64_t column = std::clamp<int64_t>(int64_t(x) * 3 / width, 0, 2);
    return int32_t(row * 3 + column);
}

TStampSample::TStampSample(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(QString::fromUtf8(Tr("Position im Bild anklicken")));
}

void TStampSample::paintEvent(QPaintEvent*) {
    std::optional<TStamp> stamp = Source ? Source() : std::nullopt;
    if (!stamp) return;
    // At its true proportion the text of a 5 % stamp is 7 pixels high in a
    // box of 135 and cannot be read; the sample shows it at least as large as
    // the labels beside it, so that font, colour and shadow can be judged.
    stamp->Percent = std::max(stamp->Percent, SampleMinimumPercent(QFontInfo(font()).pixelSize(), height()));
    // Three times the box in device pixels, so the sample stays sharp on
    // scaled screens and the stamp is measured as on a copy of that size.
    const qreal ratio = devicePixelRatioF();
    const int boxW = std::max(1, int(std::lround(width() * ratio)));
    const int boxH = std::max(1, int(std::lround(height() * ratio)));
    TSampleBitmap sample = PaintSampleBitmap(3 * boxW, 3 * boxH, *stamp);
    FFailure = sample.Failure;
    QImage shown = sample.Bitmap.scaled(boxW, boxH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    QPainter(this).drawImage(QPoint(0, 0), shown);
}

void TStampSample::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    if (Picked) Picked(SampleCell(at.x(), at.y(), width(), height()));
}

} // namespace pm
