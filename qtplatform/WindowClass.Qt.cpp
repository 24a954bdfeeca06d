#include "qtplatform/WindowClass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <exception>

namespace pm::platform {
namespace {

// Sets the property when Qt has just made the native window: after Qt wrote
// its own class, before the window is mapped, where window managers read it.
class TWindowClassSetter : public QObject {
public:
    TWindowClassSetter(QObject* parent, QByteArray value) : QObject(parent), value_(std::move(value)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::PlatformSurface) return false;
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() !=
            QPlatformSurfaceEvent::SurfaceCreated)
            return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (window == nullptr) return false;
        try {
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
            if (connection == nullptr || xcb_connection_has_error(connection) != 0) return false;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                                XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<uint32_t>(value_.size()),
                                value_.constData());
            xcb_flush(connection);
        } catch (const std::exception&) {
            // The window keeps Qt's class.
        }
        return false;
    }

private:
    QByteArray value_;
};

} // namespace

void UseWindowClass(const std::string& windowClass) {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // Instance and class, each ended by NUL (ICCCM 4.1.2.5).
    QByteArray value = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit();
    value += '\0';
    value += QByteArray::fromStdString(windowClass);
    value += '\0';
    qGuiApp->installEventFilter(new TWindowClassSetter(qGuiApp, value));
}

} // namespace pm::platform
