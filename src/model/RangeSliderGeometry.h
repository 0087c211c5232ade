#pragma once

#include "model/FilterChoice.h"

#include <QPointF>
#include <QRectF>

#include <vector>

namespace corvellane {

// The range slider's fixed sizes, in points.
struct RangeSliderSizes
{
    double knob = 12; // width of each handle marker; the track is inset by half of it
    double barsHeight = 20; // the histogram strip
    double markerHeight = 8; // each handle marker
};

// Where the two-handle range slider draws its parts and what a drag does,
// for a given width, scale, range and histogram. All positions are in the
// control's own coordinates, top-left at 0,0. Bounds or a range that are not
// finite (an index with no usable values, a NaN from a broken setting) make
// an empty slider: the track alone, nothing to hit, no drag. No input ever
// divides by zero.
class RangeSliderGeometry
{
public:
    using Range = FilterChoice::Range;

    using Sizes = RangeSliderSizes;

    // The parts a pointer can take hold of, front-most last.
    enum class Part { none, band, lowerHandle, upperHandle };

    struct Bar
    {
        QRectF rect;
        bool inRange = false; // the bin's centre value lies within the range, ends included
    };

    // A marker's and the band's hit area reach this far past their frames.
    static constexpr double hitSlop = 7;
    static constexpr double trackThickness = 3;

    RangeSliderGeometry(double width, Range bounds, Range range, std::vector<qint64> histogram, Sizes sizes = {});

    bool isEmpty() const { return m_empty; }
    // The fixed height of the control: the strip, two markers and the track.
    double height() const;
    // The track's length: the width less one knob, at least 1.
    double trackLength() const { return m_u; }
    // A value's distance from the track's start; 0 for a scale without span.
    // Not clamped: values outside the bounds lie beyond the track's ends.
    double position(double value) const;

    QRectF histogramStrip() const;
    QRectF track() const;
    // Empty for an empty slider, as are the markers.
    QRectF band() const;
    QRectF lowerMarker() const;
    QRectF upperMarker() const;
    QRectF hitArea(Part part) const;
    // The part under `point`: upper handle before lower handle before band.
    Part hit(QPointF point) const;
    // One bar per bin, none for an empty slider or histogram.
    std::vector<Bar> bars() const;

    // The range after dragging a handle `dx` from where it stood in `start`,
    // the range when the drag began; `current` is the range now. The moved
    // end stays on the scale and never passes the other end.
    Range dragHandle(Part handle, const Range& start, const Range& current, double dx) const;
    // The range after dragging the band `dx`: it keeps the width it had at
    // the start and stops with an end on a bound.
    Range dragBand(const Range& start, double dx) const;

private:
    double valueAt(double startPosition, double dx) const;

    Range m_bounds;
    Range m_range;
    std::vector<qint64> m_histogram;
    Sizes m_sizes;
    double m_u = 1;
    double m_span = 0;
    bool m_empty = false;
};

} // namespace corvellane
