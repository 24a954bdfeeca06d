// Dragging the finished copies out of the window. Qt turns the URL list into
// what the platform's drop targets read (text/uri-list on X11 and Wayland),
// which file managers, browsers, mail and chat programs accept as files.
#include "windows/Resize.DragOut.h"
#include "windows/Resize.Windows.h"

#include <QDrag>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>

namespace pm {

QMimeData* FileDragData(const std::vector<std::filesystem::path>& files) {
    QList<QUrl> urls;
    urls.reserve(static_cast<qsizetype>(files.size()));
    for (const std::filesystem::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

void DragFilesOut(QObject* source, const std::vector<std::filesystem::path>& files) {
    if (source == nullptr || files.empty()) return;
    // Qt owns the drag once exec() has run and deletes it afterwards.
    auto* drag = new QDrag(source);
    drag->setMimeData(FileDragData(files));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

} // namespace pm
