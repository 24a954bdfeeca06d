#include "platform/FileChooser.h"

#include "platform/Portal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <QUrl>

namespace pm::platform {
namespace {

const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");

// One pattern of a portal filter: kind 0 is a glob, 1 a MIME type.
struct TPortalPattern {
    uint Kind = 0;
    QString Pattern;
};
struct TPortalFilter {
    QString Name;
    QList<TPortalPattern> Patterns;
};

} // namespace
} // namespace pm::platform

Q_DECLARE_METATYPE(pm::platform::TPortalPattern)
Q_DECLARE_METATYPE(pm::platform::TPortalFilter)

namespace pm::platform {
namespace {

QDBusArgument& operator<<(QDBusArgument& out, const TPortalPattern& p) {
    out.beginStructure();
    out << p.Kind << p.Pattern;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, TPortalPattern& p) {
    in.beginStructure();
    in >> p.Kind >> p.Pattern;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const TPortalFilter& f) {
    out.beginStructure();
    out << f.Name << f.Patterns;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, TPortalFilter& f) {
    in.beginStructure();
    in >> f.Name >> f.Patterns;
    in.endStructure();
    return in;
}

void RegisterTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<TPortalPattern>();
        qDBusRegisterMetaType<QList<TPortalPattern>>();
        qDBusRegisterMetaType<TPortalFilter>();
        qDBusRegisterMetaType<QList<TPortalFilter>>();
        return true;
    }();
    (void)registered;
}

std::optional<QStringList> Open(QWidget* owner, const QString& title, QVariantMap options) {
    options.insert(QStringLiteral("modal"), true);
    const std::optional<TPortalResponse> response =
        CallPortalRequest(kFileChooser, QStringLiteral("OpenFile"), {PortalParentWindow(owner), title},
                          std::move(options), -1, false);
    if (!response) return std::nullopt;
    QStringList files;
    if (response->Code != TPortalResponse::prSuccess) return files;
    for (const QString& uri : response->Results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile()) files.push_back(url.toLocalFile());
    }
    return files;
}

} // namespace

std::optional<QStringList> PortalOpenFiles(QWidget* owner, const QString& title,
                                           const QList<TChooserFilter>& filters) {
    if (PortalVersion(kFileChooser) < 1) return std::nullopt;
    RegisterTypes();
    QList<TPortalFilter> portalFilters;
    for (const TChooserFilter& filter : filters) {
        TPortalFilter f{filter.Name, {}};
        for (const QString& glob : filter.Globs) f.Patterns.push_back({0, glob});
        portalFilters.push_back(f);
    }
    QVariantMap options;
    options.insert(QStringLiteral("multiple"), true);
    if (!portalFilters.isEmpty()) {
        options.insert(QStringLiteral("filters"), QVariant::fromValue(portalFilters));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(portalFilters.front()));
    }
    return Open(owner, title, std::move(options));
}

std::optional<QStringList> PortalChooseFolder(QWidget* owner, const QString& title, const QString& start) {
    if (PortalVersion(kFileChooser) < 3) return std::nullopt;
    QVariantMap options;
    options.insert(QStringLiteral("directory"), true);
    if (!start.isEmpty()) {
        // A byte string with its terminating zero, as the portal expects.
        QByteArray folder = QFile::encodeName(start);
        folder.append('\0');
        options.insert(QStringLiteral("current_folder"), folder);
    }
    return Open(owner, title, std::move(options));
}

} // namespace pm::platform
