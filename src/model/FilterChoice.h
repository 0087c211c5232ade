#pragma once

#include "model/FeatureIndex.h"
#include "model/Measure.h"

#include <QMetaType>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <set>

namespace corvellane {

class Review;

// What the user chose in the filter sidebar, as a plain value: the grades,
// the condition or measure with its ranges, the order, the years and the
// query. It knows its own rules (what counts as active, which axis a tile's
// badge shows, the range that filters by a measure) but nothing of the
// library, the settings or the screen, so a widget can hold one freely.
class FilterChoice
{
    Q_GADGET
public:
    enum class Grade { deleted = -2, unrated = -1, zero = 0, one = 1, two = 2, three = 3, four = 4, five = 5 };
    Q_ENUM(Grade)
    enum class Order { library, day, blurry, dark, eyes, best, worst, measure };
    Q_ENUM(Order)
    enum class Feature { any, blurry, dark, eyes, screenshots };
    Q_ENUM(Feature)
    enum class Axis { none, blurry, dark, eyes, screenshots, measure };
    Q_ENUM(Axis)

    // A closed range; valid ones have lower <= upper, both finite.
    struct Range
    {
        double lower = 0;
        double upper = 0;
        bool operator==(const Range&) const = default;
    };

    using Grades = std::set<Grade>;
    using MeasureRanges = std::map<quint8, Range>;

    static constexpr double defaultThreshold = 0.7;
    static constexpr int openFromYear = 0;
    static constexpr int openToYear = 9999;

    Grades grades;
    Feature feature = Feature::any;
    std::optional<quint8> measure;
    MeasureRanges measureRanges;
    Order order = Order::library;
    double threshold = defaultThreshold;
    int fromYear = openFromYear;
    int toYear = openToYear;
    QString query;

    bool operator==(const FilterChoice&) const = default;

    static const std::array<Grade, 8>& allGrades();
    static const std::array<Order, 8>& allOrders();
    static const std::array<Feature, 5>& allFeatures();
    static QString rawValue(Order order);
    static QString rawValue(Feature feature);
    static std::optional<Order> orderFromRaw(const QString& raw);
    static std::optional<Feature> featureFromRaw(const QString& raw);
    static std::optional<Grade> gradeFromRaw(qint64 raw);
    static bool isContinuous(Feature feature);
    static bool isValidRange(const Range& range);
    // Deleted when marked (whatever the rating), else the stars when rated, else unrated.
    static Grade gradeOf(const Review* review);
    // The weight that orders a photo: NaN unless rated with a number.
    static double weightOf(const Review* review);

    // The measure code, or -1 for none.
    int measureCode() const { return measure ? int(*measure) : -1; }
    // Anything chosen that narrows or reorders the library (the threshold and
    // the measure ranges alone do not).
    bool isActive() const;
    // The catalogue entry of the chosen measure, or null.
    const Measure* activeMeasure() const;
    Axis axis() const;

    // The range that filters by `measure`: the user's, else the worst tenth by default.
    Range range(const Measure& measure, const FeatureIndex::Snapshot& features) const;

    // The text on a photo's tile, or none.
    std::optional<QString> badge(const QString& assetID, const FeatureIndex::Snapshot& features,
                                 const FeatureIndex::Slots& measureSlots) const;
};

} // namespace corvellane
