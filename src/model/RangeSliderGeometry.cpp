/*
 * Converts between values on a scale and positions along a track, and derives the slider's
 * rectangles and drag results from that. The constructor checks the inputs once and sets m_u,
 * m_span and m_empty, on which the other methods rely. position() maps a value to an offset and
 * valueAt() maps an offset back, clamped to the scale. Drags return a new range and leave the
 * object as it is, so showing the result takes a new object.
 */
#include "model/RangeSliderGeometry.h"

#include <algorithm>
#include <cmath>

namespace corvellane {

namespace {

bool finite(const FilterChoice::Range& range)
{
    return std::isfinite(range.lower) && std::isfinite(range.upper);
}

// Negative sizes fall back too; 0 is kept.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) && value >= 0 ? value : fallback;
}

} // namespace

RangeSliderGeometry::RangeSliderGeometry(double width, Range bounds, Range range, std::vector<qint64> histogram,
                                         Sizes sizes)
    : m_bounds(bounds)
    , m_range(range)
    , m_histogram(std::move(histogram))
{
    // Sizes come from code, but a NaN there would spread into every rectangle.
    m_sizes.knob = finiteOr(sizes.knob, Sizes{}.knob);
    m_sizes.barsHeight = finiteOr(sizes.barsHeight, Sizes{}.barsHeight);
    m_sizes.markerHeight = finiteOr(sizes.markerHeight, Sizes{}.markerHeight);
    // A width of 212 with a knob of 12 leaves a track of 200. The minimum of 1 keeps the division
    // by m_u in valueAt() defined for a control narrower than its knob.
    m_u = std::isfinite(width) ? std::max(1.0, width - m_sizes.knob) : 1.0;
    const double span = bounds.upper - bounds.lower;
    // Two finite bounds can still overflow to infinity when subtracted, so the span is tested by
    // itself. Bounds in reverse order also make the slider empty.
    m_empty = !finite(bounds) || !finite(range) || !std::isfinite(span) || span < 0;
    m_span = m_empty ? 0 : span;
}

double RangeSliderGeometry::height() const
{
    return m_sizes.barsHeight + 2 * m_sizes.markerHeight + trackThickness;
}

double RangeSliderGeometry::position(double value) const
{
    if (m_empty || m_span <= 0)
        return 0;
    // On a track of 200 with bounds 0...10, the value 2.5 lies at 50.
    return m_u * (value - m_bounds.lower) / m_span;
}

QRectF RangeSliderGeometry::histogramStrip() const
{
    return {m_sizes.knob / 2, 0, m_u, m_sizes.barsHeight};
}

QRectF RangeSliderGeometry::track() const
{
    return {m_sizes.knob / 2, m_sizes.barsHeight + m_sizes.markerHeight, m_u, trackThickness};
}

QRectF RangeSliderGeometry::band() const
{
    if (m_empty)
        return {};
    const double lowerX = position(m_range.lower);
    const double upperX = position(m_range.upper);
    return {lowerX + m_sizes.knob / 2, m_sizes.barsHeight + m_sizes.markerHeight, std::max(0.0, upperX - lowerX),
            trackThickness};
}

QRectF RangeSliderGeometry::lowerMarker() const
{
    if (m_empty)
        return {};
    // No half knob is added here: the marker starts half a knob before the value's point on the
    // track and so is centred on it. This marker hangs below the track, the upper one stands above
    // it, so they stay apart even at equal values.
    return {position(m_range.lower), m_sizes.barsHeight + m_sizes.markerHeight + trackThickness, m_sizes.knob,
            m_sizes.markerHeight};
}

QRectF RangeSliderGeometry::upperMarker() const
{
    if (m_empty)
        return {};
    return {position(m_range.upper), m_sizes.barsHeight, m_sizes.knob, m_sizes.markerHeight};
}

QRectF RangeSliderGeometry::hitArea(Part part) const
{
    QRectF frame;
    switch (part) {
    case Part::none:
        return {};
    case Part::band:
        frame = band();
        break;
    case Part::lowerHandle:
        frame = lowerMarker();
        break;
    case Part::upperHandle:
        frame = upperMarker();
        break;
    }
    // Must come before the slop is added, which would grow an empty rectangle into a 14 by 14 area
    // at the origin.
    if (m_empty)
        return {};
    // The band may have no width at all and still be taken hold of.
    return frame.adjusted(-hitSlop, -hitSlop, hitSlop, hitSlop);
}

RangeSliderGeometry::Part RangeSliderGeometry::hit(QPointF point) const
{
    // The grown areas overlap when the handles are close, so the order decides which part is
    // taken.
    for (const Part part : {Part::upperHandle, Part::lowerHandle, Part::band}) {
        const QRectF area = hitArea(part);
        if (!m_empty && point.x() >= area.left() && point.x() <= area.right() && point.y() >= area.top()
            && point.y() <= area.bottom())
            return part;
    }
    return Part::none;
}

std::vector<RangeSliderGeometry::Bar> RangeSliderGeometry::bars() const
{
    std::vector<Bar> bars;
    const size_t n = m_histogram.size();
    if (m_empty || n == 0)
        return bars;
    // Starting at 1 avoids dividing by 0 when all bins are empty.
    qint64 peak = 1;
    for (const qint64 count : m_histogram)
        peak = std::max(peak, count);
    constexpr double gap = 1;
    const double barWidth = std::max(0.0, (m_u - gap * double(n - 1)) / double(n));
    const double hB = m_sizes.barsHeight;
    bars.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double share = double(std::max<qint64>(0, m_histogram[i])) / double(peak);
        // The square root keeps small bins visible: a bin with a hundredth of the peak gets a
        // tenth of the height, 2 of 20 points. An empty bin still shows 1 point.
        const double h = std::max(1.0, std::sqrt(share) * hB);
        const double centre = m_bounds.lower + ((double(i) + 0.5) / double(n)) * m_span;
        bars.push_back({QRectF(m_sizes.knob / 2 + double(i) * (barWidth + gap), hB - h, barWidth, h),
                        m_range.lower <= centre && centre <= m_range.upper});
    }
    return bars;
}

double RangeSliderGeometry::valueAt(double startPosition, double dx) const
{
    const double t = std::clamp((startPosition + dx) / m_u, 0.0, 1.0);
    return m_bounds.lower + m_span * t;
}

RangeSliderGeometry::Range RangeSliderGeometry::dragHandle(Part handle, const Range& start, const Range& current,
                                                           double dx) const
{
    if (m_empty || !finite(start) || !finite(current) || !std::isfinite(dx)
        || (handle != Part::lowerHandle && handle != Part::upperHandle))
        return current;
    if (handle == Part::lowerHandle) {
        // dx is the whole distance since the drag began, so it is added to the start position;
        // adding it to the current one would count earlier movement again.
        const double v = valueAt(position(start.lower), dx);
        return {std::min(v, current.upper), current.upper};
    }
    const double v = valueAt(position(start.upper), dx);
    return {current.lower, std::max(v, current.lower)};
}

RangeSliderGeometry::Range RangeSliderGeometry::dragBand(const Range& start, double dx) const
{
    if (m_empty || !finite(start) || !std::isfinite(dx))
        return start;
    const double w = start.upper - start.lower;
    double v = valueAt(position(start.lower), dx);
    v = std::max(v, m_bounds.lower);
    // With bounds 0...10, a band of 6...9 dragged far right first gets v = 10, then 7, and ends as
    // 7...10. Limiting v rather than both ends is what keeps the width.
    v = std::min(v, m_bounds.upper - w);
    return {v, v + w};
}

} // namespace corvellane
