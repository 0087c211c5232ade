#include "ui/filters/FilterLook.h"

#include <QLabel>
#include <QLocale>
#include <QPalette>

namespace corvellane::FilterLook {

QFont pixelFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont body(QFont::Weight weight)
{
    return pixelFont(13, weight);
}
QFont caption()
{
    return pixelFont(11);
}
QFont caption2(QFont::Weight weight)
{
    return pixelFont(10, weight);
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setColour(label, colour);
    return label;
}

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    if (palette.color(QPalette::WindowText) == colour)
        return;
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString grouped(qint64 count)
{
    return QLocale().toString(count);
}

} // namespace corvellane::FilterLook
