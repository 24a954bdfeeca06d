#include "qtplatform/FileChooser.h"

#include "qtplatform/Portal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QWidget>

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

// The portal's answers are waited for in a nested event loop, as a modal
// dialog waits for the user: the window keeps painting and its timers keep
// running while a portal that is starting, or stuck, takes its time.
class TNestedWait {
public:
    TNestedWait() { ++Depth(); }
    ~TNestedWait() { --Depth(); }
    TNestedWait(const TNestedWait&) = delete;
    TNestedWait& operator=(const TNestedWait&) = delete;

    static bool Active() { return Depth() > 0; }
    void Done() {
        done_ = true;
        loop_.quit();
    }
    void Run() {
        if (!done_) loop_.exec();
    }
    // Replies go to this, never after the wait is over.
    QObject* Context() { return &context_; }

private:
    static int& Depth() {
        static int depth = 0;
        return depth;
    }
    QEventLoop loop_;
    QObject context_;
    bool done_ = false;
};

uint ChooserVersion() {
    TNestedWait wait;
    uint version = 0;
    QueryPortalVersion(kFileChooser, wait.Context(), [&](uint answer) {
        version = answer;
        wait.Done();
    });
    wait.Run();
    return version;
}

// Nothing when the portal does not offer version `needed` of the chooser or
// the request failed; an empty list when the user cancelled.
std::optional<QStringList> Open(QWidget* owner, uint needed, const QString& title, QVariantMap options) {
    // A second click while the first one waits: that one's dialog is coming.
    if (TNestedWait::Active()) return QStringList();
    const QPointer<QWidget> window(owner);
    if (ChooserVersion() < needed) return std::nullopt;
    if (owner != nullptr && window.isNull()) return QStringList();
    options.insert(QStringLiteral("modal"), true);
    std::optional<TPortalResponse> response;
    TNestedWait wait;
    SendPortalRequest(kFileChooser, QStringLiteral("OpenFile"), {PortalParentWindow(owner), title}, std::move(options),
                      -1, wait.Context(), [&](const std::optional<TPortalResponse>& answer, bool) {
                          response = answer;
                          wait.Done();
                      });
    wait.Run();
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

std::optional<QStringList> PortalOpenFiles(QWidget* owner, const QString& title, const QList<TChooserFilter>& filters) {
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
    return Open(owner, 1, title, std::move(options));
}

std::optional<QStringList> PortalChooseFolder(QWidget* owner, const QString& title, const QString& start) {
    QVariantMap options;
    options.insert(QStringLiteral("directory"), true);
    if (!start.isEmpty()) {
        // A byte string with its terminating zero, as the portal expects.
        QByteArray folder = QFile::encodeName(start);
        folder.append('\0');
        options.insert(QStringLiteral("current_folder"), folder);
    }
    return Open(owner, 3, title, std::move(options));
}

} // namespace pm::platform
