/*
 * Checks the text, category and level of timing lines by capturing the log. Some entry points take
 * a ready value or text, while report works out the elapsed time from a start instant; lines from
 * note and report also say whether the main thread wrote them. The last test shows that all of
 * them fall silent when the timing category is off.
 */
#include "platform/system/Trace.h"
#include "platform/system/LogCapture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace corvellane;

TEST(Trace, WritesTimingLinesAtDefaultLevelInWholeMilliseconds)
{
    struct Case
    {
        std::function<void()> call;
        QString line;
    };
    // note takes seconds and stall takes milliseconds; both round to the nearest whole
    // millisecond. 12.3456 s is 12345.6 ms and is written as 12346, while 0.0004 s is 0.4 ms and
    // still gives a line, with 0.
    const Case cases[] = {
        {[] { Trace::note(QStringLiteral("sync.read"), 0.25); }, QStringLiteral("sync.read 250 ms main=true")},
        {[] { Trace::note(QStringLiteral("sync.merge"), 0.0004); }, QStringLiteral("sync.merge 0 ms main=true")},
        {[] { Trace::note(QStringLiteral("sync.write"), 12.3456); }, QStringLiteral("sync.write 12346 ms main=true")},
        {[] { Trace::stall(100.1); }, QStringLiteral("STALL 100 ms")},
        {[] { Trace::stall(212.4); }, QStringLiteral("STALL 212 ms")},
        {[] { Trace::stall(212.6); }, QStringLiteral("STALL 213 ms")},
        {[] { Trace::event(QStringLiteral("key j")); }, QStringLiteral("EVENT key j")},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so the one record must belong to this call.
        LogCapture log;
        c.call();
        const QList<LogRecord> records = log->records();
        ASSERT_EQ(records.size(), 1) << c.line.toStdString();
        EXPECT_EQ(records[0].category, "timing");
        EXPECT_EQ(records[0].level, LogLevel::Default);
        EXPECT_EQ(records[0].message, c.line);
    }
}

TEST(Trace, ReportMeasuresFromTheGivenInstantAndNamesTheCallingThread)
{
    LogCapture log;
    // An instant 40 ms in the past gives a known lower bound without sleeping.
    const auto since = std::chrono::steady_clock::now() - std::chrono::milliseconds(40);
    Trace::report("photos.fetch", since);
    std::thread worker([since] { Trace::report("photos.enumerate", since); });
    // The join makes sure the worker's line is in the log, after the main thread's, before the
    // lines are read by index.
    worker.join();

    const QStringList lines = log->lines(u"timing");
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression onMain(QStringLiteral("^photos\\.fetch (\\d+) ms main=true$"));
    const QRegularExpression onWorker(QStringLiteral("^photos\\.enumerate (\\d+) ms main=false$"));
    const QRegularExpressionMatch main = onMain.match(lines[0]);
    const QRegularExpressionMatch background = onWorker.match(lines[1]);
    ASSERT_TRUE(main.hasMatch()) << lines[0].toStdString();
    ASSERT_TRUE(background.hasMatch()) << lines[1].toStdString();
    EXPECT_GE(main.captured(1).toInt(), 40);
    // Loose enough for a slow machine, yet a value in microseconds, at least 40000, would fail.
    EXPECT_LT(main.captured(1).toInt(), 5000);
    // The worker measures from the same instant but later, so its time cannot be the smaller one.
    EXPECT_GE(background.captured(1).toInt(), main.captured(1).toInt());
}

TEST(Trace, WritesNothingWhenTimingIsDisabled)
{
    LogCapture log;
    log->setEnabled(QStringLiteral("timing"), false);
    Trace::report("photos.fetch", std::chrono::steady_clock::now());
    Trace::note(QStringLiteral("sync.read"), 0.25);
    Trace::event(QStringLiteral("key j"));
    Trace::stall(500);
    EXPECT_TRUE(log->records().isEmpty());
}
