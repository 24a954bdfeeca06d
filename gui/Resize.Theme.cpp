/*
 * Holds the light and dark colour tables and everything derived from them: a Qt palette, the text
 * pairs with their contrast arithmetic, and a style built on Fusion. One flag chooses the table
 * that CurrentTheme returns. SetTheme changes that flag and nothing else, so a palette built
 * earlier keeps its colours until ThemePalette is called again and the result applied. The style
 * instead looks up its ring colour each time it draws, so the ring follows the flag at the next
 * repaint.
 */
#include "gui/Resize.Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace pm {

namespace {

// Sets every colour of TTheme, as MakeDark does. A field added to the struct needs a value in
// both, because a default QColor is invalid rather than a usable colour.
TTheme MakeLight() {
    TTheme t;
    t.Dark = false;
    t.MainWindow = QColor(0xFF, 0xFF, 0xFF);
    t.Window = QColor(0xF5, 0xF5, 0xF5);
    t.Base = QColor(0xFF, 0xFF, 0xFF);
    t.Button = QColor(0xFB, 0xFB, 0xFB);
    t.Text = QColor(0x1F, 0x1F, 0x1F);
    t.Accent = QColor(0x3F, 0x11, 0x4D);
    t.Link = QColor(0x0A, 0x64, 0x67);
    t.GreyText = QColor(0x6E, 0x6E, 0x6E);
    t.Placeholder = QColor(0x76, 0x76, 0x76);
    t.Highlight = QColor(0x3F, 0x11, 0x4D);
    t.HighlightedText = QColor(0xFF, 0xFF, 0xFF);
    t.DisabledText = QColor(0xA0, 0xA0, 0xA0);
    t.PanelFill = QColor(0xF0, 0xF8, 0xF7);
    t.PanelBorder = QColor(0xA2, 0xCA, 0xC6);
    t.Symbol = QColor(0x12, 0x7D, 0x6F);
    t.BoldText = QColor(0x16, 0x3A, 0x42);
    t.NormalText = QColor(0x3E, 0x63, 0x69);
    t.FocusRing = QColor(0x3F, 0x11, 0x4D);
    return t;
}

// The light design turned over: the same hues, lightness swapped, each text
// at least 4.5:1 on its background (TextColourPairs lists the pairs).
TTheme MakeDark() {
    TTheme t;
    t.Dark = true;
    t.MainWindow = QColor(0x1F, 0x20, 0x23);
    t.Window = QColor(0x2B, 0x2C, 0x30);
    t.Base = QColor(0x17, 0x18, 0x1A);
    t.Button = QColor(0x35, 0x36, 0x3B);
    t.Text = QColor(0xE6, 0xE6, 0xE6);
    t.Accent = QColor(0xD9, 0xB8, 0xEA);
    t.Link = QColor(0x63, 0xD2, 0xD5);
    t.GreyText = QColor(0xAB, 0xAB, 0xAB);
    t.Placeholder = QColor(0x9A, 0x9A, 0x9A);
    // Not the accent, as in the light table: white selected text on the pale accent would reach
    // only about 1.75:1, while on this purple it has about 6.5:1.
    t.Highlight = QColor(0x7A, 0x4A, 0x93);
    t.HighlightedText = QColor(0xFF, 0xFF, 0xFF);
    t.DisabledText = QColor(0x77, 0x77, 0x7C);
    t.PanelFill = QColor(0x1A, 0x2B, 0x2A);
    t.PanelBorder = QColor(0x3F, 0x6B, 0x67);
    t.Symbol = QColor(0x4F, 0xC2, 0xB0);
    t.BoldText = QColor(0xE4, 0xF3, 0xF1);
    t.NormalText = QColor(0xA7, 0xCB, 0xCD);
    t.FocusRing = QColor(0xD9, 0xB8, 0xEA);
    return t;
}

// A plain flag without locking, read while widgets are painted, so it should be changed on the GUI
// thread.
bool gDark = false;

// Turns a gamma-encoded sRGB channel from 0 to 1 into linear light: a straight line near black, a
// power curve above it. For example, 0.5 becomes (0.555 / 1.055)^2.4, about 0.214.
double Linear(double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored, so a translucent colour
// counts as if it were opaque.
double Luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

// Fusion draws the keyboard focus as a 1-pixel line in a pale tint of the
// highlight, which disappears on a scaled screen. This ring is two logical
// pixels wide in the full focus colour. Standard buttons (OK, Yes, No) get
// no icons: Qt's own fallback pictures do not belong to any desktop theme.
class TProgramStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style and forwards to it whatever is not overridden
    // below.
    TProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Returns before Fusion can draw its own line. The rectangle grows by the one pixel that
        // DrawRing insets, so the stroke is centred on the original edge, one pixel outside and
        // one inside.
        if (element == PE_FrameFocusRect) {
            DrawRing(painter, option->rect.adjusted(-1, -1, 1, 1));
            return;
        }
        // Fusion paints first, or it would cover the ring. For fields the widget itself must hold
        // the focus as well as the option saying so; a call without a widget gets no ring.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Fields show their focus only by a tinted frame; the ring goes over it.
        if ((element == PE_FrameLineEdit || element == PE_PanelLineEdit) && (option->state & State_HasFocus) &&
            widget != nullptr && widget->hasFocus())
            DrawRing(painter, option->rect);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        // Here the option's state alone decides, and the ring encloses the whole control,
        // including its arrows.
        if ((control == CC_ComboBox || control == CC_SpinBox) && (option->state & State_HasFocus))
            DrawRing(painter, option->rect);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        // Tied to the bevel because its rectangle is that of the button's frame, not of the label.
        if (element == CE_PushButtonBevel && (option->state & State_HasFocus)) DrawRing(painter, option->rect);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    static void DrawRing(QPainter* painter, const QRect& rect) {
        // Pen, brush and antialiasing must be restored, since the caller goes on painting with the
        // same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPen pen(CurrentTheme().FocusRing, 2.0);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the one-pixel inset keeps the two-pixel stroke inside
        // rect: for 100 x 30 at the origin the path runs from (1, 1) to (99, 29) and the stroke
        // fills 0 to 100 by 0 to 30.
        painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }
};

} // namespace

const TTheme& LightTheme() {
    static const TTheme theme = MakeLight();
    return theme;
}

const TTheme& DarkTheme() {
    static const TTheme theme = MakeDark();
    return theme;
}

// The reference stays valid for the program's life but names one fixed table; one kept across
// SetTheme does not switch over.
const TTheme& CurrentTheme() { return gDark ? DarkTheme() : LightTheme(); }

void SetTheme(bool dark) { gDark = dark; }

// Works from the given table, not from the flag. setColor without a group writes the active,
// inactive and disabled groups alike, so the disabled colours must be set after the general ones
// or they would be overwritten.
QPalette ThemePalette(const TTheme& t) {
    QPalette palette;
    palette.setColor(QPalette::Window, t.Window);
    palette.setColor(QPalette::WindowText, t.Text);
    palette.setColor(QPalette::Base, t.Base);
    palette.setColor(QPalette::AlternateBase, t.Window);
    palette.setColor(QPalette::Text, t.Text);
    palette.setColor(QPalette::PlaceholderText, t.Placeholder);
    palette.setColor(QPalette::Button, t.Button);
    palette.setColor(QPalette::ButtonText, t.Text);
    palette.setColor(QPalette::BrightText, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::ToolTipBase, t.Base);
    palette.setColor(QPalette::ToolTipText, t.Text);
    palette.setColor(QPalette::Highlight, t.Highlight);
    palette.setColor(QPalette::HighlightedText, t.HighlightedText);
    palette.setColor(QPalette::Link, t.Link);
    palette.setColor(QPalette::LinkVisited, t.Accent);
    // Fusion draws its bevels and frames from these.
    if (t.Dark) {
        palette.setColor(QPalette::Light, QColor(0x4A, 0x4B, 0x51));
        palette.setColor(QPalette::Midlight, QColor(0x3E, 0x3F, 0x44));
        // Lighter than the button colour (0x5A against 0x35), whereas the light look has it
        // darker, so that lines drawn in it stand out on the dark ground.
        palette.setColor(QPalette::Mid, QColor(0x5A, 0x5B, 0x61));
        palette.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x14));
        palette.setColor(QPalette::Shadow, QColor(0x00, 0x00, 0x00));
        palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4A, 0x3A, 0x52));
    } else {
        palette.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
        palette.setColor(QPalette::Midlight, QColor(0xEA, 0xEA, 0xEA));
        palette.setColor(QPalette::Mid, QColor(0xC8, 0xC8, 0xC8));
        palette.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
        palette.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
        palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x9E, 0x88, 0xA6));
    }
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, t.DisabledText);
    // A disabled field takes the dialog's background and so no longer looks like one to type in.
    palette.setColor(QPalette::Disabled, QPalette::Base, t.Window);
    return palette;
}

// Kept by hand: a new text colour, or an old one on a new background, goes unchecked until its
// pair is added here.
std::vector<TColourPair> TextColourPairs(const TTheme& t) {
    return {
        {QStringLiteral("title and status on the window"), t.Accent, t.MainWindow},
        {QStringLiteral("link on the window"), t.Link, t.MainWindow},
        {QStringLiteral("text on a dialog"), t.Text, t.Window},
        {QStringLiteral("text in a field"), t.Text, t.Base},
        {QStringLiteral("text on a button"), t.Text, t.Button},
        {QStringLiteral("explanation on a dialog"), t.GreyText, t.Window},
        {QStringLiteral("placeholder in a field"), t.Placeholder, t.Base},
        {QStringLiteral("selected text"), t.HighlightedText, t.Highlight},
        {QStringLiteral("drop area headline"), t.BoldText, t.PanelFill},
        {QStringLiteral("drop area line"), t.NormalText, t.PanelFill},
    };
}

// The order of the arguments does not matter. The 0.05 also keeps the divisor above zero: black
// and white give 1.05 / 0.05 = 21, equal colours 1.
double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Compares background with text instead of using a fixed limit, so a mid-grey window is judged by
// its text. The dark table gives about 45 against 230, hence true; equal lightness counts as
// light.
bool PaletteIsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QStyle* NewProgramStyle() { return new TProgramStyle; }

} // namespace pm
