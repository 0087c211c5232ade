#include "ui/compare/CompareZoom.h"

#include <algorithm>
#include <cmath>

namespace corvellane {

CompareZoom CompareZoom::stepped(double factor) const
{
    double s = scale * factor;
    if (!(s > minScale))
        s = minScale;
    if (s > maxScale)
        s = maxScale;
    const double ratio = s / scale;
    CompareZoom next;
    next.scale = s;
    next.offset = s <= minScale ? QPointF() : offset * ratio;
    next.settled = next.offset;
    return next;
}

CompareZoom CompareZoom::pinched(double factor) const
{
    CompareZoom next = *this;
    if (!std::isfinite(factor) || factor <= 0)
        return next;
    next.scale = std::clamp(scale * factor, minScale, maxScale);
    return next;
}

CompareZoom CompareZoom::dragged(QPointF translation) const
{
    CompareZoom next = *this;
    next.offset = settled + translation;
    return next;
}

CompareZoom CompareZoom::dragEnded() const
{
    CompareZoom next = *this;
    next.settled = offset;
    return next;
}

} // namespace corvellane
