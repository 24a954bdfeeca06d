#pragma once
// The data a drag of finished copies offers, and the picture it shows.
#include <QPixmap>

#include <cstddef>
#include <filesystem>
#include <vector>

class QImage;
class QMimeData;

namespace pm {

// The files as file:// URLs (text/uri-list); the caller owns the result.
QMimeData* FileDragData(const std::vector<std::filesystem::path>& files);

// The picture under the pointer: the thumbnail within kDragPictureEdge
// logical pixels (never enlarged) at the screen's pixel ratio, and with more
// than one file their number in a badge at its corner. Without a thumbnail,
// a plain tile carries the badge; null for one file without a thumbnail.
inline constexpr int kDragPictureEdge = 96;
QPixmap DragPicture(const QImage& thumbnail, size_t count, qreal pixelRatio);

} // namespace pm
