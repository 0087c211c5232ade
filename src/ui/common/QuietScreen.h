#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace corvellane::QuietScreen {

// What a screen with nothing to show says, centred in `column` of `screen`:
// a large symbol, a title (object name "title") and a wrapped message (object
// name "message") in `messageColour`. Returns the message, for its text and width.
QLabel* fill(QWidget* screen, QVBoxLayout* column, const QString& symbol, const QString& title,
             const QColor& messageColour);

} // namespace corvellane::QuietScreen
