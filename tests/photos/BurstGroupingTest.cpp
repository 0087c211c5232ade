#include "photos/BurstGrouping.h"
#include "model/Fingerprint.h"
#include "platform/system/HalfFloat.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace corvellane {
namespace {

using GroupingEntry = BurstGrouping::Entry;
constexpr double t0 = 1.7e9; // some afternoon in 2023

GroupingEntry entry(const QString& id, double takenAt, std::vector<float> values)
{
    return {id, takenAt, HalfFloat::pack(values)};
}

std::vector<QStringList> assemble(const std::vector<GroupingEntry>& entries, float threshold = 0.42f, int lookback = 4)
{
    BurstGrouping::Parameters parameters;
    parameters.threshold = threshold;
    parameters.lookback = lookback;
    return BurstGrouping::assemble(entries, parameters);
}

// Two photos: do they make a burst? Distances are chosen among half floats,
// the values a stored vector can hold, on both sides of each limit.
TEST(BurstGroupingTest, TwoPhotosAtTheEdgesOfEveryLimit)
{
    struct Case
    {
        const char* name;
        double first, second; // capture times
        float distance;
        float threshold;
        bool joins;
    };
    const double undated = Fingerprint::distantPast;
    const Case cases[] = {
        {"0.92 within the burst window", t0, t0 + 2, 0.919921875f, 0.42f, true},
        {"just under the burst limit 0.92399997", t0, t0 + 2, 0.923828125f, 0.42f, true},
        {"just over 0.924", t0, t0 + 2, 0.92431640625f, 0.42f, false},
        {"0.93", t0, t0 + 2, 0.93f, 0.42f, false},
        {"gap of exactly 3 s is still a burst", t0, t0 + 3, 0.9f, 0.42f, true},
        {"gap just over 3 s needs the plain limit", t0, t0 + 3.001, 0.9f, 0.42f, false},
        {"under the plain limit at 4 s", t0, t0 + 4, 0.419921875f, 0.42f, true},
        {"just over the plain limit at 4 s", t0, t0 + 4, 0.42016602f, 0.42f, false},
        {"a distance equal to the limit does not join", t0, t0 + 4, 0.5f, 0.5f, false},
        {"gap of exactly 300 s still joins", t0, t0 + 300, 0.4f, 0.42f, true},
        {"gap just over 300 s always cuts", t0, t0 + 300.001, 0.0f, 0.42f, false},
        {"undated photos are not widened", undated, undated, 0.9f, 0.42f, false},
        {"undated photos meet at the plain limit", undated, undated, 0.4f, 0.42f, true},
        {"an undated photo and a dated one never meet", undated, t0, 0.0f, 0.42f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = assemble({entry("a", c.first, {0, 0}), entry("b", c.second, {c.distance, 0})}, c.threshold);
        if (c.joins)
            EXPECT_EQ(groups, (std::vector<QStringList>{{"a", "b"}}));
        else
            EXPECT_TRUE(groups.empty());
    }
}

TEST(BurstGroupingTest, SpanFromTheFirstPhotoIsCappedAt600Seconds)
{
    // Identical photos every 60 s: the one at 600 s still joins, the one at 660 s
    // starts a new group, which becomes a burst with the photo after it.
    std::vector<GroupingEntry> entries;
    QStringList first;
    for (int k = 0; k <= 12; ++k) {
        const QString id = QString::number(k);
        entries.push_back(entry(id, t0 + 60.0 * k, {0.1f, 0.2f}));
        if (k <= 10)
            first << id;
    }
    EXPECT_EQ(assemble(entries), (std::vector<QStringList>{first, {"11", "12"}}));
}

TEST(BurstGroupingTest, NewcomerLooksBackAtTheLastFourMembersOnly)
{
    // A chain m0..m4 drifting away in steps of 0.35; the newcomer is close to m0 only.
    std::vector<GroupingEntry> entries;
    for (int k = 0; k <= 4; ++k)
        entries.push_back(entry(QStringLiteral("m%1").arg(k), t0 + 10 * k, {0.35f * float(k), 0}));
    entries.push_back(entry("late", t0 + 50, {-0.3f, 0}));
    entries.push_back(entry("later", t0 + 60, {-0.3f, 0}));
    const QStringList chain{"m0", "m1", "m2", "m3", "m4"};
    EXPECT_EQ(assemble(entries), (std::vector<QStringList>{chain, {"late", "later"}}));
    // Looking back five members, m0 is still in reach.
    EXPECT_EQ(assemble(entries, 0.42f, 5), (std::vector<QStringList>{chain + QStringList{"late", "later"}}));
}

TEST(BurstGroupingTest, EmptyOrMismatchedVectorsNeverJoin)
{
    // An empty vector joins nothing, and nothing joins a group holding only it.
    EXPECT_TRUE(assemble({entry("a", t0, {0, 0}), entry("b", t0 + 1, {})}).empty());
    EXPECT_TRUE(assemble({entry("a", t0, {}), entry("b", t0 + 1, {})}).empty());
    EXPECT_TRUE(assemble({entry("a", t0, {0, 0}), entry("b", t0 + 1, {0, 0, 0})}).empty());
    // The empty one cuts the chain, the photos after it meet again.
    EXPECT_EQ(assemble({entry("a", t0, {0, 0}), entry("x", t0 + 1, {}), entry("b", t0 + 2, {0, 0}),
                        entry("c", t0 + 3, {0, 0})}),
              (std::vector<QStringList>{{"b", "c"}}));
    EXPECT_EQ(BurstGrouping::distance({}, {}), std::numeric_limits<float>::max());
    EXPECT_EQ(BurstGrouping::distance({1, 2}, {1}), std::numeric_limits<float>::max());
    EXPECT_FLOAT_EQ(BurstGrouping::distance({0, 3}, {4, 0}), 5.0f);
}

TEST(BurstGroupingTest, OnlyGroupsOfTwoOrMoreLargestFirst)
{
    EXPECT_TRUE(assemble({entry("a", t0, {0, 0})}).empty());
    EXPECT_TRUE(assemble({}).empty());
    // Bursts of 3, 4 and 3 photos, 1,000 s apart, with singles between them.
    std::vector<GroupingEntry> entries;
    auto burst = [&](const QString& name, double start, int size) {
        QStringList ids;
        for (int k = 0; k < size; ++k) {
            ids << name + QString::number(k);
            entries.push_back(entry(ids.last(), start + k, {0.05f * float(k), 0}));
        }
        return ids;
    };
    const QStringList first = burst("a", t0, 3);
    entries.push_back(entry("single", t0 + 500, {0, 0}));
    const QStringList largest = burst("b", t0 + 1000, 4);
    const QStringList last = burst("c", t0 + 2000, 3);
    EXPECT_EQ(assemble(entries), (std::vector<QStringList>{largest, first, last}));
}

} // namespace
} // namespace corvellane
