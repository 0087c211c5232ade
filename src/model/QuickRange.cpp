/*
 * Turns a one-click choice into an edit of the stored measure ranges. applied() changes its own
 * copy of the ranges and returns it, with the statistic's min and max as the scale. Only the best
 * tenth needs the histogram, which bestTenth() adds up from the better end until enough photos are
 * counted.
 */
#include "model/QuickRange.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvellane {

const std::vector<QuickRange::Kind>& QuickRange::all()
{
    static const std::vector<Kind> kinds{Kind::worstTenth, Kind::bestTenth, Kind::fullRange};
    return kinds;
}

QString QuickRange::label(Kind kind)
{
    switch (kind) {
    case Kind::worstTenth:
        return QCoreApplication::translate("QuickRange", "worst tenth");
    case Kind::bestTenth:
        return QCoreApplication::translate("QuickRange", "best tenth");
    case Kind::fullRange:
        return QCoreApplication::translate("QuickRange", "full range");
    }
    return {};
}

FilterChoice::Range QuickRange::bestTenth(const std::vector<qint64>& histogram, double lo, double hi,
                                          bool higherIsBetter)
{
    const FilterChoice::Range whole{lo, hi};
    const size_t n = histogram.size();
    qint64 total = 0;
    for (const qint64 count : histogram)
        total += count;
    if (n == 0 || total < 1)
        return whole;
    // With 7 photos total / 10 is 0; the minimum of 1 makes the walk go on past empty bins until
    // it meets a photo.
    const qint64 k = std::max<qint64>(1, total / 10);
    const double w = (hi - lo) / double(n);
    qint64 sum = 0;
    if (higherIsBetter) {
        // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0
        // without wrapping.
        for (size_t i = n; i-- > 0;) {
            sum += histogram[i];
            // Bins 50, 30, 15, 5 over 0...4 give k = 10: 5 is too few, 5 + 15 is enough at bin 2,
            // so the range is 2...4.
            if (sum >= k)
                return {lo + w * double(i), hi};
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            sum += histogram[i];
            // i + 1 is the bin's upper edge, so the whole bin is included.
            if (sum >= k)
                return {lo, lo + w * double(i + 1)};
        }
    }
    // Only negative counts, which no index makes, keep the sum from reaching k.
    return whole;
}

FilterChoice::MeasureRanges QuickRange::applied(Kind kind, FilterChoice::MeasureRanges ranges, const Measure& measure,
                                                const FeatureIndex::Stat& stat)
{
    const double lo = double(stat.min);
    const double hi = double(stat.max);
    switch (kind) {
    case Kind::worstTenth:
        ranges.erase(measure.code);
        break;
    case Kind::bestTenth:
        ranges[measure.code] = bestTenth(stat.histogram, lo, hi, measure.higherIsBetter);
        break;
    case Kind::fullRange:
        ranges[measure.code] = {lo, hi};
        break;
    }
    return ranges;
}

} // namespace corvellane
