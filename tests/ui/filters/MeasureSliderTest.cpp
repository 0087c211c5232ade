/*
 * Checks MeasureSlider and the RangeSlider inside it with simulated mouse input and painted
 * pixels. A chosen measure and its loaded statistics decide whether the slider shows; drags and
 * quick ranges then write a range to the filters, which the tests read back through stored().
 * Positions come from geometryNow(), a snapshot that must be taken again once the range has
 * changed. The last tests use a bare RangeSlider, without filters or settings.
 */
#include "MeasureTestSupport.h"

#include "ui/filters/MeasureSlider.h"
#include "ui/filters/RangeSlider.h"

#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace corvellane {
namespace {

using Range = FilterChoice::Range;
using Part = RangeSliderGeometry::Part;

// Stands for "no range stored" in stored(). NaN equals nothing, itself included, so a check on a
// missing range fails instead of passing by luck.
constexpr double sliderNaN = std::numeric_limits<double>::quiet_NaN();

// A pointer drag on the slider: press at `from`, one move per step, release.
void drag(QWidget* widget, QPointF from, QPointF to, int steps = 4)
{
    // Press and release are rounded to whole pixels while the moves keep fractions, so results can
    // be off by up to about a pixel's worth of range. With zero steps this is a plain click.
    QTest::mousePress(widget, Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= steps; ++i) {
        const QPointF at = from + (to - from) * (double(i) / steps);
        // Names no button as changed but the left one as held, which is what a move during a drag
        // looks like.
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to.toPoint());
}

class MeasureSliderTest : public test::MeasureWidgetTest
{
protected:
    MeasureSlider& makeSlider()
    {
        slider = new MeasureSlider(*filters, features, *settings);
        hostLayout->addWidget(slider);
        hostLayout->addStretch(1);
        host.show();
        // Visibility and geometry are read right after this, and neither can be relied on before
        // the window is up.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        return *slider;
    }

    // Reads only what was written to the filters. filters->range() differs in that it falls back
    // to a default when nothing is stored.
    Range stored(quint8 code) const
    {
        const auto& ranges = filters->measureRanges();
        const auto it = ranges.find(code);
        return it == ranges.end() ? Range{sliderNaN, sliderNaN} : it->second;
    }

    MeasureSlider* slider = nullptr;
};

TEST_F(MeasureSliderTest, ShownOnlyForAContinuousMeasureWithSpread)
{
    addSpread({1, 23, 41});
    // Two photos with the same value for measure 2: it has statistics, but its lowest and highest
    // values coincide and leave nothing to slide over.
    add({{2, 0.5f}});
    add({{2, 0.5f}});
    load();
    makeSlider();
    struct Case
    {
        const char* name;
        std::optional<quint8> measure;
        bool shown;
    };
    const Case cases[] = {
        {"no measure", std::nullopt, false}, {"continuous with spread", 1, true}, {"a flag", 41, false},
        {"every value equal", 2, false},     {"no statistic", 3, false},          {"not in the catalogue", 30, false},
        {"lower is better", 23, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filters->setMeasure(c.measure);
        EXPECT_EQ(slider->hasSlider(), c.shown);
        EXPECT_EQ(slider->isVisible(), c.shown);
    }
    // The loop ended on measure 23, so these lines describe a measure where lower is better. The
    // arrow text turns round for measure 1.
    EXPECT_EQ(slider->titleText(), "low light");
    EXPECT_EQ(slider->arrowText(), "← better · worse →");
    filters->setMeasure(1);
    EXPECT_EQ(slider->titleText(), "overall aesthetics");
    EXPECT_EQ(slider->arrowText(), "← worse · better →");
    EXPECT_EQ(slider->lowText(), "0.00");
    EXPECT_EQ(slider->highText(), "1.00");
    // The default range is the worse side of the tenth cut.
    const Range r = filters->range(*Measure::byCode(1), features);
    EXPECT_EQ(r.lower, 0);
    EXPECT_EQ(slider->rangeText(), QStringLiteral("from 0.00 to %1").arg(r.upper, 0, 'f', 2));
    EXPECT_EQ(slider->slider()->height(), 39);
}

TEST_F(MeasureSliderTest, DraggingHandlesWritesEveryStep)
{
    addSpread({1});
    load();
    filters->setMeasure(1);
    makeSlider();
    // Set after the slider exists, so the control has to follow a change made in the filters.
    filters->setMeasureRanges({{1, {0.25, 0.75}}});
    RangeSlider* control = slider->slider();
    const RangeSliderGeometry g = control->geometryNow();
    const double u = g.trackLength();
    // The tolerance below is one pixel, 1 / u. This keeps it under 0.01, well below the 0.1 the
    // handle moves.
    ASSERT_GT(u, 100);

    QSignalSpy steps(control, &RangeSlider::rangeEdited);
    // The upper handle, dragged left by a tenth of the track.
    const QPointF upper = g.upperMarker().center();
    drag(control, upper, upper - QPointF(u / 10, 0));
    // The release adds no edit of its own.
    EXPECT_EQ(steps.count(), 5) << "the press and four moves";
    EXPECT_NEAR(stored(1).lower, 0.25, 1e-12);
    // 0.75 less a tenth of the track gives 0.65, within a pixel.
    EXPECT_NEAR(stored(1).upper, 0.65, 1.0 / u);
    EXPECT_EQ(control->dragging(), Part::none);
    EXPECT_EQ(settings->mapValue(QStringLiteral("library.measureRanges")).value("1").toList().size(), 2);
    EXPECT_EQ(slider->rangeText(), QStringLiteral("from 0.25 to %1").arg(stored(1).upper, 0, 'f', 2));

    // The lower handle pushed past the upper one stops there.
    const QPointF lower = control->geometryNow().lowerMarker().center();
    drag(control, lower, lower + QPointF(u, 0));
    // The drag asked for a whole track length more, but the handles may meet and not cross, so the
    // range ends up with zero width.
    EXPECT_DOUBLE_EQ(stored(1).lower, stored(1).upper);

    // A press on the lower handle without movement rewrites the same range.
    const Range before = stored(1);
    steps.clear();
    const QPointF still = control->geometryNow().lowerMarker().center() + QPointF(0, 2);
    QTest::mousePress(control, Qt::LeftButton, {}, still.toPoint());
    QTest::mouseRelease(control, Qt::LeftButton, {}, still.toPoint());
    ASSERT_EQ(steps.count(), 1);
    // The press is rounded to a pixel and may miss the marker's centre slightly. The tight
    // tolerance shows that the handle keeps its offset to the pointer and does not jump to it.
    EXPECT_NEAR(stored(1).lower, before.lower, 1e-12);
    EXPECT_EQ(stored(1).upper, before.upper);
}

TEST_F(MeasureSliderTest, DraggingTheBandKeepsItsWidthAndStopsAtTheEnds)
{
    addSpread({1});
    load();
    filters->setMeasure(1);
    makeSlider();
    filters->setMeasureRanges({{1, {0.2, 0.6}}});
    RangeSlider* control = slider->slider();
    const RangeSliderGeometry g = control->geometryNow();
    const QPointF middle = g.band().center();
    drag(control, middle, middle + QPointF(g.trackLength(), 0));
    // Moving 0.2 to 0.6 by a full track would give 1.2 to 1.6. The band stops as a whole at 0.6 to
    // 1.0; limiting each end separately would squash it.
    EXPECT_NEAR(stored(1).lower, 0.6, 1e-12);
    EXPECT_DOUBLE_EQ(stored(1).upper, 1.0);

    const QPointF back = control->geometryNow().band().center();
    drag(control, back, back - QPointF(2 * g.trackLength(), 0));
    EXPECT_DOUBLE_EQ(stored(1).lower, 0.0);
    EXPECT_NEAR(stored(1).upper, 0.4, 1e-12);
}

TEST_F(MeasureSliderTest, QuickRangesFromTheMenu)
{
    // 100 photos spread evenly: a tenth is ten photos, two and a half bins.
    addSpread({1, 23}, 100);
    load();
    filters->setMeasure(1);
    makeSlider();
    // The same menu is used to the end of the test, also after the measure changes, and its items
    // are picked by position: worst, best, full.
    QMenu* menu = slider->quickRanges()->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(slider->quickRanges()->toolTip(), "quick ranges");
    QStringList items;
    for (const QAction* action : menu->actions())
        items.append(action->text());
    ASSERT_EQ(items, (QStringList{"worst tenth", "best tenth", "full range"}));

    // "worst tenth" with nothing stored leaves the default as it is.
    menu->actions()[0]->trigger();
    // The worst tenth is the default, so picking it removes the stored range instead of writing
    // one.
    EXPECT_TRUE(filters->measureRanges().empty());

    menu->actions()[2]->trigger();
    // The full range has to be stored explicitly, because without an entry the default worst tenth
    // would apply.
    EXPECT_EQ(stored(1), (Range{0, 1}));
    EXPECT_EQ(slider->rangeText(), "from 0.00 to 1.00");

    menu->actions()[1]->trigger();
    const Range best = QuickRange::bestTenth(features.stats().at(1).histogram, 0, 1, true);
    EXPECT_EQ(stored(1), best);
    EXPECT_GT(best.lower, 0.8);
    EXPECT_EQ(slider->slider()->range(), best);

    menu->actions()[0]->trigger();
    EXPECT_TRUE(filters->measureRanges().empty());

    // Where lower is better, the best tenth starts at the bottom.
    filters->setMeasure(23);
    menu->actions()[1]->trigger();
    EXPECT_EQ(stored(23).lower, 0);
    // With evenly spread values a tenth of the photos ends near 0.1; 0.2 leaves room for the width
    // of the bins.
    EXPECT_LT(stored(23).upper, 0.2);
}

TEST_F(MeasureSliderTest, ARangeOutsideTheBoundsIsDrawnBeyondTheTrack)
{
    addSpread({1});
    load();
    filters->setMeasure(1);
    // Both ends lie 0.02 outside the bounds 0 to 1. Loading such a range must not trim it.
    filters->setMeasureRanges({{1, {-0.02, 1.02}}});
    makeSlider();
    const RangeSliderGeometry g = slider->slider()->geometryNow();
    EXPECT_LT(g.lowerMarker().x(), 0);
    EXPECT_GT(g.upperMarker().x(), g.trackLength());
    EXPECT_EQ(slider->rangeText(), "from -0.02 to 1.02");
    // The first drag step moves the held end into the bounds.
    const QPointF upper = g.upperMarker().center();
    drag(slider->slider(), upper, upper, 0);
    // Only the held end is limited, from 1.02 to 1; the other stays at -0.02 until it is dragged
    // itself.
    EXPECT_EQ(stored(1), (Range{-0.02, 1}));
}

TEST(RangeSliderTest, AnEmptySliderDrawsOnlyItsTrackAndTakesNoDrag)
{
    QWidget host;
    host.resize(240, 60);
    auto* slider = new RangeSlider({}, &host);
    slider->setGeometry(0, 0, 212, 39);
    host.show();
    struct Case
    {
        const char* name;
        Range bounds;
        Range range;
        std::vector<qint64> histogram;
    };
    // NaN fails every ordered comparison, so a test for upper below lower would not catch the
    // first two cases; they need a check of their own.
    const Case cases[] = {
        {"NaN bounds", {sliderNaN, sliderNaN}, {0, 1}, {1, 2, 3}},
        {"NaN range", {0, 1}, {sliderNaN, sliderNaN}, {1, 2, 3}},
        {"infinite bounds", {-std::numeric_limits<double>::infinity(), 1}, {0, 1}, {}},
        {"reversed bounds", {1, 0}, {0.2, 0.8}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slider->setBounds(c.bounds);
        slider->setRange(c.range);
        slider->setHistogram(c.histogram);
        EXPECT_TRUE(slider->geometryNow().isEmpty());
        // Paints without a division by zero (the sanitizer build would stop here).
        const QImage picture = slider->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        QSignalSpy edits(slider, &RangeSlider::rangeEdited);
        // Twenty drags for each case, reaching from the first to the last pixel column, so no spot
        // turns out to hold a handle.
        for (const int x : {0, 6, 100, 206, 211})
            for (const int y : {10, 24, 29, 35})
                drag(slider, QPointF(x, y), QPointF(x + 30, y), 1);
        EXPECT_EQ(edits.count(), 0);
    }
}

TEST(RangeSliderTest, PaintsBarsBandAndMarkers)
{
    QWidget host;
    auto* slider = new RangeSlider({}, &host);
    slider->setGeometry(0, 0, 212, 39);
    slider->setBounds({0, 1});
    slider->setRange({0.25, 0.75});
    // Equal counts make all 24 bars the same height, so the centre of any bar is painted. Bar 12
    // covers about 0.50 to 0.54, inside the range, and bar 0 ends near 0.04, outside it.
    slider->setHistogram(std::vector<qint64>(24, 10));
    const QImage picture = slider->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const RangeSliderGeometry g = slider->geometryNow();
    // A marker is white at its centre; a bar in range has the accent's blue.
    const QColor marker = picture.pixelColor(g.lowerMarker().center().toPoint() + QPoint(0, 2));
    EXPECT_GT(marker.lightness(), 200);
    const QColor inRange = picture.pixelColor(g.bars()[12].rect.center().toPoint());
    EXPECT_GT(inRange.blue(), inRange.red() + 40);
    const QColor outside = picture.pixelColor(g.bars()[0].rect.center().toPoint());
    // Red and blue close together mean a greyish bar, without tying the test to an exact colour.
    EXPECT_LT(std::abs(outside.blue() - outside.red()), 30);
}

} // namespace
} // namespace corvellane
