#include "model/FilterCount.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "platform/photos/PhotoChange.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"

#include <QTest>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using Grade = FilterChoice::Grade;

// Four undated photos and no store: every photo counts as unrated.
class FilterCountTest : public ::testing::Test
{
protected:
    FilterCountTest()
    {
        FilterSettings::forgetStoredYears();
        auto assets = std::make_shared<AssetList>();
        for (int i = 0; i < 4; ++i) {
            Asset asset;
            asset.localIdentifier
                = QStringLiteral("%1-0000-4000-8000-000000000000/L0/001").arg(i, 8, 10, QLatin1Char('0'));
            assets->push_back(asset);
        }
        filters.setAll(assets);
    }
    ~FilterCountTest() override { FilterSettings::forgetStoredYears(); }

    // Lets a started count finish on its worker and land.
    void land()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !count.isCounting(); }));
    }

    test::TestClock clock;
    Settings settings{QStringLiteral("FilterCountTest")
                      + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    Filters filters{settings};
    FeatureIndex features;
    FilterCount count{filters, features, nullptr};
};

TEST_F(FilterCountTest, CountsOnceTheChangesPauseAndOnlyWhileRunning)
{
    // Not running: changes start nothing.
    filters.setGrades({Grade::four});
    clock.advance(1);
    EXPECT_EQ(count.countsStarted(), 0);
    EXPECT_FALSE(count.isCounting());

    count.setRunning(true);
    // Changes closer together than the pause push the count on.
    for (const auto& grades : {FilterChoice::Grades{}, FilterChoice::Grades{Grade::unrated}, FilterChoice::Grades{}}) {
        clock.advance(FilterCount::pauseMs / 2000.0);
        filters.setGrades(grades);
    }
    EXPECT_EQ(count.countsStarted(), 0);
    clock.advance(FilterCount::pauseMs / 1000.0);
    EXPECT_EQ(count.countsStarted(), 1);
    land();
    EXPECT_EQ(count.tally().total, 4);
    EXPECT_EQ(count.tally().gradeCount(Grade::unrated), 4);

    // Hidden while a count waits: it never starts, and showing counts afresh.
    filters.setGrades({Grade::five});
    count.setRunning(false);
    clock.advance(1);
    EXPECT_EQ(count.countsStarted(), 1);
    count.setRunning(true);
    clock.advance(FilterCount::pauseMs / 1000.0);
    land();
    EXPECT_EQ(count.countsStarted(), 2);
    EXPECT_EQ(count.tally().total, 0);
}

} // namespace
} // namespace corvellane
