/*
 * Checks how a Filters model reads, writes and applies the filter choices of a photo library.
 * Values go in through the stored settings or the setters, and come out through the getters, the
 * raw settings, base(), apply(), badge() and range(). Most list tests hand over photos with
 * setAll(), fill the fixture's reviews and index rows, change one choice at a time and compare the
 * photo numbers that remain, in order. The stored year pair is shared by the models of one run, so
 * a test that wants it read again must call FilterSettings::forgetStoredYears() before building
 * the next model.
 */
#include "model/Filters.h"

#include "FiltersTestSupport.h"

#include "model/Review.h"
#include "platform/system/LogCapture.h"
#include "platform/system/Settings.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace corvellane {
namespace {

using Grade = Filters::Grade;
using Order = Filters::Order;
using Feature = Filters::Feature;

constexpr quint8 sharpCode = 1; // continuous, higher is better
constexpr quint8 lowLight = 23; // continuous, lower is better
constexpr quint8 flagCode = 40; // flag
constexpr float floatNaN = std::numeric_limits<float>::quiet_NaN();

using test::FiltersFixture;
using test::idOf;

// Midnight of 1 January in the local time zone, in seconds since the epoch. startOfDay() without a
// zone uses local time, so the year tests expect the filter to cut at local years and not at UTC
// ones.
double yearStart(int year)
{
    return double(QDate(year, 1, 1).startOfDay().toMSecsSinceEpoch()) / 1000.0;
}

// Adds builders for photos and statistics to the fixture, which supplies the settings, reviews,
// index and measureSlots used below. Expected lists can then be written as plain photo numbers.
class FiltersTest : public FiltersFixture
{
protected:
    FiltersTest()
        : FiltersFixture("test-filters-")
    {
    }

    // Sets just the identifier and the date. A nullopt date makes an undated photo, which the year
    // bounds and the day order treat as a case of its own.
    static Asset photo(int n, std::optional<double> date)
    {
        Asset asset;
        asset.localIdentifier = idOf(n);
        asset.creationDate = date;
        return asset;
    }

    // The bounds are floats but the cut is a double, so the literal matters: 0.3f widened to
    // double is slightly above 0.3. Cases that need the cut to equal a stored value must pass
    // double(0.3f).
    static FeatureIndex::Stat stat(float min, float max, double cut)
    {
        FeatureIndex::Stat s;
        s.count = 3;
        s.min = min;
        s.max = max;
        s.defaultThreshold = cut;
        return s;
    }

    // Photos 1...n, one a day from 2020-01-01, oldest first.
    static SharedAssetList library(int n)
    {
        // Dates rise with the photo number, so the library order is 1 to n and the day order,
        // newest first, is exactly the reverse.
        auto list = std::make_shared<AssetList>();
        for (int i = 1; i <= n; ++i)
            list->push_back(photo(i, yearStart(2020) + 86400.0 * i));
        return list;
    }

    // Turns a result back into the numbers given to idOf(), keeping its order. The number is read
    // from the 12 characters at position 24 of the identifier; toInt() yields 0 for text that is
    // no number, so a malformed identifier would show up as a 0 in the list.
    static std::vector<int> numbers(const Filters::Photos& photos)
    {
        std::vector<int> out;
        for (qsizetype i = 0; i < photos.size(); ++i)
            out.push_back(photos[i].localIdentifier.mid(24, 12).toInt());
        return out;
    }

    // Runs the filter against the fixture's current reviews, index and slots. A test can change
    // any of them between two calls and see what the same model makes of it.
    std::vector<int> visible(Filters& filters) { return numbers(filters.apply(reviews, index, measureSlots)); }
};

TEST_F(FiltersTest, StoredValuesAreReadWithFallbacks)
{
    // One stored value under one key, and the check to run on a model that was built with nothing
    // else stored.
    struct Case
    {
        const char* name;
        QString key;
        QVariant stored;
        std::function<void(const Filters&)> check;
    };
    // Bad input is handled at two levels. An element of the wrong type voids the whole value,
    // while a well-formed element that is out of range loses only itself. The large codes guard
    // against narrowing to eight bits: 300 would become 44, 256 would become 0, and 4294967303,
    // which is 2 to the 32nd plus 7, would become 7.
    const std::vector<Case> cases = {
        {"grades keep -2...5 only", "library.grades", "[5,9,-2]",
         [](const Filters& f) {
             // 9 lies outside -2...5 and is dropped, while 5 and -2 stay. An empty set, as in the
             // next rows, means that no grade is filtered out.
             EXPECT_EQ(f.grades(), (Filters::Grades{Grade::deleted, Grade::five}));
         }},
        {"grades with a text are all", "library.grades", "[5,\"x\"]",
         [](const Filters& f) { EXPECT_TRUE(f.grades().empty()); }},
        {"grades with a fraction are all", "library.grades", "[1,2.5]",
         [](const Filters& f) { EXPECT_TRUE(f.grades().empty()); }},
        {"grades not a list", "library.grades", "{\"a\":1}", [](const Filters& f) { EXPECT_TRUE(f.grades().empty()); }},
        {"feature", "library.feature", "dark", [](const Filters& f) { EXPECT_EQ(f.feature(), Feature::dark); }},
        {"unknown feature", "library.feature", "Dark", [](const Filters& f) { EXPECT_EQ(f.feature(), Feature::any); }},
        {"measure", "library.measure", 12, [](const Filters& f) { EXPECT_EQ(f.measure(), quint8(12)); }},
        {"measure -1 is none", "library.measure", -1, [](const Filters& f) { EXPECT_FALSE(f.measure()); }},
        {"measure above 255 is none, not 44", "library.measure", 300,
         [](const Filters& f) { EXPECT_FALSE(f.measure()); }},
        {"measure as text", "library.measure", "twelve", [](const Filters& f) { EXPECT_FALSE(f.measure()); }},
        {"measure 256 is none, not 0", "library.measure", 256, [](const Filters& f) { EXPECT_FALSE(f.measure()); }},
        {"measure past the int range is none, not 7", "library.measure", "4294967303",
         [](const Filters& f) { EXPECT_FALSE(f.measure()); }},
        {"a range code past 255 is skipped, not 7", "library.measureRanges", R"({"263":[0,1]})",
         [](const Filters& f) { EXPECT_TRUE(f.measureRanges().empty()); }},
        {"bad range entries are skipped one by one", "library.measureRanges",
         R"({"7":[0.2,0.5],"x":[0,1],"8":[0.9,0.1],"9":[1,2,3],"300":[0,1],"":[0,1]})",
         [](const Filters& f) {
             // Only code 7 survives: "x" and the empty key are no codes, 8 has its lower bound
             // above its upper one, 9 has three numbers and 300 does not fit a code.
             EXPECT_EQ(f.measureRanges(), (Filters::MeasureRanges{{7, {0.2, 0.5}}}));
         }},
        {"a value that is no list of numbers empties the map", "library.measureRanges", R"({"7":[0.2,0.5],"8":"wide"})",
         [](const Filters& f) { EXPECT_TRUE(f.measureRanges().empty()); }},
        {"a null bound empties the map", "library.measureRanges", R"({"7":[0.2,0.5],"8":[null,1]})",
         [](const Filters& f) { EXPECT_TRUE(f.measureRanges().empty()); }},
        {"the plain spelling of a code wins", "library.measureRanges", R"({"07":[0,1],"7":[0.2,0.5]})",
         [](const Filters& f) {
             // "07" and "7" both read as code 7, so one range has to give way; the result must be
             // 0.2 to 0.5 and not 0 to 1.
             EXPECT_EQ(f.measureRanges(), (Filters::MeasureRanges{{7, {0.2, 0.5}}}));
         }},
        {"order", "library.order", "best", [](const Filters& f) { EXPECT_EQ(f.order(), Order::best); }},
        {"unknown order", "library.order", "newest", [](const Filters& f) { EXPECT_EQ(f.order(), Order::library); }},
        {"threshold", "library.threshold", 0.25, [](const Filters& f) { EXPECT_EQ(f.threshold(), 0.25); }},
        {"threshold as text", "library.threshold", "sharp", [](const Filters& f) { EXPECT_EQ(f.threshold(), 0.7); }},
        {"grades all out of range are all", "library.grades", "[9,-7]",
         [](const Filters& f) { EXPECT_TRUE(f.grades().empty()); }},
        {"a from year above 9999 is the first year", "library.fromYear", 12000,
         [](const Filters& f) { EXPECT_EQ(std::pair(f.fromYear(), f.toYear()), std::pair(0, 9999)); }},
        {"a from year below 0 is the first year", "library.fromYear", -3,
         [](const Filters& f) { EXPECT_EQ(std::pair(f.fromYear(), f.toYear()), std::pair(0, 9999)); }},
        {"a to year of 0 is the last year", "library.toYear", 0,
         [](const Filters& f) { EXPECT_EQ(std::pair(f.fromYear(), f.toYear()), std::pair(0, 9999)); }},
        {"a to year above 9999 is the last year", "library.toYear", 10000,
         [](const Filters& f) { EXPECT_EQ(std::pair(f.fromYear(), f.toYear()), std::pair(0, 9999)); }},
        {"years in the wrong order", "library.fromYear", 2030,
         [](const Filters& f) { EXPECT_EQ(std::pair(f.fromYear(), f.toYear()), std::pair(2030, 9999)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty settings. A key left by an earlier row could otherwise
        // satisfy or break the check of this one.
        for (const QString& key : settings.allKeys())
            settings.remove(key);
        // Without this the year rows would get the pair that an earlier row's model had read, and
        // a stored 2030 would go unnoticed. It has to come before the model is built, as the
        // constructor's reading is what is tested.
        FilterSettings::forgetStoredYears();
        // Stores the variant as it is, so that wrong types and malformed lists reach the reader.
        settings.setRawValue(c.key, c.stored);
        const Filters filters(settings);
        c.check(filters);
    }

    // Both years are valid by themselves but crossed. Reading swaps them to 2010...2020 instead of
    // falling back to 0...9999.
    settings.setInt("library.fromYear", 2020);
    settings.setInt("library.toYear", 2010);
    FilterSettings::forgetStoredYears();
    const Filters swapped(settings);
    EXPECT_EQ(std::pair(swapped.fromYear(), swapped.toYear()), std::pair(2010, 2020));
}

TEST_F(FiltersTest, WritesAreStoredAndReadBack)
{
    {
        // The block ends this model's life before the next one is built, so what the second model
        // knows can come only from the settings.
        Filters filters(settings);
        filters.setGrades({Grade::five, Grade::unrated});
        filters.setOrder(Order::worst);
        filters.setThreshold(0.35);
        filters.setMeasureRanges({{7, {0.2, 0.5}}, {23, {-1, 3}}});
        filters.setMeasure(12);
        filters.setFromYear(2011);
        filters.setToYear(2019);
        filters.setQuery("beach");
    }
    // The grades were given as five, unrated but are stored in ascending raw order, with unrated
    // as -1.
    EXPECT_EQ(settings.rawValue("library.grades").toString(), "[-1,5]");
    EXPECT_EQ(settings.intValue("library.measure"), 12);
    // The first model already read the years when none were stored. Without forgetting them the
    // second one would report 0...9999 and not 2011...2019.
    FilterSettings::forgetStoredYears();
    const Filters again(settings);
    EXPECT_EQ(again.grades(), (Filters::Grades{Grade::unrated, Grade::five}));
    EXPECT_EQ(again.order(), Order::worst);
    EXPECT_EQ(again.threshold(), 0.35);
    EXPECT_EQ(again.measureRanges(), (Filters::MeasureRanges{{7, {0.2, 0.5}}, {23, {-1, 3}}}));
    EXPECT_EQ(again.measure(), quint8(12));
    EXPECT_EQ(std::pair(again.fromYear(), again.toYear()), std::pair(2011, 2019));
    // The query is the one choice set above that is not carried over to a new model.
    EXPECT_TRUE(again.query().isEmpty());
}

TEST_F(FiltersTest, InvalidRangesAndThresholdsAreRefused)
{
    Filters filters(settings);
    const double nan = std::nan("");
    // Ranges are judged one by one: 7 is kept, 8 is refused for crossed bounds, 9 for a NaN bound
    // and 10 for an infinite one.
    filters.setMeasureRanges({{7, {0.2, 0.5}}, {8, {0.9, 0.1}}, {9, {nan, 1}}, {10, {0, HUGE_VAL}}});
    EXPECT_EQ(filters.measureRanges(), (Filters::MeasureRanges{{7, {0.2, 0.5}}}));
    filters.setThreshold(nan);
    filters.setThreshold(HUGE_VAL);
    // Both refused writes leave the previous threshold in place, which here is the default of 0.7.
    EXPECT_EQ(filters.threshold(), 0.7);
    FilterSettings::forgetStoredYears();
    EXPECT_EQ(Filters(settings).measureRanges(), (Filters::MeasureRanges{{7, {0.2, 0.5}}}));
}

TEST_F(FiltersTest, YearBoundsSwapWhenCrossed)
{
    Filters filters(settings);
    filters.setToYear(2010);
    // The upper bound is 2010 at this point, so a lower bound of 2020 crosses it. The two trade
    // places, giving 2010...2020, and both keys are rewritten, not just the one that was set.
    filters.setFromYear(2020);
    EXPECT_EQ(std::pair(filters.fromYear(), filters.toYear()), std::pair(2010, 2020));
    EXPECT_EQ(settings.intValue("library.fromYear"), 2010);
    EXPECT_EQ(settings.intValue("library.toYear"), 2020);
    // The same from the other side: 2000 falls below the lower bound of 2010, so it becomes the
    // lower bound and 2010 the upper one.
    filters.setToYear(2000);
    EXPECT_EQ(std::pair(filters.fromYear(), filters.toYear()), std::pair(2000, 2010));
    EXPECT_EQ(settings.intValue("library.fromYear"), 2000);
    EXPECT_EQ(settings.intValue("library.toYear"), 2010);

    // The pair is read once per run, at the first model: a later one ignores what was stored since.
    const Filters later(settings);
    // The first model found no stored years, so the pair kept for the run is 0...9999, although
    // the settings now hold 2000 and 2010.
    EXPECT_EQ(std::pair(later.fromYear(), later.toYear()), std::pair(0, 9999));
}

TEST_F(FiltersTest, ConditionAndMeasureExcludeEachOther)
{
    Filters filters(settings);
    filters.setFeature(Feature::blurry);
    // Choosing a measure puts the condition back to any, and choosing a condition drops the
    // measure. Both keys are written each time, with -1 standing for no measure, so a restart
    // cannot bring back both.
    filters.setMeasure(12);
    EXPECT_EQ(filters.feature(), Feature::any);
    EXPECT_EQ(settings.stringValue("library.feature"), "any");
    EXPECT_EQ(settings.intValue("library.measure"), 12);
    filters.setFeature(Feature::dark);
    EXPECT_FALSE(filters.measure());
    EXPECT_EQ(settings.intValue("library.measure"), -1);
    EXPECT_EQ(settings.stringValue("library.feature"), "dark");
}

TEST_F(FiltersTest, ClearKeepsThresholdAndRanges)
{
    Filters filters(settings);
    EXPECT_FALSE(filters.isActive());
    filters.setQuery("a");
    EXPECT_TRUE(filters.isActive()) << "a one-letter query counts";
    filters.setThreshold(0.4);
    filters.setMeasureRanges({{7, {0.2, 0.5}}});
    // The check needs a second model, because the first still has its query and is active for that
    // reason. The query is not stored, so the new model has only the threshold and the ranges to
    // go by.
    EXPECT_FALSE(Filters(settings).isActive()) << "threshold and ranges never make it active";
    filters.setGrades({Grade::two});
    filters.setMeasure(3);
    filters.setOrder(Order::day);
    filters.setFromYear(2001);
    filters.setToYear(2002);
    filters.clear();
    EXPECT_FALSE(filters.isActive());
    EXPECT_EQ(filters.threshold(), 0.4);
    EXPECT_EQ(filters.measureRanges(), (Filters::MeasureRanges{{7, {0.2, 0.5}}}));
    // The fallback of -5 would show if the key were absent, so a 0 proves that clear() wrote the
    // first year out.
    EXPECT_EQ(settings.intValue("library.fromYear", -5), 0);
    EXPECT_EQ(settings.intValue("library.toYear"), 9999);
    EXPECT_EQ(settings.rawValue("library.grades").toString(), "[]");
}

TEST_F(FiltersTest, RawValuesRoundTrip)
{
    // Walking the full lists means that an order or feature added to them is covered here without
    // a new line.
    for (const Order order : FilterChoice::allOrders())
        EXPECT_EQ(FilterChoice::orderFromRaw(FilterChoice::rawValue(order)), order);
    for (const Feature feature : FilterChoice::allFeatures())
        EXPECT_EQ(FilterChoice::isContinuous(feature), feature == Feature::blurry || feature == Feature::dark);
}

// The dates sit right at the edges: ten seconds into 2014, the first moment of 2015, no date, the
// last second of 2016 and the first moment of 2017.
TEST_F(FiltersTest, YearBoundsAndUndatedPhotos)
{
    auto list = std::make_shared<AssetList>();
    list->push_back(photo(1, yearStart(2014) + 10));
    list->push_back(photo(2, yearStart(2015)));
    list->push_back(photo(3, std::nullopt));
    list->push_back(photo(4, yearStart(2017) - 1));
    list->push_back(photo(5, yearStart(2017)));
    Filters filters(settings);
    filters.setAll(list);
    EXPECT_EQ(numbers(filters.base()), (std::vector<int>{1, 2, 3, 4, 5}));
    const qint64 stamp = filters.baseStamp();
    // A bound drops undated photos as well, as they cannot be placed in a year. With the open
    // range 0...9999 above, photo 3 was still there.
    filters.setFromYear(2015);
    EXPECT_EQ(numbers(filters.base()), (std::vector<int>{2, 4, 5}));
    // The upper year is included in full: photo 4, one second before 2017, stays, and photo 5,
    // exactly at the start of 2017, goes.
    filters.setToYear(2016);
    EXPECT_EQ(numbers(filters.base()), (std::vector<int>{2, 4}));
    EXPECT_EQ(filters.baseIDs(), (QStringList{idOf(2), idOf(4)}));
    // The stamp rose by one for each of the two year changes, so a caller can tell from it that
    // the base list is a different one.
    EXPECT_EQ(filters.baseStamp(), stamp + 2);
    filters.clear();
    // The order must be set after clear(), which would reset it to the library order.
    filters.setOrder(Order::day);
    EXPECT_EQ(visible(filters), (std::vector<int>{5, 4, 2, 1, 3})) << "undated goes last";
}

TEST_F(FiltersTest, GradesFilterOnEveryCall)
{
    Filters filters(settings);
    filters.setAll(library(6));
    review(1, 4.0, true); // rated 4 and marked
    review(2, 4.4);
    review(3, std::nullopt); // a record without a rating
    review(4, 0.0);
    review(5, 2.5); // rounds to 3
    struct Case
    {
        Filters::Grades grades;
        std::vector<int> expected;
    };
    // Photo 1 counts as deleted and not as four, since the mark outranks the rating. Ratings are
    // rounded to a grade, so 4.4 is four and 2.5 is three. A record without a rating and no record
    // at all, photos 3 and 6, are both unrated, which differs from a rating of 0.
    const Case cases[] = {
        {{}, {1, 2, 3, 4, 5, 6}},
        {{Grade::four}, {2}},
        {{Grade::deleted}, {1}},
        {{Grade::unrated}, {3, 6}},
        {{Grade::zero, Grade::three}, {4, 5}},
        {{Grade::five}, {}},
    };
    for (const Case& c : cases) {
        filters.setGrades(c.grades);
        EXPECT_EQ(visible(filters), c.expected);
    }
}

TEST_F(FiltersTest, ConditionsNarrowTheList)
{
    Filters filters(settings);
    filters.setAll(library(5));
    row(1).sharpness = 0.3;
    row(1).exposure = 0.9;
    row(2).sharpness = 0; // no value: not blurry
    row(2).eyesClosed = 1;
    row(3).sharpness = 0.69;
    row(3).exposure = 0.1;
    row(3).isScreenshot = true;
    row(4).sharpness = 0.7; // at the threshold: not below it
    struct Case
    {
        Feature feature;
        std::vector<int> expected;
    };
    // Blurry needs a sharpness above 0 and below the threshold of 0.7: 0.3 and 0.69 pass, 0 counts
    // as missing, and 0.7 itself is not below. Photo 5 got no row here and appears only under any.
    const Case cases[] = {
        {Feature::any, {1, 2, 3, 4, 5}}, {Feature::blurry, {1, 3}}, {Feature::dark, {3}}, {Feature::eyes, {2}},
        {Feature::screenshots, {3}},
    };
    for (const Case& c : cases) {
        filters.setFeature(c.feature);
        EXPECT_EQ(visible(filters), c.expected) << FilterChoice::rawValue(c.feature).toStdString();
    }
    filters.setFeature(Feature::blurry);
    // Now 0.69 is above the threshold and only 0.3 is left. The model must not reuse the list it
    // made for 0.7.
    filters.setThreshold(0.5);
    EXPECT_EQ(visible(filters), (std::vector<int>{1})) << "a new threshold takes effect";
}

TEST_F(FiltersTest, OrdersAreStableAndPutMissingValuesLast)
{
    Filters filters(settings);
    filters.setAll(library(6));
    // Photo 6 has no row; photo 5 has a row without values.
    row(1).sharpness = 0.5, row(1).exposure = 0.2, row(1).eyesClosed = 1;
    row(2).sharpness = 0.2, row(2).exposure = 0.2, row(2).eyesClosed = 2;
    // NaN and the -1 on the next line are two forms of a missing value. Both must sort behind real
    // values; compared as plain numbers, -1 would come first and NaN would break the ordering a
    // sort relies on.
    row(3).sharpness = 0.5, row(3).exposure = std::nan(""), row(3).eyesClosed = 1;
    row(4).sharpness = -1, row(4).exposure = 0.9;
    row(5);
    row(1).values[size_t(Measure::slotOf(sharpCode))] = 0.4f;
    row(2).values[size_t(Measure::slotOf(sharpCode))] = 0.8f;
    row(4).values[size_t(Measure::slotOf(sharpCode))] = 0.4f;
    row(1).values[size_t(Measure::slotOf(lowLight))] = 0.1f;
    row(3).values[size_t(Measure::slotOf(lowLight))] = 0.9f;
    review(1, 3.0);
    review(2, 4.5);
    review(3, 3.0);
    review(4, std::nullopt);
    review(5, 0.0);
    struct Case
    {
        Order order;
        std::optional<quint8> measure;
        std::vector<int> expected;
    };
    // Ties keep the library order, as with photos 1 and 3 at sharpness 0.5. Best and worst are not
    // mirror images: unrated photos 4 and 6 end both lists, while photo 5 with a rating of 0 is a
    // real value and leads worst. Ordering by measure without one chosen, or with code 99, which
    // has no slot, leaves the list as it is.
    const Case cases[] = {
        {Order::library, {}, {1, 2, 3, 4, 5, 6}}, {Order::day, {}, {6, 5, 4, 3, 2, 1}},
        {Order::blurry, {}, {2, 1, 3, 4, 5, 6}},  {Order::dark, {}, {1, 2, 4, 3, 5, 6}},
        {Order::eyes, {}, {2, 1, 3, 4, 5, 6}},    {Order::best, {}, {2, 1, 3, 5, 4, 6}},
        {Order::worst, {}, {5, 1, 3, 2, 4, 6}},   {Order::measure, {}, {1, 2, 3, 4, 5, 6}},
        {Order::measure, 99, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FilterChoice::rawValue(c.order).toStdString());
        filters.setMeasure(c.measure);
        filters.setOrder(c.order);
        EXPECT_EQ(visible(filters), c.expected);
    }
    // A measure filters as well as orders: only photos with a value in range stay.
    filters.setMeasureRanges({{sharpCode, {0, 1}}, {lowLight, {0, 1}}});
    // The order is still measure from the last case. Photos 1 and 4 tie at 0.4 and photo 2 follows
    // with 0.8; the photos without a value are gone although the range spans 0 to 1.
    filters.setMeasure(sharpCode);
    EXPECT_EQ(visible(filters), (std::vector<int>{1, 4, 2})) << "higher is better: ascending";
    // The worst photo comes first for either kind of measure, so here 0.9 precedes 0.1.
    filters.setMeasure(lowLight);
    EXPECT_EQ(visible(filters), (std::vector<int>{3, 1})) << "lower is better: descending";
}

TEST_F(FiltersTest, MeasureFilterUsesRangeOrFlag)
{
    Filters filters(settings);
    filters.setAll(library(4));
    const size_t sharp = size_t(Measure::slotOf(sharpCode)), flag = size_t(Measure::slotOf(flagCode));
    row(1).values[sharp] = 0.1f, row(1).values[flag] = 1;
    row(2).values[sharp] = 0.5f, row(2).values[flag] = 0.5f;
    row(3).values[sharp] = 0.3f;
    // The cut is the widened 0.3f, so photo 3 lies exactly on it and must be kept, as the bounds
    // are inclusive. A cut of plain 0.3 would be a hair lower and exclude it.
    index.stats[sharpCode] = stat(0.1f, 0.5f, double(0.3f)); // the index cuts at a stored value
    filters.setMeasure(sharpCode);
    EXPECT_EQ(visible(filters), (std::vector<int>{1, 3})) << "default: the worst tenth";
    filters.setMeasureRanges({{sharpCode, {0.3, 0.5}}, {flagCode, {0.9, 1}}});
    EXPECT_EQ(visible(filters), (std::vector<int>{2, 3})) << "a new range changes the key";
    // For a flag the value 1 passes and 0.5 does not, and photos without a value drop out. No
    // range is consulted, and a flag has no number to show as a badge.
    filters.setMeasure(flagCode);
    EXPECT_EQ(visible(filters), (std::vector<int>{1})) << "a flag ignores its range";
    EXPECT_FALSE(filters.badge(idOf(1), index, measureSlots));
    measureSlots.remove(flagCode);
    // The removed slot alone does not alter what the cached result is keyed on; the raised
    // revision does.
    ++index.revision; // slots never change in a live index; a reload stands for a new one
    EXPECT_EQ(visible(filters), (std::vector<int>{1, 2, 3, 4})) << "no slot: not narrowed";
}

TEST_F(FiltersTest, CachedOrderHoldsUntilTheKeyChanges)
{
    Filters filters(settings);
    filters.setAll(library(3));
    review(1, 1.0);
    review(2, 2.0);
    filters.setOrder(Order::best);
    filters.setGrades({Grade::one, Grade::five});
    EXPECT_EQ(visible(filters), (std::vector<int>{1}));
    // The rating changes inside an existing record, so no record is added. Grades are read anew on
    // each call: photo 2 now has 5 and passes, photo 1 has 0 and fits neither one nor five.
    reviews[idOf(1)]->setWeight(0.0);
    reviews[idOf(2)]->setWeight(5.0);
    EXPECT_EQ(visible(filters), (std::vector<int>{2})) << "grades see the new rating at once";
    filters.setGrades({});
    EXPECT_EQ(visible(filters), (std::vector<int>{2, 1, 3})) << "the order waits for the key";
    // Adding a record is part of the key, so the list is sorted again with the ratings of this
    // moment: 5 for photo 2, 3 for photo 3 and 0 for photo 1.
    review(3, 3.0);
    EXPECT_EQ(visible(filters), (std::vector<int>{2, 3, 1})) << "a new record re-sorts";
    reviews[idOf(3)]->setWeight(1.0);
    ++index.revision;
    EXPECT_EQ(visible(filters), (std::vector<int>{2, 3, 1}));
}

TEST_F(FiltersTest, BadgesFollowTheAxisWithoutLocale)
{
    // German writes a decimal comma, so a badge formatted through the default locale would read
    // 0,46 and fail the cases below.
    QLocale::setDefault(QLocale::German);
    Filters filters(settings);
    // More closed eyes than faces is deliberate: the badge raises the total to match and says "2
    // of 2", not "2 of 1".
    row(1).sharpness = 0.456, row(1).exposure = 1.5, row(1).faces = 1, row(1).eyesClosed = 2;
    row(1).isScreenshot = true;
    row(1).values[size_t(Measure::slotOf(sharpCode))] = 0.125f;
    row(2);
    struct Case
    {
        Feature feature;
        Order order;
        std::optional<quint8> measure;
        Filters::Axis axis;
        std::optional<QString> one;
    };
    // The axis is taken from the measure first, then from the condition, then from the order: dark
    // wins over the eyes order, and a measure wins over the blurry order. Code 99 still sets the
    // measure axis but has no slot to read, so there is no badge. 0.125 is exact in binary, so
    // "0.13" fixes that a half is rounded up.
    const Case cases[] = {
        {Feature::any, Order::library, {}, Filters::Axis::none, {}},
        {Feature::any, Order::best, {}, Filters::Axis::none, {}},
        {Feature::any, Order::blurry, {}, Filters::Axis::blurry, "0.46"},
        {Feature::dark, Order::eyes, {}, Filters::Axis::dark, "1.50"},
        {Feature::any, Order::eyes, {}, Filters::Axis::eyes, "2 of 2"},
        {Feature::screenshots, Order::library, {}, Filters::Axis::screenshots, "screenshot"},
        {Feature::any, Order::blurry, sharpCode, Filters::Axis::measure, "0.13"},
        {Feature::any, Order::library, 99, Filters::Axis::measure, {}},
    };
    for (const Case& c : cases) {
        filters.setFeature(c.feature);
        filters.setOrder(c.order);
        // The measure comes last because a condition set after it would drop it. Passing none
        // leaves the condition alone, which the dark row depends on.
        filters.setMeasure(c.measure);
        EXPECT_EQ(filters.axis(), c.axis);
        EXPECT_EQ(filters.badge(idOf(1), index, measureSlots), c.one);
        EXPECT_FALSE(filters.badge(idOf(2), index, measureSlots)) << "a row without values";
        EXPECT_FALSE(filters.badge(idOf(3), index, measureSlots)) << "no row";
    }
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // later. A failed EXPECT does not end the test and still gets here.
    QLocale::setDefault(QLocale::c());
}

TEST_F(FiltersTest, DefaultRangesAreAlwaysValid)
{
    const Measure& better = *Measure::byCode(sharpCode);
    const Measure& worse = *Measure::byCode(lowLight);
    const float nan = floatNaN;
    struct Case
    {
        const char* name;
        FeatureIndex::Stat stat;
        Filters::Range higher, lower;
    };
    // The default range covers the bad end: from min up to the cut where higher is better, from
    // the cut up to max where lower is better. The cut is first brought inside min...max, so 1.5
    // acts as 0.9. A NaN cut shrinks the range to the worst value alone, and unusable bounds give
    // 0...0. Expected bounds are written as 0.1f because the floats are widened, not rounded.
    const Case cases[] = {
        {"tenth cut inside", stat(0.1f, 0.9f, 0.3), {0.1f, 0.3}, {0.3, 0.9f}},
        {"cut above max", stat(0.1f, 0.9f, 1.5), {0.1f, 0.9f}, {0.9f, 0.9f}},
        {"cut below min", stat(0.1f, 0.9f, -1), {0.1f, 0.1f}, {0.1f, 0.9f}},
        {"min above max", stat(0.9f, 0.1f, 0.5), {0, 0}, {0, 0}},
        {"NaN min", stat(nan, 0.1f, 0.5), {0, 0}, {0, 0}},
        {"NaN cut", stat(0.1f, 0.9f, std::nan("")), {0.1f, 0.1f}, {0.9f, 0.9f}},
    };
    Filters filters(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both measures get the same statistics, so any difference between the two results comes
        // from their direction.
        index.stats[sharpCode] = c.stat;
        index.stats[lowLight] = c.stat;
        EXPECT_EQ(filters.range(better, index), c.higher);
        EXPECT_EQ(filters.range(worse, index), c.lower);
    }
    index.stats.clear();
    EXPECT_EQ(filters.range(better, index), (Filters::Range{0, 0}));
    filters.setMeasureRanges({{sharpCode, {0.2, 0.6}}});
    // A range that was set wins and needs no statistics, which were cleared just above.
    EXPECT_EQ(filters.range(better, index), (Filters::Range{0.2, 0.6}));
}

} // namespace
} // namespace corvellane
