#pragma once

#include <QSize>

class QWidget;

namespace corvellane {

// The room a window has on its screen: the screen's available area less the
// title bar and the side borders the window manager adds around the window's
// own area. Every window
// and sheet opens within it, so its bottom can always be brought into view.
class ScreenRoom
{
public:
    // The title bar above a window's own area.
    static constexpr int titleBar = 40;
    // The borders left and right of it, together.
    static constexpr int sideBorders = 8;

    // The room within the frame on a screen whose available area is `available`.
    static QSize of(QSize available);
    // The room on the screen `widget` is on; an empty size when it is on none.
    static QSize of(const QWidget* widget);
    // `preferred` where it fits the room, else the room, never under `minimum`.
    static QSize fit(QSize preferred, QSize minimum, QSize room);
    // `minimum` no larger than the room, so a window at its minimum still fits.
    static QSize minimumIn(QSize minimum, QSize room);
    // Sizes `window` to open at `preferred`, as `fit` has it, with its minimum
    // lowered to what the room of its screen allows. A dialog shown so is kept
    // inside the screen's available area by Qt's own placing.
    static void fitWindow(QWidget* window, QSize preferred);
};

} // namespace corvellane
