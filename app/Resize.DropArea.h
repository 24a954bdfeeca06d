#pragma once
// The painted panel in the middle of the main window: an invitation to drop
// images, a working notice while a batch runs, or the last batch's thumbnails
// and summary. It is also where the copies are dragged out, and a click on it
// opens the file dialog. Files are dropped on the whole window, not here.
#include "options/Resize.Options.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

class QFont;
class QPainter;

namespace pm {

// Lengths of the panel are given for 96 dpi. s(n) = n x dpi / 96, rounded
// with halves away from zero, each number on its own: at 144 dpi s(7) = 11,
// where scaling a sum of lengths would give a different pixel.
int32_t ScaleLength(int32_t n, double dpi);

// Word after "Danach: " for each action.
QString ActionName(TShareAction action);

// Third row of the invitation: the action after the batch and whether the
// current profile stamps a watermark.
QString InvitationHint(const TOptions& options);

// Where thumbnail i is drawn on a panel of width W (device pixels): n cells of
// s(100) centred on W / 2, each picture fitted into s(86) and centred in its
// cell around the row's middle at s(55). A picture without size gets an empty
// rectangle but keeps its cell.
std::vector<QRect> ThumbnailRects(int32_t panelWidth, const std::vector<QSize>& pictures, double dpi);

// What the panel paints, taken from the main window at each paint.
struct TDropAreaView {
    enum TPicture { dpInvitation, dpWorking, dpResults };
    TPicture Picture = dpInvitation;
    std::vector<QImage> Thumbs; // at most 4, results only
    QString Summary;            // results only
    QString Hint;               // invitation only
    QStringList Copies;         // results only: "name, size" of every copy, for screen readers
    QString Progress;           // working only: the status line, "n von m fertig …"
    QString Status;             // the status line, for screen readers
};


// What a screen reader says of the panel: the painted headline as its name
// (after a batch with the status line), the smaller lines (or the progress)
// as its description. The panel keeps the focus while a batch runs and after it,
// and screen readers speak the changes of the focused element only, so the
// result and the status are heard there.
struct TDropAreaSpeech {
    QString Name;
    QString Description;
};
TDropAreaSpeech DropAreaSpeech(const TDropAreaView& view);

// Paints the whole panel. The painter is set up for logical pixels of a device
// with the given ratio; everything is laid out in device pixels at
// dpi = 96 x devicePixelRatio so the rounding above holds.
void PaintDropArea(QPainter& painter, QSize logicalSize, double devicePixelRatio, const QFont& windowFont,
                   const TDropAreaView& view);

// The window behind the panel.
class IDropAreaHost {
public:
    virtual ~IDropAreaHost() = default;
    virtual TDropAreaView DropAreaView() const = 0;
    // Drag-out is offered only for shown copies while no batch exists.
    virtual bool CanDragOut() const = 0;
    virtual bool Dragging() const = 0;
    // Runs the modal drag of the copies; the host keeps its dragging flag set
    // meanwhile.
    virtual void DragOut() = 0;
    virtual void OpenClick() = 0;
};

class TDropArea : public QWidget {
public:
    TDropArea(IDropAreaHost& host, QWidget* parent);

    // Detail lines of the copies, lines separated by CR LF; empty for none.
    void SetHint(const QString& hint);
    QString Hint() const { return hint_; }

    // Repaints and tells assistive technology what changed, so that a screen
    // reader hears the progress and the result without moving to the panel.
    void StateChanged();
    // What the panel shows now.
    TDropAreaView View() const { return host_.DropAreaView(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void AreaMouseDown(Qt::MouseButton button, QPoint position);
    void AreaMouseMove(Qt::MouseButtons buttons, QPoint position);
    void AreaMouseUp(QPoint position);

    IDropAreaHost& host_;
    QString hint_;
    TDropAreaView FAnnounced;
    TDropAreaSpeech FSpoken;
    bool FMouseDown = false; // left button down here and no drag started
    QPoint FOrigin;
};

} // namespace pm
