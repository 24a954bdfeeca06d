#include "windows/Resize.DragOut.Xdnd.h"

#include "qtplatform/X11.h"
#include "windows/Resize.DragOut.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

namespace pm::dragout {
namespace {

class TXdndAnswers final : public QAbstractNativeEventFilter {
public:
    explicit TXdndAnswers(xcb_connection_t* connection)
        : connection_(connection), selection_(platform::X11Atom(connection, "XdndSelection")),
          uriList_(platform::X11Atom(connection, "text/uri-list")),
          mozUrl_(platform::X11Atom(connection, "text/x-moz-url")),
          plain_(platform::X11Atom(connection, "text/plain")) {}

    void Remember(const std::vector<std::filesystem::path>& files) {
        const std::unique_ptr<QMimeData> data(FileDragData(files));
        uris_ = data->data(QStringLiteral("text/uri-list"));
        // The forms Qt gives for the other two offered types: the first
        // address and a line feed in UTF-16 for Mozilla, the addresses one
        // per line for plain text.
        QStringList addresses;
        for (const QUrl& url : data->urls()) addresses << url.toString();
        const QString moz = addresses.value(0) + QLatin1Char('\n');
        moz_ = QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2);
        text_ = addresses.join(QLatin1Char('\n')).toUtf8();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (eventType != "xcb_generic_event_t" || uris_.isEmpty() || selection_ == XCB_ATOM_NONE) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        // Only what Qt cannot place; see the header.
        if (request->selection != selection_ || request->time != XCB_CURRENT_TIME) return false;
        Answer(*request);
        return true;
    }

private:
    void Answer(const xcb_selection_request_event_t& request) {
        const QByteArray* data = request.target == uriList_ ? &uris_
                                 : request.target == mozUrl_ ? &moz_
                                 : request.target == plain_  ? &text_
                                                             : nullptr;
        const int format = request.target == mozUrl_ ? 16 : 8;
        // Obsolete requestors name no property; the target then serves as one.
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        // Four bytes a unit, some room for the request's own fields.
        const bool fits = data != nullptr &&
                          static_cast<uint64_t>(data->size()) + 64 <= uint64_t(xcb_get_maximum_request_length(connection_)) * 4;
        xcb_selection_notify_event_t notify;
        std::memset(&notify, 0, sizeof notify);
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_ATOM_NONE;
        if (fits) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                                static_cast<uint8_t>(format), static_cast<uint32_t>(data->size() / (format / 8)),
                                data->constData());
            notify.property = property;
        }
        // xcb_send_event copies 32 bytes whatever the event's own size.
        char event[32];
        std::memset(event, 0, sizeof event);
        std::memcpy(event, &notify, sizeof notify);
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_;
    xcb_atom_t selection_, uriList_, mozUrl_, plain_;
    QByteArray uris_, moz_, text_;
};

} // namespace

void AnswerXdndRequestsFor(const std::vector<std::filesystem::path>& files) {
    static TXdndAnswers* answers = nullptr;
    if (answers == nullptr) {
        xcb_connection_t* connection = platform::QtX11Connection();
        if (connection == nullptr || QCoreApplication::instance() == nullptr) return;
        // Lives as long as the program: Qt keeps answering for a finished
        // drag as long as its target may ask, and so does this.
        answers = new TXdndAnswers(connection);
        QCoreApplication::instance()->installNativeEventFilter(answers);
    }
    answers->Remember(files);
}

} // namespace pm::dragout
