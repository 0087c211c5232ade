#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

class QLabel;
class QPainter;
class QWidget;

namespace corvellane::Appearance {

// The program's dark palette, for the Fusion style.
QPalette darkPalette();

// Every colour and text size of the program's look is named here; views name
// a role, never a literal.

// The colours of the dark look, as the system names them.
inline constexpr QColor red{255, 69, 58};
inline constexpr QColor orange{255, 159, 10};
inline constexpr QColor yellow{255, 214, 10};
inline constexpr QColor green{48, 209, 88};
inline constexpr QColor accent{10, 132, 255};
inline constexpr QColor brown{172, 142, 104};
inline constexpr QColor purple{191, 90, 242};
// The red and the accent as text: lighter, so small type reads at 4.5:1 on a button or bar.
inline constexpr QColor redText{255, 120, 110};
inline constexpr QColor accentText{64, 156, 255};
// A warning's text and symbol on the status strip.
inline constexpr QColor warningText{255, 204, 0};
// A filled accent button under the pointer and pressed.
inline constexpr QColor accentHover{42, 148, 255};
inline constexpr QColor accentPressed{6, 112, 216};
// The prominent destructive button's fill.
inline constexpr QColor destructiveFill{215, 50, 42};
inline constexpr QColor destructiveFillDisabled{215, 50, 42, 90};

// The palette's text, and the symbols on buttons.
inline constexpr QColor primaryText{230, 230, 230};
// Text set on content: titles of empty screens, chips, the sidebar's chosen rows.
inline constexpr QColor brightText{235, 235, 235};
// Text and symbols of the window's own chrome: the sidebar, the status strip, sheets.
inline constexpr QColor chromeText{220, 220, 222};
inline constexpr QColor chromeSecondary{150, 150, 155};
// Notes under a heading of the chrome: a sync summary, the permission screen's message.
inline constexpr QColor chromeNote{160, 160, 165};
// The short account of a photo under the preview.
inline constexpr QColor detailText{200, 200, 204};
// A prompt in an empty field, and hints drawn in the palette's placeholder colour.
inline constexpr QColor placeholderText{152, 152, 157};
// The large symbol of an empty screen.
inline constexpr QColor emptySymbol{110, 110, 115};

// The label scale: one ink at falling opacity, for text on any of the dark
// grounds. Down to the tertiary label every step reads at 4.5:1 or better on
// the bars and the sidebar; below it, the metadata panel's quietest lines and
// then symbols and tracks.
inline constexpr QColor primaryLabel{235, 235, 245, 235};
inline constexpr QColor secondaryLabel{235, 235, 245, 190};
inline constexpr QColor sidebarLabel{235, 235, 245, 180};
inline constexpr QColor tertiaryLabel{235, 235, 245, 150};
inline constexpr QColor quietLabel{235, 235, 245, 100};
inline constexpr QColor faintLabel{235, 235, 245, 53};
inline constexpr QColor quaternaryLabel{235, 235, 245, 46};

// Text and symbols over a photo, a scrim or a filled button.
inline constexpr QColor onPhoto{255, 255, 255};
inline constexpr QColor onPhotoSecondary{255, 255, 255, 178};
inline constexpr QColor onPhotoFaint{255, 255, 255, 89};
inline constexpr QColor onFill{255, 255, 255};
inline constexpr QColor onFillDisabled{255, 255, 255, 120};
// Text on a yellow badge.
inline constexpr QColor onYellow{0, 0, 0};

// What a photo is shown on: the stage, the tiles, the preview.
inline constexpr QColor photoBackdrop{0, 0, 0};
// Dark scrims laid over photos: badges and footers, a tile's symbols, a button's disc.
inline constexpr QColor scrim{0, 0, 0, 168};
inline constexpr QColor tileScrim{0, 0, 0, 153};
inline constexpr QColor buttonScrim{0, 0, 0, 140};
inline constexpr QColor knobShadow{0, 0, 0, 89};
// A slider's knob.
inline constexpr QColor knobFill{255, 255, 255};
// A floating panel of dark, thin material over a photo: the loupe's tags, the import viewer's notes.
inline constexpr QColor hudFill{40, 40, 40, 190};
// A chip's capsule.
inline constexpr QColor chipFill{30, 30, 30, 170};

// Light washes on the dark grounds.
inline constexpr QColor dividerLine{255, 255, 255, 30};
inline constexpr QColor emptyTileFill{255, 255, 255, 22};
inline constexpr QColor hairline{255, 255, 255, 20};
inline constexpr QColor footerFill{255, 255, 255, 10};
inline constexpr QColor ringInk{255, 255, 255, 140};

// A bar raised above the content (the palette's alternate base).
inline constexpr QColor raisedFill{44, 44, 46};
// The bars around the cull view's stage and film strip, and the compare view's.
inline constexpr QColor barFill{38, 38, 40};
// The toolbar, the status strip and a group header floating over the grid.
inline constexpr QColor toolbarFill{43, 43, 45};
inline constexpr QColor statusFill{30, 30, 32};
inline constexpr QColor headerFill{36, 36, 38, 242};
// A line between columns and bars.
inline constexpr QColor separator{58, 58, 60};
// Controls in style sheets: a button under the pointer, a checked button (and
// a progress bar's track), a segmented control's track.
inline constexpr QColor hoverFill{58, 58, 60};
inline constexpr QColor checkedFill{72, 72, 74};
inline constexpr QColor trackFill{31, 31, 33};
// The banner of a store problem: the store held in memory only, or a lesser warning.
inline constexpr QColor dangerBanner{92, 32, 30};
inline constexpr QColor warningBanner{82, 64, 18};
inline constexpr QColor bannerText{245, 240, 230};

// The type scale, in pixels: the sidebar, the inspector and the bars.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal);
QFont axisFont(); // 9 px, a slider's axis line
QFont caption2(QFont::Weight weight = QFont::Normal); // 10 px
QFont caption(QFont::Weight weight = QFont::Normal); // 11 px
QFont callout(QFont::Weight weight = QFont::Normal); // 12 px
QFont body(QFont::Weight weight = QFont::Normal); // 13 px
QFont title(); // 18 px bold, the title of an empty screen

// The label colour at `opacity`: 0.6 is the secondary text, less a hint.
QColor secondaryText(double opacity = 0.6);
// `colour` at `opacity`.
QColor faded(QColor colour, double opacity);
// Gives a widget's text, a label's, a field's and a button's, the colour: the
// one way a view colours text.
void setTextColour(QWidget* widget, const QColor& colour);
// A plain-text label (never markup) in that font and colour.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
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
