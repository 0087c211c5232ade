#include "ui/common/ScreenRoom.h"

#include <QScreen>
#include <QWidget>

namespace corvellane {

QSize ScreenRoom::of(QSize available)
{
    return (available - QSize(sideBorders, titleBar)).expandedTo(QSize(0, 0));
}

QSize ScreenRoom::of(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? of(screen->availableGeometry().size()) : QSize();
}

QSize ScreenRoom::fit(QSize preferred, QSize minimum, QSize room)
{
    return preferred.boundedTo(room).expandedTo(minimum);
}

QSize ScreenRoom::minimumIn(QSize minimum, QSize room)
{
    return minimum.boundedTo(room);
}

void ScreenRoom::fitWindow(QWidget* window, QSize preferred)
{
    const QSize room = of(window);
    if (room.isValid())
        window->setMinimumSize(minimumIn(window->minimumSize(), room));
    window->resize(room.isValid() ? fit(preferred, window->minimumSize(), room)
                                  : preferred.expandedTo(window->minimumSize()));
}

} // namespace corvellane
