#pragma once

#include <QtGlobal>

#include <vector>

namespace corvellane {

class Series;

// How many finished bursts were dismissed as no real burst. Below five
// finished ones nothing is said; above three in ten it is worth a warning.
struct RejectionTally
{
    static constexpr qint64 fewest = 5;
    static constexpr double highShare = 0.3;

    qint64 resolved = 0;
    qint64 rejected = 0; // of the resolved ones

    static RejectionTally of(const std::vector<Series*>& all);

    bool isShown() const { return resolved >= fewest; }
    // Only meaningful when shown.
    double share() const { return resolved > 0 ? double(rejected) / double(resolved) : 0.0; }
    bool isHigh() const { return isShown() && share() > highShare; }
};

} // namespace corvellane
