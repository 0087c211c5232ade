#pragma once

#include "model/FeatureIndex.h"
#include "model/FilterChoice.h"
#include "model/Measure.h"

#include <vector>

namespace corvellane {

// The measure slider's quick ranges: one click sets the chosen measure's
// range to its worst tenth, its best tenth or the whole scale.
class QuickRange
{
public:
    enum class Kind { worstTenth, bestTenth, fullRange };

    QuickRange() = delete;

    static const std::vector<Kind>& all();
    // "worst tenth", "best tenth", "full range", translated.
    static QString label(Kind kind);

    // The shortest run of whole bins at the better end of lo...hi that holds
    // at least a tenth of the counted photos (at least one); its inner end
    // lies on a bin edge. lo...hi when there is nothing to count.
    static FilterChoice::Range bestTenth(const std::vector<qint64>& histogram, double lo, double hi,
                                         bool higherIsBetter);

    // `ranges` after the quick range for `measure`, whose statistic is `stat`:
    // the worst tenth drops the stored range (so the default, the tenth cut
    // over the values, applies again); the others store a range.
    static FilterChoice::MeasureRanges applied(Kind kind, FilterChoice::MeasureRanges ranges, const Measure& measure,
                                               const FeatureIndex::Stat& stat);
};

} // namespace corvellane
