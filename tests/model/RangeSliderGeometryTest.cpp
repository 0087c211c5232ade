#include "model/RangeSliderGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvellane {
namespace {

using Geometry = RangeSliderGeometry;
using Part = Geometry::Part;
using Range = Geometry::Range;

constexpr double geometryNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double geometryInf = std::numeric_limits<double>::infinity();

// The sizes the measure slider uses: a control 39 points tall.
const Geometry::Sizes sizes{12, 20, 8};

TEST(RangeSliderGeometryTest, LayersForATableOfRanges)
{
    struct Case
    {
        const char* name;
        double width;
        Range bounds;
        Range range;
        double lowerX, upperX; // marker left edges
        double bandWidth;
        bool empty;
    };
    const Case cases[] = {
        {"inside the bounds", 212, {0, 1}, {0.25, 0.75}, 50, 150, 100, false},
        {"the whole scale", 212, {-1, 1}, {-1, 1}, 0, 200, 200, false},
        {"partly outside: markers past the track's ends", 212, {0, 1}, {-0.5, 1.5}, -100, 300, 400, false},
        {"collapsed to one value", 212, {0, 1}, {0.5, 0.5}, 100, 100, 0, false},
        {"zero span: both markers at the start", 212, {0.3, 0.3}, {0, 1}, 0, 0, 0, false},
        {"narrower than a knob: a 1-point track", 5, {0, 1}, {0, 1}, 0, 1, 1, false},
        {"reversed range draws no negative band", 212, {0, 1}, {0.75, 0.25}, 150, 50, 0, false},
        {"NaN bounds", 212, {geometryNaN, geometryNaN}, {0, 1}, 0, 0, 0, true},
        {"infinite bound", 212, {0, geometryInf}, {0, 1}, 0, 0, 0, true},
        {"reversed bounds", 212, {1, 0}, {0, 1}, 0, 0, 0, true},
        {"NaN range", 212, {0, 1}, {geometryNaN, 0.5}, 0, 0, 0, true},
        {"span too wide for a double", 212, {-1.7e308, 1.7e308}, {0, 1}, 0, 0, 0, true},
        {"NaN width: a 1-point track", geometryNaN, {0, 1}, {0, 1}, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry g(c.width, c.bounds, c.range, std::vector<qint64>(24, 1), sizes);
        EXPECT_EQ(g.isEmpty(), c.empty);
        EXPECT_EQ(g.height(), 39);
        // Strip and track are always there, the track under the strip and a marker.
        EXPECT_EQ(g.histogramStrip(), QRectF(6, 0, g.trackLength(), 20));
        EXPECT_EQ(g.track(), QRectF(6, 28, g.trackLength(), 3));
        EXPECT_GE(g.trackLength(), 1);
        if (c.empty) {
            EXPECT_TRUE(g.band().isNull());
            EXPECT_TRUE(g.lowerMarker().isNull());
            EXPECT_TRUE(g.upperMarker().isNull());
            EXPECT_TRUE(g.bars().empty());
            EXPECT_EQ(g.hit(QPointF(6, 29)), Part::none);
            continue;
        }
        EXPECT_DOUBLE_EQ(g.lowerMarker().x(), c.lowerX);
        EXPECT_DOUBLE_EQ(g.upperMarker().x(), c.upperX);
        EXPECT_EQ(g.lowerMarker().y(), 31); // under the track, pointing up at it
        EXPECT_EQ(g.upperMarker().y(), 20); // between strip and track, pointing down
        EXPECT_EQ(g.lowerMarker().size(), QSizeF(12, 8));
        EXPECT_DOUBLE_EQ(g.band().x(), c.lowerX + 6);
        EXPECT_DOUBLE_EQ(g.band().width(), c.bandWidth);
        EXPECT_EQ(g.band().height(), 3);
    }
}

TEST(RangeSliderGeometryTest, HitPriorityAndSlop)
{
    // Track 200 long from x = 6; the range 0.5...0.55 puts the markers 10 apart.
    const Geometry g(212, {0, 1}, {0.5, 0.55}, {}, sizes);
    EXPECT_EQ(g.hitArea(Part::band), QRectF(99, 21, 24, 17)); // 10 wide, 3 tall, grown by 7
    // Over the upper marker, which also overlaps the band's area: upper first.
    EXPECT_EQ(g.hit(QPointF(116, 22)), Part::upperHandle);
    // The lower marker's area reaches up over the band.
    EXPECT_EQ(g.hit(QPointF(96, 30)), Part::lowerHandle);
    EXPECT_EQ(g.hit(QPointF(106, 38)), Part::lowerHandle);
    // Up in the histogram, past every area.
    EXPECT_EQ(g.hit(QPointF(106, 2)), Part::none);
    // Far along the track, away from the band.
    EXPECT_EQ(g.hit(QPointF(190, 29)), Part::none);
    // 7 points of slop on each side and no more.
    EXPECT_EQ(g.hit(QPointF(100 - 7, 35)), Part::lowerHandle);
    EXPECT_EQ(g.hit(QPointF(100 - 7.5, 35)), Part::none);

    // A wide band between far markers takes hold in its middle.
    const Geometry wide(212, {0, 1}, {0.1, 0.9}, {}, sizes);
    EXPECT_EQ(wide.hit(QPointF(106, 29)), Part::band);
    EXPECT_EQ(wide.hit(QPointF(106, 21.5)), Part::band);
    EXPECT_EQ(wide.hit(QPointF(106, 20.5)), Part::none);
}

TEST(RangeSliderGeometryTest, BarsOnASquareRootScale)
{
    const std::vector<qint64> h{0, 25, 100, 400};
    const Geometry g(12 + 403, {0, 4}, {1, 2.5}, h, sizes);
    const auto bars = g.bars();
    ASSERT_EQ(bars.size(), 4u);
    // 403 points shared by four bars with 1-point gaps: 100 each.
    EXPECT_EQ(bars[0].rect, QRectF(6, 19, 100, 1)); // an empty bin shows 1 point
    EXPECT_EQ(bars[1].rect, QRectF(107, 15, 100, 5)); // a sixteenth of the peak: a quarter of the height
    EXPECT_EQ(bars[2].rect, QRectF(208, 10, 100, 10)); // a quarter: half the height
    EXPECT_EQ(bars[3].rect, QRectF(309, 0, 100, 20));
    // Centres 0.5, 1.5, 2.5, 3.5 against 1...2.5: ends included.
    EXPECT_FALSE(bars[0].inRange);
    EXPECT_TRUE(bars[1].inRange);
    EXPECT_TRUE(bars[2].inRange);
    EXPECT_FALSE(bars[3].inRange);

    // No bins: no bars, the strip keeps its height.
    EXPECT_TRUE(Geometry(212, {0, 1}, {0, 1}, {}, sizes).bars().empty());
    // Zero span: a bar is in range exactly when lo is.
    for (const auto& bar : Geometry(212, {0.5, 0.5}, {0, 1}, {3, 4}, sizes).bars())
        EXPECT_TRUE(bar.inRange);
    for (const auto& bar : Geometry(212, {0.5, 0.5}, {0.6, 1}, {3, 4}, sizes).bars())
        EXPECT_FALSE(bar.inRange);
    // More bins than points: bars of no width, never a negative one.
    for (const auto& bar : Geometry(20, {0, 1}, {0, 1}, std::vector<qint64>(50, 1), sizes).bars())
        EXPECT_GE(bar.rect.width(), 0);
    // Negative counts, which no index makes, draw as empty bins.
    EXPECT_EQ(Geometry(212, {0, 1}, {0, 1}, {-5, 4}, sizes).bars()[0].rect.height(), 1);
}

TEST(RangeSliderGeometryTest, HandleDrags)
{
    const Geometry g(212, {0, 1}, {0.25, 0.75}, {}, sizes);
    const Range start{0.25, 0.75};
    struct Case
    {
        const char* name;
        Part handle;
        Range start, current;
        double dx;
        Range expected;
    };
    const Case cases[] = {
        {"press without movement rewrites the range", Part::lowerHandle, start, start, 0, start},
        {"lower follows the pointer", Part::lowerHandle, start, start, 20, {0.35, 0.75}},
        {"lower stops at the upper value", Part::lowerHandle, start, start, 300, {0.75, 0.75}},
        {"lower stops at the scale's start", Part::lowerHandle, start, start, -300, {0, 0.75}},
        {"upper follows the pointer", Part::upperHandle, start, start, -20, {0.25, 0.65}},
        {"upper stops at the lower value", Part::upperHandle, start, start, -300, {0.25, 0.25}},
        {"upper stops at the scale's end", Part::upperHandle, start, start, 300, {0.25, 1}},
        // Computed from where the drag began, against the other end as it is now.
        {"from the start, not from the last step", Part::lowerHandle, start, {0.4, 0.75}, 10, {0.3, 0.75}},
        {"outside the bounds: a press moves the end in", Part::lowerHandle, {-0.5, 0.75}, {-0.5, 0.75}, 0, {0, 0.75}},
        {"outside above", Part::upperHandle, {0.25, 1.5}, {0.25, 1.5}, 0, {0.25, 1}},
        {"the band is no handle", Part::band, start, {0.3, 0.4}, 10, {0.3, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Range r = g.dragHandle(c.handle, c.start, c.current, c.dx);
        EXPECT_DOUBLE_EQ(r.lower, c.expected.lower);
        EXPECT_DOUBLE_EQ(r.upper, c.expected.upper);
    }

    // Zero span: the lower end becomes min(lo, U), the upper max(lo, L).
    const Geometry flat(212, {0.5, 0.5}, {0.2, 0.8}, {}, sizes);
    EXPECT_EQ(flat.dragHandle(Part::lowerHandle, {0.2, 0.8}, {0.2, 0.8}, 40), (Range{0.5, 0.8}));
    EXPECT_EQ(flat.dragHandle(Part::upperHandle, {0.2, 0.8}, {0.2, 0.8}, -40), (Range{0.2, 0.5}));
    EXPECT_EQ(flat.dragHandle(Part::lowerHandle, {0.6, 0.8}, {0.6, 0.4}, 0), (Range{0.4, 0.4}));

    // An empty slider never writes anything new.
    const Geometry empty(212, {geometryNaN, 1}, {0.2, 0.8}, {}, sizes);
    EXPECT_EQ(empty.dragHandle(Part::lowerHandle, {0.2, 0.8}, {0.2, 0.8}, 40), (Range{0.2, 0.8}));
    EXPECT_EQ(empty.dragBand({0.2, 0.8}, 40), (Range{0.2, 0.8}));
    const Range nanStart{geometryNaN, 0.8};
    const Range kept = g.dragHandle(Part::lowerHandle, nanStart, {0.2, 0.8}, 10);
    EXPECT_EQ(kept, (Range{0.2, 0.8}));
}

TEST(RangeSliderGeometryTest, BandDrags)
{
    const Geometry g(212, {0, 1}, {0.25, 0.5}, {}, sizes);
    struct Case
    {
        const char* name;
        Range start;
        double dx;
        Range expected;
    };
    const Case cases[] = {
        {"moves with the pointer", {0.25, 0.5}, 40, {0.45, 0.7}},
        {"stops at the upper bound, width kept", {0.25, 0.5}, 400, {0.75, 1}},
        {"stops at the lower bound, width kept", {0.25, 0.5}, -400, {0, 0.25}},
        {"wider than the bounds: upper end on hi", {-0.5, 1.5}, 0, {-1, 1}},
        {"press without movement inside the bounds", {0.25, 0.5}, 0, {0.25, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Range r = g.dragBand(c.start, c.dx);
        EXPECT_DOUBLE_EQ(r.lower, c.expected.lower);
        EXPECT_DOUBLE_EQ(r.upper, c.expected.upper);
    }
}

} // namespace
} // namespace corvellane
