#include "platform/system/Log.h"
#include "platform/system/LogCapture.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace corvellane;

TEST(Log, SetSinkReturnsThePreviousSinkSoItCanBeRestored)
{
    auto outer = std::make_shared<CapturingLogSink>();
    auto inner = std::make_shared<CapturingLogSink>();
    const std::shared_ptr<LogSink> original = Log::setSink(outer);
    ASSERT_NE(original, nullptr);

    Log::info("store", QStringLiteral("opened"));
    EXPECT_EQ(Log::setSink(inner), outer);
    Log::error("store", QStringLiteral("locked"));
    EXPECT_EQ(Log::setSink(outer), inner);
    Log::info("import", QStringLiteral("scanned"));
    EXPECT_EQ(Log::setSink(original), outer);

    EXPECT_EQ(outer->lines(), (QStringList{QStringLiteral("opened"), QStringLiteral("scanned")}));
    EXPECT_EQ(outer->lines(u"import"), QStringList{QStringLiteral("scanned")});
    const QList<LogRecord> records = inner->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].category, "store");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_TRUE(records[0].mainThread);
}

TEST(Log, DisabledCategoryIsDroppedAndOthersPass)
{
    LogCapture log;
    log->setEnabled(QStringLiteral("photos"), false);
    EXPECT_FALSE(Log::isEnabled("photos", LogLevel::Error));
    EXPECT_TRUE(Log::isEnabled("sync", LogLevel::Debug));
    Log::error("photos", QStringLiteral("dropped"));
    Log::info("sync", QStringLiteral("kept"));
    EXPECT_EQ(log->lines(), QStringList{QStringLiteral("kept")});

    log->setEnabled(QStringLiteral("photos"), true);
    Log::info("photos", QStringLiteral("back"));
    EXPECT_EQ(log->lines(u"photos"), QStringList{QStringLiteral("back")});
}

TEST(Log, ConcurrentWritersLoseNoRecord)
{
    LogCapture log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Log::info("sync", QStringLiteral("%1.%2").arg(t).arg(i));
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    const QList<LogRecord> records = log->records();
    EXPECT_EQ(records.size(), 1600);
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const LogRecord& r) { return r.mainThread; }));
}

TEST(Log, DefaultSinkWritesOneStderrLineWhenNoJournalRuns)
{
    QTemporaryDir dir;
    const std::shared_ptr<LogSink> sink = Log::defaultSink(dir.filePath(QStringLiteral("no-socket")));
    testing::internal::CaptureStderr();
    sink->write(LogRecord{QStringLiteral("import"), LogLevel::Default, QStringLiteral("copied 3\nfiles"), true});
    const QString output = QString::fromStdString(testing::internal::GetCapturedStderr());
    const QRegularExpression line(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* xq\.ardune\.corvellane \[import\] copied 3\\nfiles\n$)"));
    EXPECT_TRUE(line.match(output).hasMatch()) << output.toStdString();
}

TEST(Log, DefaultSinkUsesTheJournalWhenItsSocketExists)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    ASSERT_TRUE(QFile(socket).open(QIODevice::WriteOnly));
    const std::shared_ptr<LogSink> sink = Log::defaultSink(socket);
    testing::internal::CaptureStderr();
    sink->write(LogRecord{QStringLiteral("import"), LogLevel::Default, QStringLiteral("to the journal"), true});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Log, QtMessagesAreRoutedIntoCategoryQt)
{
    LogCapture log;
    const QtMessageHandler previous = Log::installQtMessageHandler();
    qWarning("disk full");
    qCritical(QLoggingCategory("qt.network")) << "refused";
    qInstallMessageHandler(previous);

    const QList<LogRecord> records = log->records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].category, "qt");
    EXPECT_EQ(records[0].message, "disk full");
    EXPECT_EQ(records[0].level, LogLevel::Default);
    EXPECT_EQ(records[1].message, "qt.network: refused");
    EXPECT_EQ(records[1].level, LogLevel::Error);
}
