#include "gui/Resize.AppIcon.h"

#include <QFile>
#include <QIcon>
#include <QString>

// The resource lives in a static library: without this reference the linker
// would drop it, since nothing else names its object file. The macro declares
// the initialiser at block scope, so it must not sit inside a namespace.
static void LinkIconResource() { Q_INIT_RESOURCE(icons); }

namespace pm {
namespace {

const QString kResourcePath = QStringLiteral(":/icons/Tolvane.PhotoMinify9.svg");

void EnsureResource() {
    static const bool linked = (LinkIconResource(), true);
    (void)linked;
}

} // namespace

std::string ApplicationIconSvg() {
    EnsureResource();
    QFile file(kResourcePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QIcon ApplicationIcon() {
    EnsureResource();
    return QIcon(kResourcePath);
}

} // namespace pm
