#include "ui/filters/MeasureLook.h"

#include "ui/common/Appearance.h"

#include <QPalette>
#include <QWidget>

namespace corvellane::MeasureLook {

namespace {

QFont sized(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

QColor ink(double alpha)
{
    return Appearance::secondaryText(alpha);
}

} // namespace

QFont caption()
{
    return sized(11);
}
QFont caption2()
{
    return sized(10);
}
QFont callout()
{
    return sized(12);
}
QFont axis()
{
    return sized(9);
}

QColor primary()
{
    return ink(0.92);
}
QColor secondary(double alpha)
{
    return ink(alpha);
}
QColor tertiary()
{
    return ink(0.59);
} // the faintest text that still reads at 4.5:1
QColor quaternary()
{
    return ink(0.18);
}

QColor accent(double alpha)
{
    QColor c = Appearance::accent;
    c.setAlphaF(float(alpha));
    return c;
}

void setInk(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

} // namespace corvellane::MeasureLook
