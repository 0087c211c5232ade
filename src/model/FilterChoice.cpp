/*
 * Supports a photo filter: it turns orders and features into text and back, sorts a review into a
 * grade, and works out which value the current choice is about. The text parsers search the lists
 * of enumerators and compare against the text writers, so both directions rest on one set of
 * strings. The axis picked from measure, feature and order decides what a photo's badge shows.
 * Default ranges and badges are read from a feature snapshot handed in by the caller, and the
 * methods here leave the choice itself unchanged.
 */
#include "model/FilterChoice.h"

#include "model/Review.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvellane {

const std::array<FilterChoice::Grade, 8>& FilterChoice::allGrades()
{
    static const std::array<Grade, 8> grades{Grade::deleted, Grade::unrated, Grade::zero, Grade::one,
                                             Grade::two,     Grade::three,   Grade::four, Grade::five};
    return grades;
}

// The parser for orders walks this list, so an order left out of it would be written as text but
// never read back.
const std::array<FilterChoice::Order, 8>& FilterChoice::allOrders()
{
    static const std::array<Order, 8> orders{Order::library, Order::day,  Order::blurry, Order::dark,
                                             Order::eyes,    Order::best, Order::worst,  Order::measure};
    return orders;
}

const std::array<FilterChoice::Feature, 5>& FilterChoice::allFeatures()
{
    static const std::array<Feature, 5> features{Feature::any, Feature::blurry, Feature::dark, Feature::eyes,
                                                 Feature::screenshots};
    return features;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new one without a text. The return after it serves only values outside the enumeration.
QString FilterChoice::rawValue(Order order)
{
    switch (order) {
    case Order::library:
        return QStringLiteral("library");
    case Order::day:
        return QStringLiteral("day");
    case Order::blurry:
        return QStringLiteral("blurry");
    case Order::dark:
        return QStringLiteral("dark");
    case Order::eyes:
        return QStringLiteral("eyes");
    case Order::best:
        return QStringLiteral("best");
    case Order::worst:
        return QStringLiteral("worst");
    case Order::measure:
        return QStringLiteral("measure");
    }
    return QStringLiteral("library");
}

QString FilterChoice::rawValue(Feature feature)
{
    switch (feature) {
    case Feature::any:
        return QStringLiteral("any");
    case Feature::blurry:
        return QStringLiteral("blurry");
    case Feature::dark:
        return QStringLiteral("dark");
    case Feature::eyes:
        return QStringLiteral("eyes");
    case Feature::screenshots:
        return QStringLiteral("screenshots");
    }
    return QStringLiteral("any");
}

// Matching is exact and case-sensitive: "day" gives an order, "Day" gives nothing. The caller
// decides what to fall back to.
std::optional<FilterChoice::Order> FilterChoice::orderFromRaw(const QString& raw)
{
    for (const Order order : allOrders()) {
        if (rawValue(order) == raw)
            return order;
    }
    return std::nullopt;
}

std::optional<FilterChoice::Feature> FilterChoice::featureFromRaw(const QString& raw)
{
    for (const Feature feature : allFeatures()) {
        if (rawValue(feature) == raw)
            return feature;
    }
    return std::nullopt;
}

std::optional<FilterChoice::Grade> FilterChoice::gradeFromRaw(qint64 raw)
{
    // Checked while still 64 bits wide, so a huge number cannot be narrowed by the cast into a
    // value that looks like a grade.
    if (raw < -2 || raw > 5)
        return std::nullopt;
    return Grade(int(raw));
}

bool FilterChoice::isContinuous(Feature feature)
{
    return feature == Feature::blurry || feature == Feature::dark;
}

// Both ends may be equal, which selects a single value. NaN and infinite bounds are refused.
bool FilterChoice::isValidRange(const Range& range)
{
    return std::isfinite(range.lower) && std::isfinite(range.upper) && range.lower <= range.upper;
}

FilterChoice::Grade FilterChoice::gradeOf(const Review* review)
{
    if (!review)
        return Grade::unrated;
    // The deletion mark is tested before the rating, so a photo with five stars that is also
    // marked counts as deleted.
    if (review->markedForDeletion())
        return Grade::deleted;
    // A rated review stays rated even when its stars fall outside the known grades: 7 stars become
    // zero, not unrated.
    if (review->isRated())
        return gradeFromRaw(review->stars()).value_or(Grade::zero);
    return Grade::unrated;
}

// NaN stands for "no weight", so callers must test with isnan, as NaN compares unequal even to
// itself.
double FilterChoice::weightOf(const Review* review)
{
    return review && review->isRated() && !std::isnan(review->weight()) ? review->weight()
                                                                        : std::numeric_limits<double>::quiet_NaN();
}

bool FilterChoice::isActive() const
{
    // Year limits count only when they narrow the open span. A range kept for a measure does not
    // count unless a measure is chosen.
    return fromYear > openFromYear || toYear < openToYear || !grades.empty() || !query.isEmpty()
        || feature != Feature::any || order != Order::library || measure.has_value();
}

const Measure* FilterChoice::activeMeasure() const
{
    return measure ? Measure::byCode(*measure) : nullptr;
}

// A measure outranks the feature, and the feature outranks the order: feature dark with order
// blurry gives the dark axis. Orders that name no single value, such as day or best, give none.
FilterChoice::Axis FilterChoice::axis() const
{
    if (measure)
        return Axis::measure;
    switch (feature) {
    case Feature::blurry:
        return Axis::blurry;
    case Feature::dark:
        return Axis::dark;
    case Feature::eyes:
        return Axis::eyes;
    case Feature::screenshots:
        return Axis::screenshots;
    case Feature::any:
        break;
    }
    switch (order) {
    case Order::blurry:
        return Axis::blurry;
    case Order::dark:
        return Axis::dark;
    case Order::eyes:
        return Axis::eyes;
    default:
        return Axis::none;
    }
}

FilterChoice::Range FilterChoice::range(const Measure& measure, const FeatureIndex::Snapshot& features) const
{
    // A range already set for this measure is returned as it is, without being clamped to the
    // current statistics.
    if (const auto it = measureRanges.find(measure.code); it != measureRanges.end())
        return it->second;
    const auto stat = features.stats.find(measure.code);
    if (stat == features.stats.end())
        return {};
    double lo = stat->second.min;
    double hi = stat->second.max;
    // The index never yields a stat like this; still, clamping below must see lo <= hi.
    if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
        Log::info(LogCategory::filters,
                  QStringLiteral("measure %1 has no usable value span; using 0...0").arg(measure.code));
        return {};
    }
    double t = stat->second.defaultThreshold;
    // NaN would pass through the min and max below unchanged, so it is replaced first by the worst
    // end of the span.
    if (std::isnan(t))
        t = measure.higherIsBetter ? lo : hi;
    t = std::min(std::max(t, lo), hi);
    // The range covers the worst side. With values from 0 to 1, a cut of 0.2 gives 0 to 0.2 when
    // higher is better; a cut of 0.8 gives 0.8 to 1 when lower is better.
    return measure.higherIsBetter ? Range{lo, t} : Range{t, hi};
}

std::optional<QString> FilterChoice::badge(const QString& assetID, const FeatureIndex::Snapshot& features,
                                           const FeatureIndex::Slots& measureSlots) const
{
    const FeatureIndex::Row* row = features.row(assetID);
    if (!row)
        return std::nullopt;
    // Formatted without the locale: badges always read with a full stop.
    const auto twoPlaces = [](double value) { return QString::number(value, 'f', 2); };
    switch (axis()) {
    case Axis::none:
        return std::nullopt;
    case Axis::blurry:
        // Zero counts as not measured and gets no badge, while a small positive value such as
        // 0.004 still shows as "0.00".
        return row->sharpness > 0 ? std::optional(twoPlaces(row->sharpness)) : std::nullopt;
    case Axis::dark:
        return row->exposure > 0 ? std::optional(twoPlaces(row->exposure)) : std::nullopt;
    case Axis::eyes:
        if (row->eyesClosed <= 0)
            return std::nullopt;
        // The total is never below the closed count: 3 closed with 2 faces recorded reads "3 of
        // 3".
        return QString::number(row->eyesClosed) + QStringLiteral(" of ")
            + QString::number(std::max(row->faces, row->eyesClosed));
    case Axis::screenshots:
        return row->isScreenshot ? std::optional(QStringLiteral("screenshot")) : std::nullopt;
    case Axis::measure: {
        const Measure* active = activeMeasure();
        if (!active || active->kind != Measure::Kind::continuous)
            return std::nullopt;
        const int slot = measureSlots.value(active->code, -1);
        // A code without a slot, a row without measures and a non-finite value all end as no
        // badge.
        const std::optional<float> value = slot >= 0 ? row->value(slot) : std::nullopt;
        return value ? std::optional(twoPlaces(double(*value))) : std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace corvellane
