#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The type sizes and ink of the sidebar's measure pieces, so the list, its
// rows and the slider read as one column.
namespace corvellane::MeasureLook {

QFont caption(); // 11 px
QFont caption2(); // 10 px
QFont callout(); // 12 px
QFont axis(); // 9 px, the slider's axis line

QColor primary();
QColor secondary(double alpha = 0.6);
QColor tertiary();
QColor quaternary();
QColor accent(double alpha = 1.0);

// Sets the colour of a label's or button's text.
void setInk(QWidget* widget, const QColor& colour);

} // namespace corvellane::MeasureLook
