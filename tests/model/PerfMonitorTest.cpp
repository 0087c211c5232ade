/*
 * Checks the stall log, tick rate, memory figure and load counters of PerfMonitor, mostly on a
 * clock and memory query set by hand so that results are exact. The fixture keeps the monitor's
 * own timer off, and tickAt moves the clock before each tick. The last tests do without the
 * fixture: one queries the real process, one runs the real timer through the event loop, and one
 * simulates the tick schedule with no monitor at all.
 */
#include "model/PerfMonitor.h"
#include "platform/system/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace corvellane;

namespace {

constexpr quint64 mebibyte = 1024 * 1024;

// A monitor on a clock and a memory query the test sets by hand.
class PerfMonitorTest : public ::testing::Test
{
protected:
    void tickAt(double seconds)
    {
        now = seconds;
        monitor.tick();
    }

    LogCapture log;
    double now = 0;
    std::optional<quint64> resident = 64 * mebibyte;
    // Must stay below now and resident: members are built in declaration order, and the first gap
    // is measured from the monitor's construction, so the clock needs its value by then.
    PerfMonitor monitor{[this] { return now; }, [this] { return resident; }, false};
};

void processEventsFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST_F(PerfMonitorTest, LogsOnlyGapsLongerThanOneHundredMilliseconds)
{
    tickAt(0.1); // measured from construction
    EXPECT_DOUBLE_EQ(monitor.worstStallMS(), 100);
    EXPECT_TRUE(log->lines().isEmpty());

    // The gap is 0.2001 - 0.1 = 100.1 ms, just over the limit that exactly 100 ms did not pass.
    // The log line drops the fraction.
    tickAt(0.2001);
    EXPECT_NEAR(monitor.worstStallMS(), 100.1, 1e-6);
    EXPECT_EQ(log->lines(u"timing"), QStringList{QStringLiteral("STALL 100 ms")});
}

TEST_F(PerfMonitorTest, LongBlockIsOneStallThatStaysTheWorstAndDragsDownItsWindow)
{
    int tick = 0;
    for (; tick < 10; ++tick)
        tickAt(0.008 * (tick + 1));
    tickAt(2.08); // 2 s without ticks
    ++tick;
    EXPECT_EQ(log->lines(), QStringList{QStringLiteral("STALL 2000 ms")});
    EXPECT_NEAR(monitor.worstStallMS(), 2000, 1e-6);
    // Ten short ticks and the late one over the 2.08 s since construction: about 5.29 a second.
    EXPECT_NEAR(monitor.ticksPerSecond(), 11 / 2.08, 1e-9);

    QSignalSpy worstChanged(&monitor, &PerfMonitor::worstStallMSChanged);
    // 63 ticks of 8 ms span 0.504 s, enough to close a new half-second window, and 63 / 0.504 =
    // 125. The stall no longer weighs on the rate but stays the worst gap.
    for (int i = 1; i <= 63; ++i)
        tickAt(2.08 + 0.008 * i);
    EXPECT_NEAR(monitor.ticksPerSecond(), 125, 1e-6);
    EXPECT_NEAR(monitor.worstStallMS(), 2000, 1e-6);
    EXPECT_EQ(worstChanged.count(), 0);
    EXPECT_EQ(log->lines().size(), 1);
}

TEST_F(PerfMonitorTest, MemoryIsZeroWhileTheQueryFailsAndPublishedOnlyOnChange)
{
    QSignalSpy memoryChanged(&monitor, &PerfMonitor::memoryMBChanged);
    tickAt(0.1);
    EXPECT_EQ(monitor.memoryMB(), 0) << "published only when a window closes";

    tickAt(0.5);
    EXPECT_DOUBLE_EQ(monitor.memoryMB(), 64);
    tickAt(1.0);
    EXPECT_EQ(memoryChanged.count(), 1);

    resident = std::nullopt;
    tickAt(1.5);
    EXPECT_EQ(monitor.memoryMB(), 0);

    resident = 512 * mebibyte + mebibyte / 2;
    tickAt(2.0);
    EXPECT_DOUBLE_EQ(monitor.memoryMB(), 512.5);
    // 64, then 0, then 512.5; the unchanged reading at 1.0 s sends no signal.
    EXPECT_EQ(memoryChanged.count(), 3);
}

TEST_F(PerfMonitorTest, FinishingALoadNeverDrivesInFlightBelowZero)
{
    QSignalSpy inFlightChanged(&monitor, &PerfMonitor::inFlightChanged);
    monitor.didFinishLoad();
    EXPECT_EQ(monitor.inFlight(), 0);
    EXPECT_EQ(monitor.thumbsLoaded(), 1);
    EXPECT_EQ(inFlightChanged.count(), 0);

    monitor.didStartLoad();
    monitor.didStartLoad();
    monitor.didFinishLoad();
    EXPECT_EQ(monitor.inFlight(), 1);
    EXPECT_EQ(monitor.thumbsLoaded(), 2);
}

TEST(PerfMonitor, DefaultMemoryQueryReadsThisProcess)
{
    const std::optional<quint64> bytes = PerfMonitor::processResidentBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, mebibyte);
}

TEST(PerfMonitor, TimerTicksAt120HertzUntilTheMonitorIsDestroyed)
{
    LogCapture log;
    auto now = std::make_shared<double>(0);
    // Every reading is 0.2 s after the previous one, so every tick is a stall.
    auto monitor
        = std::make_unique<PerfMonitor>([now] { return *now += 0.2; }, [] { return std::optional<quint64>(); }, true);
    const auto* timer = monitor->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);

    QElapsedTimer waited;
    waited.start();
    while (log->lines().isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(log->lines().isEmpty());
    EXPECT_EQ(log->lines().constFirst(), QStringLiteral("STALL 200 ms"));

    // Destroyed before the log is cleared, so a line found afterwards can only come from a tick
    // that outlived the monitor. The 50 ms wait would hold about six.
    monitor.reset();
    log->clear();
    processEventsFor(50);
    EXPECT_TRUE(log->lines().isEmpty());
}

TEST(PerfMonitor, TickScheduleAveragesOneHundredTwentyAsecond)
{
    // A timer that fires exactly when asked, and one that is always 0.4 ms late: both
    // must give 120 ticks a second over a few seconds, which a fixed 8 ms interval
    // (125 a second) does not.
    for (const double lateness : {0.0, 0.0004}) {
        double now = 0;
        // Carried from call to call: nextTickDelayMS moves it forward through the reference, so
        // delays of 8 or 9 ms can average the 8.33 ms period.
        double due = now;
        int ticks = 0;
        while (now < 3.0) {
            now += PerfMonitor::nextTickDelayMS(now, due) / 1000.0 + lateness;
            ++ticks;
        }
        EXPECT_NEAR(ticks / now, 120, 1.0) << "lateness " << lateness;
    }

    // After a stall the schedule starts afresh rather than firing the missed ticks at once.
    double due = 0;
    EXPECT_EQ(PerfMonitor::nextTickDelayMS(2.0, due), 8);
    EXPECT_NEAR(due, 2.0 + 1.0 / 120, 1e-12);
}
