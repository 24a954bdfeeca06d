#pragma once
// The program's two looks: the light one with its white window, purple and
// teal accents and the pale teal drop area, and a dark one of the same design
// for desktops that prefer dark. Every colour a text is drawn in is listed
// with its background, so that the contrast of each pair can be checked.
#include <QColor>
#include <QPalette>
#include <QString>

#include <vector>

class QStyle;

namespace pm {

struct TTheme {
    bool Dark = false;
    QColor MainWindow;  // the main window's background
    QColor Window;      // dialogs
    QColor Base;        // fields and lists
    QColor Button;
    QColor Text;        // ordinary text on Window, Base and Button
    QColor Accent;      // title and status line
    QColor Link;
    QColor GreyText;    // explanations in the settings
    QColor Placeholder;
    QColor Highlight;
    QColor HighlightedText;
    QColor DisabledText;
    // The drop area.
    QColor PanelFill;
    QColor PanelBorder;
    QColor Symbol;
    QColor BoldText;
    QColor NormalText;
    QColor FocusRing;
};

const TTheme& LightTheme();
const TTheme& DarkTheme();

// The look in force; the light one until SetTheme chose another.
const TTheme& CurrentTheme();
void SetTheme(bool dark);

// The application palette of a look, for Fusion.
QPalette ThemePalette(const TTheme& theme);

// One text colour on its background, for the contrast check.
struct TColourPair {
    QString Use;
    QColor Foreground;
    QColor Background;
};
std::vector<TColourPair> TextColourPairs(const TTheme& theme);

// WCAG 2 contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// Whether the platform theme's palette (qt6ct, a desktop's own plugin) is a
// dark one; read before the program sets its own.
bool PaletteIsDark(const QPalette& palette);

// Fusion with a focus ring that is seen at every scale and without Qt's
// fallback icons on the standard buttons. Owned by the caller (the
// application takes it over with QApplication::setStyle).
QStyle* NewProgramStyle();

} // namespace pm
