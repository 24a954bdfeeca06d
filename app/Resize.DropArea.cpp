#include "app/Resize.DropArea.h"
#include "base/Translate.h"

#include "gui/Resize.Guard.h"
#include "app/Resize.Main.Results.h"
#include "gui/Resize.Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace pm {

namespace {

// One painting in device pixels; s() scales a 96-dpi length.
class TDropAreaPainter {
public:
    TDropAreaPainter(QPainter& painter, int32_t width, int32_t height, double dpi, const QFont& font)
        : p_(painter), W_(width), H_(height), M_(width / 2), dpi_(dpi), font_(font), theme_(CurrentTheme()) {}

    int32_t s(int32_t n) const { return ScaleLength(n, dpi_); }

    void Paint(const TDropAreaView& view) {
        p_.setRenderHint(QPainter::Antialiasing, true);
        p_.setPen(QPen(theme_.PanelBorder, 1));
        p_.setBrush(theme_.PanelFill);
        // The outline runs along the outermost pixels, as a 1-pixel pen does
        // on a rectangle whose right and bottom edges are exclusive.
        p_.drawRoundedRect(QRectF(0.5, 0.5, W_ - 1, H_ - 1), s(22) / 2.0, s(22) / 2.0);

        switch (view.Picture) {
        case TDropAreaView::dpWorking:
            Text(QString::fromUtf8(Tr("Kopien werden erstellt …")), 54, 21, true);
            Text(QString::fromUtf8(Tr("Die Originale bleiben unverändert.")), 93, 14, false);
            break;
        case TDropAreaView::dpResults: Results(view); break;
        case TDropAreaView::dpInvitation: Invitation(view); break;
        }
    }

private:
    void Results(const TDropAreaView& view) {
        std::vector<QSize> sizes;
        sizes.reserve(view.Thumbs.size());
        for (const QImage& thumb : view.Thumbs) sizes.push_back(thumb.size());
        const std::vector<QRect> rects = ThumbnailRects(W_, sizes, dpi_);
        p_.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (size_t i = 0; i < rects.size(); ++i)
            if (!rects[i].isEmpty()) p_.drawImage(rects[i], view.Thumbs[i]);
        Text(view.Summary, 104, 17, true);
        Text(QString::fromUtf8(Tr("Kopien herausziehen oder neue Bilder ablegen")), 134, 13, false);
    }

    void Invitation(const TDropAreaView& view) {
        const int32_t line = std::max(1, s(2));
        QPen pen(theme_.Symbol, line);
        pen.setJoinStyle(Qt::RoundJoin);
        p_.setPen(pen);
        p_.setBrush(theme_.PanelFill);
        // A line of odd width centred on a pixel boundary would cover half a
        // pixel on either side; half a pixel along puts it on whole pixels.
        const double along = line % 2 == 1 ? 0.5 : 0.0;
        p_.save();
        p_.translate(along, along);
        p_.drawRoundedRect(Box(M_ - s(24), s(24), M_ + s(24), s(60)), s(8) / 2.0, s(8) / 2.0);
        const QPoint hills[] = {{M_ - s(22), s(54)}, {M_ - s(7), s(39)}, {M_ + s(4), s(49)},
                                {M_ + s(10), s(44)}, {M_ + s(22), s(54)}};
        p_.drawPolyline(hills, 5);
        p_.setBrush(theme_.Symbol);
        p_.drawEllipse(Box(M_ + s(7), s(31), M_ + s(13), s(37)));
        p_.restore();

        Text(QString::fromUtf8(Tr("Bilder hier ablegen")), 72, 22, true);
        Text(QString::fromUtf8(Tr("Zum Öffnen klicken oder mit Strg+V einfügen")), 103, 14, false);
        Text(view.Hint, 130, 13, false);
    }

    // A box given by its edges, right and bottom exclusive.
    static QRectF Box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        return QRectF(left, top, right - left, bottom - top);
    }

    void Text(const QString& text, int32_t top, int32_t size, bool bold) {
        QFont font = font_;
        font.setPixelSize(std::max(1, s(size)));
        font.setBold(bold);
        p_.setFont(font);
        p_.setPen(bold ? theme_.BoldText : theme_.NormalText);
        p_.setBrush(Qt::NoBrush);
        const QRect area(QPoint(s(8), s(top)), QPoint(W_ - s(8) - 1, H_ - 1));
        if (area.width() <= 0 || area.height() <= 0) return;
        if (TextWithArrow(text, font, area)) return;
        const QString line = QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width());
        // No mnemonic flag: an "&" in a file name is drawn as it is.
        p_.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, line);
    }

    // The summary's arrow: the window's faces draw it small and below the
    // middle of the digits beside it (Liberation Sans, Arimo), so it comes
    // from a face whose arrow sits on the text's axis, at the same size and
    // weight, and the line is laid out in three runs. False when there is no
    // arrow or the line would not fit whole; the caller then draws it plainly.
    bool TextWithArrow(const QString& text, const QFont& font, const QRect& area) {
        static const QString kArrow(QChar(0x2192));
        const qsizetype at = text.indexOf(kArrow);
        if (at < 0) return false;
        QFont arrowFont = font;
        arrowFont.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Symbols"),
                               QStringLiteral("Noto Sans")});
        const QFontMetrics metrics(font);
        const QFontMetrics arrowMetrics(arrowFont);
        if (!arrowMetrics.inFont(kArrow.front())) return false;
        const QString before = text.left(at);
        const QString after = text.mid(at + 1);
        const int widthBefore = metrics.horizontalAdvance(before);
        const int widthArrow = arrowMetrics.horizontalAdvance(kArrow);
        const int total = widthBefore + widthArrow + metrics.horizontalAdvance(after);
        if (total > area.width()) return false;
        const int baseline = area.top() + metrics.ascent();
        int x = area.left() + (area.width() - total) / 2;
        p_.drawText(QPoint(x, baseline), before);
        x += widthBefore;
        p_.setFont(arrowFont);
        p_.drawText(QPoint(x, baseline), kArrow);
        p_.setFont(font);
        x += widthArrow;
        p_.drawText(QPoint(x, baseline), after);
        return true;
    }

    QPainter& p_;
    const int32_t W_;
    const int32_t H_;
    const int32_t M_;
    const double dpi_;
    const QFont& font_;
    const TTheme& theme_;
};

// One copy of the last batch: its name and size; the first ones are the
// thumbnails on the panel.
class TCopyAccessible : public QAccessibleInterface {
public:
    TCopyAccessible(TDropArea* area, int index) : area_(area), index_(index) {}

    int Index() const { return index_; }
    bool isValid() const override { return area_ != nullptr && index_ < Count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return area_ ? area_->window()->windowHandle() : nullptr; }
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(area_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return area_->View().Copies[index_];
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const TDropAreaView& view = area_->View();
        if (index_ >= static_cast<int>(view.Thumbs.size())) return {};
        std::vector<QSize> sizes;
        for (const QImage& thumb : view.Thumbs) sizes.push_back(thumb.size());
        const double ratio = area_->devicePixelRatioF();
        const QRect device = ThumbnailRects(static_cast<int32_t>(std::lround(area_->width() * ratio)), sizes,
                                            96.0 * ratio)[static_cast<size_t>(index_)];
        const QRectF logical(device.left() / ratio, device.top() / ratio, device.width() / ratio,
                             device.height() / ratio);
        return QRect(area_->mapToGlobal(logical.topLeft().toPoint()), logical.size().toSize());
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = rect().isEmpty();
        return s;
    }

private:
    int Count() const { return area_ ? static_cast<int>(area_->View().Copies.size()) : 0; }
    QPointer<TDropArea> area_;
    int index_;
};

// The panel for assistive technology: one element whose name and description
// follow the painted state, with one child per copy after a batch.
class TDropAreaAccessible : public QAccessibleWidget {
public:
    explicit TDropAreaAccessible(TDropArea* area) : QAccessibleWidget(area, QAccessible::Grouping) {}
    ~TDropAreaAccessible() override { ForgetCopies(); }

    TDropArea* Area() const { return static_cast<TDropArea*>(widget()); }

    QString text(QAccessible::Text t) const override {
        const TDropAreaSpeech speech = DropAreaSpeech(Area()->View());
        switch (t) {
        case QAccessible::Name: return speech.Name;
        case QAccessible::Description: return speech.Description;
        default: return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return static_cast<int>(Area()->View().Copies.size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Interfaces without an object of their own live in Qt's cache and
        // keep their id, so a screen reader can hold on to them.
        auto known = copies_.constFind(index);
        if (known != copies_.constEnd()) return QAccessible::accessibleInterface(*known);
        auto* copy = new TCopyAccessible(Area(), index);
        copies_.insert(index, QAccessible::registerAccessibleInterface(copy));
        return copy;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* copy = dynamic_cast<const TCopyAccessible*>(child);
        return copy != nullptr && copy->Index() < childCount() ? copy->Index() : -1;
    }
    // The copies changed: the old children are gone.
    void ForgetCopies() {
        for (QAccessible::Id id : std::as_const(copies_)) QAccessible::deleteAccessibleInterface(id);
        copies_.clear();
    }

private:
    mutable QHash<int, QAccessible::Id> copies_;
};

QAccessibleInterface* DropAreaAccessibleFactory(const QString& className, QObject* object) {
    // The panel has no meta-object of its own, so Qt asks by its base's name.
    if (className != QLatin1String("QWidget")) return nullptr;
    if (auto* area = dynamic_cast<TDropArea*>(object)) return new TDropAreaAccessible(area);
    return nullptr;
}

} // namespace

TDropAreaSpeech DropAreaSpeech(const TDropAreaView& view) {
    const auto withStatus = [&view](const QString& rest) {
        return view.Status.isEmpty() ? rest : view.Status + QLatin1Char(' ') + rest;
    };
    switch (view.Picture) {
    case TDropAreaView::dpWorking: return {QString::fromUtf8(Tr("Kopien werden erstellt …")), view.Progress};
    case TDropAreaView::dpResults:
        // The status in the name: screen readers speak a new name of the
        // focused element, a new description mostly not.
        return {view.Status.isEmpty() ? SpokenText(view.Summary)
                                      : SpokenText(view.Summary) + QStringLiteral(". ") + view.Status,
                QString::fromUtf8(Tr("Kopien herausziehen oder neue Bilder ablegen"))};
    case TDropAreaView::dpInvitation: break;
    }
    return {QString::fromUtf8(Tr("Bilder hier ablegen")),
            withStatus(QString::fromUtf8(Tr("Zum Öffnen klicken oder mit Strg+V einfügen")) + QStringLiteral(". ") +
                       SpokenText(view.Hint))};
}

int32_t ScaleLength(int32_t n, double dpi) {
    return static_cast<int32_t>(std::lround(static_cast<double>(n) * dpi / 96.0));
}

QString ActionName(TShareAction action) {
    switch (action) {
    case saMail: return QString::fromUtf8(Tr("E-Mail"));
    case saFolder: return QString::fromUtf8(Tr("Ordner öffnen"));
    case saCopy: break;
    }
    return QString::fromUtf8(Tr("Kopieren"));
}

QString InvitationHint(const TOptions& options) {
    QString hint = QString::fromUtf8(Tr("Danach: ")) + ActionName(options.Action);
    if (options.Current().Stamp.Enabled) hint += QString::fromUtf8(Tr("   ·   mit Wasserzeichen"));
    return hint;
}

std::vector<QRect> ThumbnailRects(int32_t panelWidth, const std::vector<QSize>& pictures, double dpi) {
    const int32_t n = static_cast<int32_t>(pictures.size());
    const int32_t cell = ScaleLength(100, dpi);
    const int32_t middle = panelWidth / 2;
    std::vector<QRect> rects(pictures.size());
    for (int32_t i = 0; i < n; ++i) {
        const QSize picture = pictures[static_cast<size_t>(i)];
        if (picture.width() <= 0 || picture.height() <= 0) continue;
        const auto [w, h] = FitSize(picture.width(), picture.height(), ScaleLength(86, dpi));
        const int32_t left = middle - (n * cell) / 2 + i * cell + (cell - w) / 2;
        const int32_t top = ScaleLength(55, dpi) - h / 2;
        rects[static_cast<size_t>(i)] = QRect(left, top, w, h);
    }
    return rects;
}

void PaintDropArea(QPainter& painter, QSize logicalSize, double devicePixelRatio, const QFont& windowFont,
                   const TDropAreaView& view) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    painter.save();
    auto width = static_cast<int32_t>(std::lround(logicalSize.width() * ratio));
    auto height = static_cast<int32_t>(std::lround(logicalSize.height() * ratio));
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() <= QTransform::TxScale) {
        // At a fractional scale the panel can begin inside a device pixel (19
        // logical pixels at 1.5 are 28.5), and every line drawn from there
        // would be smeared over two pixels. So the picture is drawn in whole
        // device pixels from the ones nearest to the panel's edges.
        const QPointF first = toDevice.map(QPointF(0, 0));
        const QPointF last = toDevice.map(QPointF(logicalSize.width(), logicalSize.height()));
        const QPoint start(static_cast<int>(std::lround(first.x())), static_cast<int>(std::lround(first.y())));
        width = static_cast<int32_t>(std::lround(last.x())) - start.x();
        height = static_cast<int32_t>(std::lround(last.y())) - start.y();
        // What lies between the world transform and the device (view, the
        // widget's offset, the scale) stays; the world transform is chosen so
        // that the whole maps a point p to start + p.
        const QTransform below = painter.worldTransform().inverted() * toDevice;
        painter.setWorldTransform(QTransform::fromTranslate(start.x(), start.y()) * below.inverted());
    } else {
        painter.scale(1.0 / ratio, 1.0 / ratio);
    }
    TDropAreaPainter(painter, width, height, 96.0 * ratio, windowFont).Paint(view);
    painter.restore();
}

TDropArea::TDropArea(IDropAreaHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    static const bool factory = [] {
        QAccessible::installFactory(DropAreaAccessibleFactory);
        return true;
    }();
    (void)factory;
    setCursor(Qt::PointingHandCursor);
    // Moves without a button must arrive too: they end a press whose release
    // went elsewhere.
    setMouseTracking(true);
    // Reachable by Tab; Space opens the file dialog (Enter too, through the
    // window's key preview).
    setFocusPolicy(Qt::StrongFocus);
}

void TDropArea::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        Guarded([this] { host_.OpenClick(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void TDropArea::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TDropArea::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TDropArea::SetHint(const QString& hint) {
    hint_ = hint;
    QString shown = hint;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setToolTip(shown);
}

void TDropArea::StateChanged() {
    update();
    TDropAreaView now = host_.DropAreaView();
    const bool copiesChanged = now.Copies != FAnnounced.Copies;
    FAnnounced = std::move(now);
    const TDropAreaSpeech spoken = DropAreaSpeech(FAnnounced);
    if (copiesChanged) {
        if (auto* me = dynamic_cast<TDropAreaAccessible*>(QAccessible::queryAccessibleInterface(this))) {
            me->ForgetCopies();
            QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&reorder);
        }
    }
    if (spoken.Name != FSpoken.Name) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    if (spoken.Description != FSpoken.Description) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    FSpoken = spoken;
}

void TDropArea::paintEvent(QPaintEvent*) {
    Guarded([this] {
        QPainter painter(this);
        PaintDropArea(painter, size(), devicePixelRatioF(), font(), host_.DropAreaView());
        if (hasFocus()) {
            // Inside the panel's border, so that it shows on any background.
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(CurrentTheme().FocusRing, 2.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 9, 9);
        }
    });
}

void TDropArea::mousePressEvent(QMouseEvent* event) {
    Guarded([&] { AreaMouseDown(event->button(), event->position().toPoint()); });
}

void TDropArea::mouseMoveEvent(QMouseEvent* event) {
    Guarded([&] { AreaMouseMove(event->buttons(), event->position().toPoint()); });
}

void TDropArea::mouseReleaseEvent(QMouseEvent* event) {
    Guarded([&] { AreaMouseUp(event->position().toPoint()); });
}

void TDropArea::AreaMouseDown(Qt::MouseButton button, QPoint position) {
    FMouseDown = button == Qt::LeftButton;
    FOrigin = position;
}

void TDropArea::AreaMouseMove(Qt::MouseButtons buttons, QPoint position) {
    if (!(buttons & Qt::LeftButton)) FMouseDown = false;
    if (!FMouseDown || host_.Dragging()) return;
    if (!host_.CanDragOut()) return;
    const int threshold = QApplication::startDragDistance();
    if (std::abs(position.x() - FOrigin.x()) < threshold && std::abs(position.y() - FOrigin.y()) < threshold)
        return;
    // A drag that starts is never also a click.
    FMouseDown = false;
    releaseMouse();
    host_.DragOut();
}

void TDropArea::AreaMouseUp(QPoint position) {
    if (!FMouseDown) return;
    FMouseDown = false;
    if (rect().contains(position)) host_.OpenClick();
}

} // namespace pm
