/*
 * Works out how many photos each filter option would show. input() gathers all that is needed into
 * one value, and count() reads nothing but that value, which lets it run away from the objects the
 * snapshot came from. Each group of options leaves out its own filter: grade counts obey the
 * chosen condition and measure but not the chosen grades, while feature and measure counts obey
 * only the grades. The total obeys all of them.
 */
#include "model/FilterTally.h"

#include "model/LibraryColumns.h"

#include <array>
#include <cmath>

namespace corvellane {

namespace {

using Grade = FilterChoice::Grade;
using Feature = FilterChoice::Feature;

// count() stores no zeros, so a missing key means that no photo matched.
template<class Key>
qint64 entry(const std::map<Key, qint64>& counts, Key key)
{
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

} // namespace

qint64 FilterTally::gradeCount(Grade grade) const
{
    return entry(grades, grade);
}

qint64 FilterTally::featureCount(Feature option) const
{
    return entry(feature, option);
}

qint64 FilterTally::measureCount(quint8 code) const
{
    return entry(measures, code);
}

FilterTally::Input FilterTally::input(const FilterChoice& choice, const LibraryColumns& columns,
                                      const std::vector<int>& basePositions, const FeatureIndex::Snapshot& features,
                                      const FeatureIndex::Slots& measureSlots)
{
    Input input;
    for (const Measure& measure : features.available) {
        const auto slot = measureSlots.constFind(measure.code);
        if (slot == measureSlots.cend())
            continue;
        // The range is settled here, the user's or the default, so count() needs neither the
        // choice nor the feature snapshot.
        input.checks.push_back({measure, slot.value(), choice.range(measure, features)});
    }
    // If the chosen measure is not available or has no slot, no check matches, active stays unset
    // and the measure narrows nothing.
    if (choice.measure) {
        for (const MeasureCheck& check : input.checks) {
            if (check.measure.code == *choice.measure) {
                input.active = check;
                break;
            }
        }
    }
    // Flat copies (and a shared copy of the rows they point into): a worker
    // can read them while the GUI thread goes on.
    const std::vector<const FeatureIndex::Row*>& rows = columns.rows();
    const std::vector<qint8>& grades = columns.grades();
    input.rows.reserve(basePositions.size());
    input.grades.reserve(basePositions.size());
    // The two lists stay parallel: entry i of each belongs to the same photo. Positions are not
    // checked, so they must be valid indexes into these columns.
    for (const int index : basePositions) {
        input.rows.push_back(rows[size_t(index)]);
        input.grades.push_back(grades[size_t(index)]);
    }
    input.rowStore = columns.rowStore();
    input.wanted = choice.grades;
    input.feature = choice.feature;
    input.threshold = choice.threshold;
    return input;
}

FilterTally FilterTally::count(const Input& input)
{
    // Row::value, inlined: this runs 38 times per photo.
    const auto passes = [](const MeasureCheck& check, const FeatureIndex::Row& row) {
        // A photo without a finite value for the measure does not pass, whatever the range.
        if (check.slot < 0 || size_t(check.slot) >= row.values.size())
            return false;
        const float value = row.values[size_t(check.slot)];
        if (!std::isfinite(value))
            return false;
        // Flags ignore the range and pass above 0.5; other measures include both ends of theirs.
        return check.measure.kind == Measure::Kind::flag
            ? value > 0.5f
            : check.range.lower <= double(value) && double(value) <= check.range.upper;
    };
    const auto condition = [&input](Feature feature, const FeatureIndex::Row& row) {
        switch (feature) {
        case Feature::any:
            return true;
        // Zero or less never counts as blurry, and the threshold itself is excluded: at 0.7, a
        // sharpness of 0.5 passes, while 0 and 0.7 do not. Dark works the same way.
        case Feature::blurry:
            return row.sharpness > 0 && row.sharpness < input.threshold;
        case Feature::dark:
            return row.exposure > 0 && row.exposure < input.threshold;
        case Feature::eyes:
            return row.eyesClosed > 0;
        case Feature::screenshots:
            return row.isScreenshot;
        }
        return false;
    };

    // Plain arrays while counting; the maps are filled once at the end.
    std::array<qint64, 8> grades{};
    std::array<qint64, 5> features{};
    std::array<qint64, 256> measures{};
    qint64 total = 0;
    // Grades start at -2, so adding 2 turns them into indexes: deleted is 0, unrated 1, five stars
    // 7. A grade outside -2...5 would fall outside these arrays.
    std::array<bool, 8> wanted{};
    for (const Grade grade : input.wanted)
        wanted[size_t(int(grade) + 2)] = true;
    const bool everyGrade = input.wanted.empty();
    // Ranges as plain bounds per slot, checked in one pass over a row's values.
    struct Check
    {
        size_t slot;
        bool flag;
        double lower, upper; // compared in double precision, as the visible list does
        quint8 code;
    };
    std::vector<Check> checks;
    for (const MeasureCheck& check : input.checks) {
        // The inner loop below tests only that a row's values are not empty before indexing them,
        // so slots must stay under Measure::count and a filled row must hold that many values.
        if (check.slot < 0 || size_t(check.slot) >= Measure::count)
            continue;
        checks.push_back({size_t(check.slot), check.measure.kind == Measure::Kind::flag, check.range.lower,
                          check.range.upper, check.measure.code});
    }

    const size_t count = std::min(input.rows.size(), input.grades.size());
    for (size_t i = 0; i < count; ++i) {
        const int grade = input.grades[i];
        const FeatureIndex::Row* row = input.rows[i];

        // A photo with no row can pass only when no condition and no measure is chosen. The order
        // of the tests keeps the null pointer from being read.
        const bool conditionPass = input.feature == Feature::any || (row && condition(input.feature, *row));
        const bool chosenPass = conditionPass && (!input.active || (row && passes(*input.active, *row)));
        const bool gradePass = everyGrade || wanted[size_t(grade + 2)];

        // Counted before the grade test, so grades that are not chosen get a number too. With
        // blurry and five stars chosen, a blurry three-star photo adds to the three-star count and
        // to nothing else.
        if (chosenPass)
            ++grades[size_t(grade + 2)];
        if (!gradePass)
            continue;
        ++features[size_t(Feature::any)];
        if (row) {
            // One photo can add to several features: a dark and blurry one counts for both,
            // whichever condition is chosen now.
            for (const Feature feature : FilterChoice::allFeatures())
                if (feature != Feature::any && condition(feature, *row))
                    ++features[size_t(feature)];
            if (!row->values.empty()) {
                for (const Check& check : checks) {
                    const float value = row->values[check.slot];
                    if (!std::isfinite(value))
                        continue;
                    // Widening to double matters at the edges: a float 0.7 becomes about
                    // 0.69999999, which is below a lower bound of 0.7.
                    if (check.flag ? value > 0.5f : (check.lower <= double(value) && double(value) <= check.upper))
                        ++measures[check.code];
                }
            }
        }
        if (chosenPass)
            ++total;
    }

    FilterTally result;
    for (const Grade grade : FilterChoice::allGrades())
        if (const qint64 n = grades[size_t(int(grade) + 2)])
            result.grades.emplace(grade, n);
    for (const Feature feature : FilterChoice::allFeatures())
        if (const qint64 n = features[size_t(feature)])
            result.feature.emplace(feature, n);
    // The counter is wider than quint8, which would wrap to 0 after 255 and never end the loop.
    for (size_t code = 0; code < measures.size(); ++code)
        if (measures[code])
            result.measures.emplace(quint8(code), measures[code]);
    result.total = total;
    return result;
}

} // namespace corvellane
