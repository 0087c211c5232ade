#pragma once

#include "model/FeatureIndex.h"
#include "model/FilterChoice.h"
#include "model/Measure.h"

#include <map>
#include <optional>
#include <vector>

namespace corvellane {

class LibraryColumns;

// How many photos each option of the filter sidebar would show, given the
// rest of the choice; an option no photo passes has no entry. Counted from
// a snapshot taken on the GUI thread, so the counting itself may run on any
// thread while the model goes on.
struct FilterTally
{
    // A measure, its slot in a row's values and the range that filters by it.
    struct MeasureCheck
    {
        Measure measure;
        int slot = -1;
        FilterChoice::Range range;
    };

    // Everything the counts read, copied on the GUI thread so a worker can
    // count without touching the model, the Reviews or the index. One entry
    // per photo of base, in base order.
    struct Input
    {
        std::vector<const FeatureIndex::Row*> rows; // null: no analysis values
        std::vector<qint8> grades; // Grade values
        FeatureIndex::RowTable rowStore; // keeps `rows` valid
        FilterChoice::Grades wanted;
        FilterChoice::Feature feature = FilterChoice::Feature::any;
        double threshold = FilterChoice::defaultThreshold;
        std::optional<MeasureCheck> active;
        std::vector<MeasureCheck> checks;
    };

    std::map<FilterChoice::Grade, qint64> grades;
    std::map<FilterChoice::Feature, qint64> feature;
    std::map<quint8, qint64> measures;
    qint64 total = 0;
    bool operator==(const FilterTally&) const = default;

    // The photos an option would show; 0 where it has no entry.
    qint64 gradeCount(FilterChoice::Grade grade) const;
    qint64 featureCount(FilterChoice::Feature option) const;
    qint64 measureCount(quint8 code) const;

    // The snapshot of the photos at `basePositions` (positions in the library
    // of `columns`, whose rows and judgements must be aligned). GUI thread.
    static Input input(const FilterChoice& choice, const LibraryColumns& columns, const std::vector<int>& basePositions,
                       const FeatureIndex::Snapshot& features, const FeatureIndex::Slots& measureSlots);
    // The counts; touches nothing but its argument, so any thread.
    static FilterTally count(const Input& input);
};

} // namespace corvellane
