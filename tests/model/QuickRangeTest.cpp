/*
 * Checks how QuickRange turns a histogram into a slider range and how that range is stored among
 * those of other measures. The table test covers the arithmetic of bestTenth alone; the second
 * test feeds each result of applied into the next call, so its steps depend on their order.
 */
#include "model/QuickRange.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using Range = FilterChoice::Range;

// Bins not listed stay 0. The index is not checked, so each bin must be below n.
std::vector<qint64> bins(std::initializer_list<std::pair<int, qint64>> filled, size_t n = 24)
{
    std::vector<qint64> h(n, 0);
    for (const auto& [bin, count] : filled)
        h[size_t(bin)] = count;
    return h;
}

TEST(QuickRangeTest, BestTenthTakesWholeBinsFromTheBetterEnd)
{
    // The target k is a tenth of the total by integer division, but at least 1. Bins are added
    // from the better end until they hold k, and the range ends at the outer edge of the last one
    // taken. With 300 photos, bin 23 gives 10 and bin 22 makes it 30, so the lower end is 22/24.
    // Without photos the whole scale comes back.
    struct Case
    {
        const char* name;
        std::vector<qint64> histogram;
        double lo, hi;
        bool higherIsBetter;
        Range expected;
    };
    const Case cases[] = {
        // 300 photos: k = 30 is reached at bin 22.
        {"higher better, crowded top bins", bins({{0, 270}, {22, 20}, {23, 10}}), 0, 1, true, {22.0 / 24, 1}},
        {"lower better walks up from bin 0", bins({{0, 20}, {1, 10}, {23, 270}}), 0, 1, false, {0, 2.0 / 24}},
        {"total 5: k = 1, up to the first non-empty bin", bins({{3, 2}, {10, 3}}), 0, 24, true, {10, 24}},
        {"total 5, lower better", bins({{3, 2}, {10, 3}}), 0, 24, false, {0, 4}},
        // 25 photos: k = 2 by integer division, met by bin 20 alone.
        {"total 25: k = 2", bins({{0, 22}, {20, 2}, {23, 1}}), 0, 24, true, {20, 24}},
        {"a crowded last bin holds more than a tenth",
         bins({{0, 10}, {23, 90}}),
         -1,
         1,
         true,
         {-1 + 23 * (2.0 / 24), 1}},
        {"empty histogram", {}, 0.2, 0.9, true, {0.2, 0.9}},
        {"only zeros", bins({}), 0.2, 0.9, false, {0.2, 0.9}},
        {"four bins over a shifted scale", {1, 1, 1, 7}, 10, 14, true, {13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Range r = QuickRange::bestTenth(c.histogram, c.lo, c.hi, c.higherIsBetter);
        EXPECT_DOUBLE_EQ(r.lower, c.expected.lower);
        EXPECT_DOUBLE_EQ(r.upper, c.expected.upper);
    }
}

TEST(QuickRangeTest, AppliedWritesOnlyTheChosenMeasure)
{
    const Measure& aesthetics = *Measure::byCode(1);
    FeatureIndex::Stat stat;
    stat.count = 300;
    stat.min = 0;
    stat.max = 1;
    stat.histogram = bins({{0, 270}, {22, 20}, {23, 10}});
    // A range under another measure's code, which must come through each call unchanged.
    const FilterChoice::MeasureRanges others{{12, {0.1, 0.2}}};

    FilterChoice::MeasureRanges ranges = QuickRange::applied(QuickRange::Kind::fullRange, others, aesthetics, stat);
    EXPECT_EQ(ranges.at(1), (Range{0, 1}));
    EXPECT_EQ(ranges.at(12), (Range{0.1, 0.2}));

    ranges = QuickRange::applied(QuickRange::Kind::bestTenth, ranges, aesthetics, stat);
    EXPECT_DOUBLE_EQ(ranges.at(1).lower, 22.0 / 24);

    // The worst tenth is the default range again: the stored one goes.
    ranges = QuickRange::applied(QuickRange::Kind::worstTenth, ranges, aesthetics, stat);
    EXPECT_EQ(ranges, others);
    // With nothing stored for the measure, removing its range again changes nothing.
    EXPECT_EQ(QuickRange::applied(QuickRange::Kind::worstTenth, ranges, aesthetics, stat), others);

    EXPECT_EQ(QuickRange::label(QuickRange::Kind::worstTenth), QStringLiteral("worst tenth"));
    EXPECT_EQ(QuickRange::label(QuickRange::Kind::bestTenth), QStringLiteral("best tenth"));
    EXPECT_EQ(QuickRange::label(QuickRange::Kind::fullRange), QStringLiteral("full range"));
}

} // namespace
} // namespace corvellane
