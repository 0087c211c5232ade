#include "platform/system/PendingTask.h"

#include "support/TestClock.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

QCoro::Task<> napThenCount(Cancellation cancellation, int* finished, int* ran)
{
    auto nap = Clock::sleep(5, cancellation);
    co_await nap;
    ++*finished;
    if (!cancellation.isCancelled())
        ++*ran;
}

TEST(PendingTaskTest, ReplacingCancelsTheOldWorkAndDestroyingReleasesWithoutCancelling)
{
    test::TestClock clock;
    int finished = 0, ran = 0;
    {
        PendingTask pending;
        pending.replace([&](Cancellation c) { return napThenCount(c, &finished, &ran); });
        clock.advance(2);
        pending.replace([&](Cancellation c) { return napThenCount(c, &finished, &ran); });
        clock.settle();
        EXPECT_EQ(finished, 1); // the first ends at its cut-short sleep
        EXPECT_EQ(ran, 0);
        EXPECT_TRUE(pending.isPending());
    }
    clock.advance(5);
    EXPECT_EQ(ran, 1); // the holder went away, its work did not
}

} // namespace
} // namespace corvellane
