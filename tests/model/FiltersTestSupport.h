#pragma once

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Measure.h"
#include "model/Review.h"
#include "platform/system/LogCapture.h"
#include "platform/system/Settings.h"

#include <QHash>

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <optional>

namespace corvellane::test {

// Photo n's key, and its identifier in the library.
inline QString keyOf(int n)
{
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
inline QString idOf(int n)
{
    return keyOf(n) + QStringLiteral("/L0/001");
}

// What the filters read besides the photos, built a photo at a time: the
// Reviews by identifier, the measures' snapshot and their slots. Each test has
// a settings suite of its own (named `suite` and the test) and reads the year
// pair afresh, as a new run would.
class FiltersFixture : public ::testing::Test
{
protected:
    explicit FiltersFixture(const char* suite)
        : application(QString::fromLatin1(suite)
                      + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        FilterSettings::forgetStoredYears();
        for (const Measure& m : Measure::all())
            measureSlots.insert(m.code, Measure::slotOf(m.code));
    }
    ~FiltersFixture() override { FilterSettings::forgetStoredYears(); }

    // Photo n's Review: rated `weight` when there is one, and marked or not.
    void review(int n, std::optional<double> weight, bool marked = false)
    {
        Review& r = reviewStore.emplace_back(idOf(n));
        if (weight) {
            r.setWeight(*weight);
            r.setIsRated(true);
        }
        r.setMarkedForDeletion(marked);
        reviews.insert(idOf(n), &r);
    }

    // Photo n's row of measures, every one unknown until the test sets it.
    FeatureIndex::Row& row(int n)
    {
        FeatureIndex::Row& r = index.rows[idOf(n)];
        if (r.values.empty())
            r.values.assign(Measure::all().size(), std::numeric_limits<float>::quiet_NaN());
        return r;
    }

    QString application;
    LogCapture log;
    Settings settings{application};
    std::deque<Review> reviewStore;
    QHash<QString, Review*> reviews;
    FeatureIndex::Snapshot index;
    FeatureIndex::Slots measureSlots;
};

} // namespace corvellane::test
