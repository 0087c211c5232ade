#include "platform/system/ClockTimer.h"

#include "support/TestClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

TEST(ClockTimer, FiresOnceAfterTheLastStartAndNotAfterAStop)
{
    test::TestClock clock;
    ClockTimer timer(250);
    QSignalSpy fired(&timer, &ClockTimer::timeout);

    // A burst of starts: one wake-up pending, one timeout, 0.25 s after the last.
    for (int i = 0; i < 5; ++i) {
        timer.start();
        clock.advance(0.125);
    }
    EXPECT_EQ(clock.pendingWakes(), 1);
    clock.advance(0.0625);
    EXPECT_EQ(fired.count(), 0);
    EXPECT_TRUE(timer.isActive());
    clock.advance(0.0625);
    EXPECT_EQ(fired.count(), 1);
    EXPECT_FALSE(timer.isActive());
    clock.advance(5);
    EXPECT_EQ(fired.count(), 1);

    timer.start();
    timer.stop();
    clock.advance(1);
    EXPECT_EQ(fired.count(), 1);

    // A shorter interval is not held up by the wake-up set for the longer one.
    timer.start();
    timer.setInterval(125);
    timer.start();
    clock.advance(0.125);
    EXPECT_EQ(fired.count(), 2);
    clock.advance(1);
    EXPECT_EQ(fired.count(), 2);
}

TEST(ClockTimer, AWakeUpAfterTheTimerIsGoneDoesNothing)
{
    test::TestClock clock;
    {
        ClockTimer timer(100);
        timer.start();
    }
    clock.advance(1); // must not touch the destroyed timer
    EXPECT_EQ(clock.pendingWakes(), 0);
}

} // namespace
} // namespace corvellane
