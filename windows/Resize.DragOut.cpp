// Dragging the finished copies out of the window. Qt turns the URL list into
// what the platform's drop targets read (text/uri-list on X11 and Wayland),
// which file managers, browsers, mail and chat programs accept as files.
#include "windows/Resize.DragOut.h"
#include "windows/Resize.Windows.h"

#include "windows/Resize.DragOut.Xdnd.h"

#include <QDrag>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pm {

QMimeData* FileDragData(const std::vector<std::filesystem::path>& files) {
    QList<QUrl> urls;
    urls.reserve(static_cast<qsizetype>(files.size()));
    for (const std::filesystem::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

QPixmap DragPicture(const QImage& thumbnail, size_t count, qreal pixelRatio) {
    const bool picture = !thumbnail.isNull() && thumbnail.width() > 0 && thumbnail.height() > 0;
    if (!picture && count <= 1) return {};
    pixelRatio = std::max<qreal>(pixelRatio, 1);
    // Logical size; a tile of two thirds the edge stands in for a missing
    // thumbnail.
    QSizeF size(kDragPictureEdge * 2.0 / 3, kDragPictureEdge * 2.0 / 3);
    if (picture) {
        size = QSizeF(thumbnail.size()) / pixelRatio;
        if (std::max(size.width(), size.height()) > kDragPictureEdge)
            size.scale(kDragPictureEdge, kDragPictureEdge, Qt::KeepAspectRatio);
        size = size.expandedTo(QSizeF(1, 1));
    }
    QPixmap pixmap(QSize(int(std::ceil(size.width() * pixelRatio)), int(std::ceil(size.height() * pixelRatio))));
    pixmap.setDevicePixelRatio(pixelRatio);
    // Everything is opaque and inside the picture: without a compositor the
    // drag window shows transparent parts as they are.
    const QPalette palette = QGuiApplication::palette();
    pixmap.fill(palette.color(QPalette::Base));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), size);
    if (picture) {
        painter.drawImage(frame, thumbnail);
    } else {
        painter.setPen(QPen(palette.color(QPalette::Mid), 1));
        painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (count > 1) {
        const QString number = QString::number(count);
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(12);
        const qreal height = 20;
        const qreal width = std::max(height, QFontMetricsF(font).horizontalAdvance(number) + 10);
        const QRectF badge(size.width() - width - 3, 3, width, height);
        painter.setPen(QPen(palette.color(QPalette::HighlightedText), 1.5));
        painter.setBrush(palette.color(QPalette::Highlight));
        painter.drawRoundedRect(badge, height / 2, height / 2);
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter, number);
    }
    return pixmap;
}

void DragFilesOut(QObject* source, const std::vector<std::filesystem::path>& files, const QImage& thumbnail) {
    if (source == nullptr || files.empty()) return;
    dragout::AnswerXdndRequestsFor(files);
    // Qt owns the drag once exec() has run and deletes it afterwards.
    auto* drag = new QDrag(source);
    drag->setMimeData(FileDragData(files));
    auto* widget = qobject_cast<QWidget*>(source);
    const QPixmap picture = DragPicture(thumbnail, files.size(), widget != nullptr ? widget->devicePixelRatioF() : qApp->devicePixelRatio());
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        // The pointer at the picture's lower middle, just below it, so the
        // picture never hides where it is about to land.
        const QSizeF logical = QSizeF(picture.size()) / picture.devicePixelRatio();
        drag->setHotSpot(QPoint(int(logical.width() / 2), int(logical.height()) + 4));
    }
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

} // namespace pm
