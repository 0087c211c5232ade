#pragma once

#include <QPointF>

namespace corvellane {

// The zoom of one compare pane: its magnification (1 shows the photo fitted),
// its current pan in points, and the pan at which the last drag ended, from
// which the next drag starts.
struct CompareZoom
{
    static constexpr double minScale = 1;
    static constexpr double maxScale = 8;
    static constexpr double inFactor = 1.5;
    static constexpr double outFactor = 2.0 / 3.0;

    double scale = 1;
    QPointF offset;
    QPointF settled;

    bool operator==(const CompareZoom&) const = default;

    // One step of the zoom keys: the scale times `factor` within 1...8, the pan
    // scaled along so the same point stays in the middle, and the next drag
    // starting from there; back at 1 the photo is centred again.
    CompareZoom stepped(double factor) const;
    // A pinch (or Ctrl+wheel) changing the scale by `factor` since its last
    // change: from the current scale, within 1...8; the pan stays.
    CompareZoom pinched(double factor) const;
    // A drag `translation` away from where it began.
    CompareZoom dragged(QPointF translation) const;
    // The drag ended: the next one starts here.
    CompareZoom dragEnded() const;
};

} // namespace corvellane
