#pragma once

#include <QColor>
#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace corvellane::SheetFrame {

// The frame the program's sheets share: window-modal over `parent`'s window,
// a fixed width, and a padded column of rows from the top left. Returns the column.
QVBoxLayout* frame(QDialog& sheet, const QString& title, int width, int rowSpacing);

// A wrapped line of plain text (what it shows comes from outside and is never
// read as markup), in `colour` when that is valid.
QLabel* label(const QString& name, const QColor& colour, QWidget* parent);

// A label in bold.
QLabel* headline(const QString& name, QWidget* parent);

// The width is fixed, the wrapped texts take the height they need: called
// whenever what the sheet shows changes.
void fitHeight(QDialog& sheet, int width);

} // namespace corvellane::SheetFrame
