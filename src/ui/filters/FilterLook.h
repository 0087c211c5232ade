#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace corvellane::FilterLook {

// The filter sidebar's colours and text sizes, shared by its pieces.
inline const QColor primary(235, 235, 240);
// Text reads at 4.5:1 or better on the sidebar; tertiary is the faintest text may be.
inline const QColor secondary(235, 235, 240, 180);
inline const QColor tertiary(235, 235, 240, 150);
inline const QColor faint(235, 235, 240, 53); // the secondary colour at 35 % opacity
// The accent and the signal colours are Appearance's.

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal);
QFont body(QFont::Weight weight = QFont::Normal);
QFont caption();
QFont caption2(QFont::Weight weight = QFont::Normal);

// A plain-text label (never markup) in that font and colour.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// Recolours a label's text.
void setColour(QLabel* label, const QColor& colour);
// A count with the user's digit grouping.
QString grouped(qint64 count);

} // namespace corvellane::FilterLook
