#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace corvellane::Appearance {

// The program's dark palette, for the Fusion style.
QPalette darkPalette();

// The colours of the dark look, as the system names them.
inline constexpr QColor red{255, 69, 58};
inline constexpr QColor orange{255, 159, 10};
inline constexpr QColor yellow{255, 214, 10};
inline constexpr QColor green{48, 209, 88};
inline constexpr QColor accent{10, 132, 255};
// The red and the accent as text: lighter, so small type reads at 4.5:1 on a button or bar.
inline constexpr QColor redText{255, 120, 110};
inline constexpr QColor accentText{64, 156, 255};

// The palette's text, and the symbols on buttons.
inline constexpr QColor primaryText{230, 230, 230};
// Text set on content: titles of empty screens, chips.
inline constexpr QColor brightText{235, 235, 235};
// Text and symbols of the window's own chrome: the sidebar, the status strip, sheets.
inline constexpr QColor chromeText{220, 220, 222};
inline constexpr QColor chromeSecondary{150, 150, 155};
// A prompt in an empty field, and hints drawn in the palette's placeholder colour.
inline constexpr QColor placeholderText{152, 152, 157};
// The large symbol of an empty screen.
inline constexpr QColor emptySymbol{110, 110, 115};
// Labels of the compare, pair and deletion screens.
// Both read at 4.5:1 or better on the dark bars.
inline constexpr QColor secondaryLabel{235, 235, 245, 190};
inline constexpr QColor tertiaryLabel{235, 235, 245, 150};
// A bar raised above the content (the palette's alternate base).
inline constexpr QColor raisedFill{44, 44, 46};
// The bars around the cull view's stage and film strip.
inline constexpr QColor barFill{38, 38, 40};

// The label colour at `opacity`: 0.6 is the secondary text, less a hint.
QColor secondaryText(double opacity = 0.6);
// Gives a widget's text, a label's and a button's, the colour.
void setTextColour(QWidget* widget, const QColor& colour);
// The look of a segmented control of checkable tool buttons (its children):
// a dark track with the chosen segment raised on it, as the toolbar's mode
// picker. The control needs an object name.
void setSegmentedLook(QWidget* control);

// In place of a photo whose file cannot be read: a warning symbol and, where
// there is room, the short reason, centred in `area`.
void drawUnreadable(QPainter& painter, const QRect& area);
QString unreadableText();

// The colour as a style sheet writes it: "rgba(235, 235, 245, 153)".
QString css(const QColor& colour);

// One line of small text (and an optional symbol before it) in a capsule of dark, thin
// material, placed at a corner of `area`.
struct Chip
{
    QString text;
    QString symbol; // a Symbols name, or empty
    int padX = 7; // text to the capsule's ends
    int padY = 3; // text to the capsule's top and bottom
    int inset = 10; // capsule to the corner of the area
    qreal fontScale = 11.0 / 13.0; // of the painter's font: the caption size
    int pixelSize = 0; // a fixed font size in pixels instead, when above 0
};

// Draws the chip and returns the capsule's rectangle.
QRect drawChip(QPainter& painter, const QRect& area, Qt::Alignment corner, const Chip& chip);

// The font a chip of that description uses, based on `base`.
QFont chipFont(const QFont& base, const Chip& chip);

} // namespace corvellane::Appearance
