#pragma once

#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;

namespace corvellane::Appearance {

// The program's dark palette, for the Fusion style.
QPalette darkPalette();

// One line of small text (and an optional symbol before it) in a capsule of dark, thin
// material, placed at a corner of `area`.
struct Chip {
    QString text;
    QString symbol;          // a Symbols name, or empty
    int padX = 7;            // text to the capsule's ends
    int padY = 3;            // text to the capsule's top and bottom
    int inset = 10;          // capsule to the corner of the area
    qreal fontScale = 11.0 / 13.0; // of the painter's font: the caption size
    int pixelSize = 0;       // a fixed font size in pixels instead, when above 0
};

// Draws the chip and returns the capsule's rectangle.
QRect drawChip(QPainter& painter, const QRect& area, Qt::Alignment corner, const Chip& chip);

// The font a chip of that description uses, based on `base`.
QFont chipFont(const QFont& base, const Chip& chip);

} // namespace corvellane::Appearance
