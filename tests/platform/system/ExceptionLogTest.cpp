/*
 * Checks the text of a log entry, the appending of entries to a file below the state folder, and
 * what a crashing process leaves in that file. The append tests call ExceptionLog in this process
 * and read the file back. The death tests install the handlers in a child process, let it die and
 * read the log from the parent, so both processes must resolve the same folder. The fixtures
 * therefore set XDG_STATE_HOME before the test body runs.
 */
#include "platform/system/ExceptionLog.h"

#include "support/ScopedEnv.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>

using corvellane::ExceptionLog;

namespace {

constexpr auto LogSuffix = "/xq.ardune.corvellane/Logs/corvellane-exception.log";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points XDG_STATE_HOME at a fresh folder for the test and puts it back after.
class ExceptionLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stateHome.isValid());
        logPath = stateHome.path() + LogSuffix;
    }

    QTemporaryDir stateHome;
    // Takes its value from stateHome, so it must be declared after it. Destruction runs the other
    // way round: the variable is restored before the folder is deleted.
    corvellane::ScopedEnv stateEnv{"XDG_STATE_HOME", stateHome.path().toUtf8()};
    QString logPath;
};

TEST(ExceptionLogEntry, LayoutOfOneEntry)
{
    const QDateTime when(QDate(2026, 3, 14), QTime(10, 26, 53), QTimeZone(3600));
    struct Case
    {
        const char* reason;
        QStringList symbols;
        const char* expected;
    };
    // The time 10:26:53 is one hour ahead of UTC, so it is printed as 09:26:53 +0000. An empty
    // reason becomes "bez opisu", and with no symbols only the blank line and the closing newline
    // follow it, which gives three newlines in a row.
    const Case cases[] = {
        {"index is corrupt",
         {"0 corvellane main", "1 libc start"},
         "2026-03-14 09:26:53 +0000\nstd::runtime_error\nindex is corrupt\n\n0 corvellane main\n1 libc start\n"},
        {"", {}, "2026-03-14 09:26:53 +0000\nstd::runtime_error\nbez opisu\n\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionLog::entry(when, "std::runtime_error", c.reason, c.symbols), QByteArray(c.expected));
}

TEST_F(ExceptionLogTest, AppendCreatesFolderAndFile)
{
    ASSERT_FALSE(QFile::exists(logPath));
    ASSERT_TRUE(ExceptionLog::append("std::runtime_error", "first words"));
    EXPECT_EQ(ExceptionLog::filePath(), logPath);

    const QString text = QString::fromUtf8(readAll(logPath));
    const QRegularExpression entry(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\nstd::runtime_error\nfirst words\n\n\n$)");
    EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
}

TEST_F(ExceptionLogTest, AppendKeepsEarlierEntriesInOrder)
{
    ASSERT_TRUE(QDir().mkpath(stateHome.path() + "/xq.ardune.corvellane/Logs"));
    {
        QFile earlier(logPath);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier crash\n");
    }

    ASSERT_TRUE(ExceptionLog::append("one", "first"));
    ASSERT_TRUE(ExceptionLog::append("two", "second", {"frame"}));

    const QByteArray log = readAll(logPath);
    EXPECT_TRUE(log.startsWith("an earlier crash\n"));
    const qsizetype one = log.indexOf("\none\nfirst\n\n\n");
    const qsizetype two = log.indexOf("\ntwo\nsecond\n\nframe\n");
    // indexOf gives -1 for a missing entry, so these two checks demand that both entries exist as
    // well as their order.
    EXPECT_GT(one, 0);
    EXPECT_GT(two, one);
    EXPECT_TRUE(log.endsWith("frame\n"));
}

TEST_F(ExceptionLogTest, RelativeOrEmptyStateHomeFallsBackToHome)
{
    const QString fallback = qEnvironmentVariable("HOME") + "/.local/state" + LogSuffix;
    for (const char* value : {"", "relative/state"}) {
        // Both rounds write the same text, so a file left by the first would satisfy the second
        // even if its entry went elsewhere.
        QFile::remove(fallback);
        const corvellane::ScopedEnv odd("XDG_STATE_HOME", QByteArray(value));
        ASSERT_TRUE(ExceptionLog::append("fallback", "")) << value;
        EXPECT_TRUE(readAll(fallback).endsWith("\nfallback\nbez opisu\n\n\n")) << value;
    }
    const corvellane::ScopedEnv unset("XDG_STATE_HOME", nullptr);
    QFile::remove(fallback);
    ASSERT_TRUE(ExceptionLog::append("unset", ""));
    EXPECT_TRUE(readAll(fallback).endsWith("\nunset\nbez opisu\n\n\n"));
}

TEST_F(ExceptionLogTest, UnwritableLocationFailsWithoutCrashing)
{
    // A plain file where the folder should be.
    QFile blocker(stateHome.path() + "/xq.ardune.corvellane");
    // Fails even for root, whom permission bits would not stop: no folder can be created below a
    // plain file.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(ExceptionLog::append("nowhere", "to go"));
}

// Death tests re-run the test body in a fresh process whose main() chooses a
// new temporary home, so the folder the parent will inspect is handed to the
// child through the environment.
constexpr auto HandOffVariable = "CORVELLANE_TEST_CRASH_STATE_HOME";

class ExceptionLogDeathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        QByteArray stateHome = qgetenv(HandOffVariable);
        // Empty in the parent, which creates the folder and exports its path. The child inherits
        // that variable, runs SetUp again and takes the path as given, so both processes use one
        // log.
        if (stateHome.isEmpty()) {
            ownDir.emplace();
            ASSERT_TRUE(ownDir->isValid());
            stateHome = ownDir->path().toUtf8();
            handOff.emplace(HandOffVariable, stateHome);
        }
        stateEnv.emplace("XDG_STATE_HOME", stateHome);
        logPath = QString::fromUtf8(stateHome) + LogSuffix;
    }

    // Stays empty in the child, so the parent alone owns the folder and deletes it after reading
    // the log.
    std::optional<QTemporaryDir> ownDir;
    std::optional<corvellane::ScopedEnv> handOff;
    std::optional<corvellane::ScopedEnv> stateEnv;
    QString logPath;
};

[[gnu::noinline]] void throwFromDeepInside()
{
    throw std::runtime_error("catalogue index is corrupt");
}

// An exception reaching a noexcept boundary ends in std::terminate, as one
// escaping an event handler or a worker thread would.
void escapeThroughNoexcept() noexcept
{
    throwFromDeepInside();
}

TEST_F(ExceptionLogDeathTest, UncaughtExceptionIsLoggedOnce)
{
    // The block runs in the child, and the pattern is matched against what the child prints to
    // stderr. The parent then goes on to inspect the file.
    EXPECT_DEATH(
        {
            ExceptionLog::install();
            escapeThroughNoexcept();
        },
        "catalogue index is corrupt");

    const QByteArray log = readAll(logPath);
    EXPECT_TRUE(log.contains(" +0000\nstd::runtime_error\ncatalogue index is corrupt\n\n")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("\n"));
    // The first line of an entry ends in " +0000", so this counts entries. SIGABRT is a logged
    // signal too, and std::terminate normally ends by raising it.
    EXPECT_EQ(log.count(" +0000\n"), 1) << "the abort that follows must not add an entry:\n" << log.toStdString();
}

TEST_F(ExceptionLogDeathTest, TerminateWithoutExceptionIsLogged)
{
    EXPECT_DEATH(
        {
            ExceptionLog::install();
            std::terminate();
        },
        "without an active exception");

    EXPECT_TRUE(readAll(logPath).contains("\nstd::terminate\nterminate called without an active exception\n\n"));
}

TEST_F(ExceptionLogDeathTest, FatalSignalsAreLoggedAfterEarlierEntries)
{
    struct Case
    {
        int number;
        const char* entry;
    };
    for (const Case& c : {Case{SIGSEGV, "\nSIGSEGV\nfatal signal 11\n\n"}, Case{SIGFPE, "\nSIGFPE\nfatal signal 8\n\n"},
                          Case{SIGABRT, "\nSIGABRT\nfatal signal 6\n\n"}}) {
        EXPECT_DEATH(
            {
                ExceptionLog::install();
                std::raise(c.number);
            },
            "fatal signal");
        // The newest entry is the last one, its call stack after it.
        const QByteArray log = readAll(logPath);
        // The entry's text begins at the newline ending its timestamp line, six characters past
        // the space found by the second search. A match from an earlier crash would lie before the
        // newest timestamp and fail.
        EXPECT_GT(log.lastIndexOf(c.entry), log.lastIndexOf(" +0000\n") - 1) << c.entry;
    }
    // Each crash appended; none replaced the one before.
    EXPECT_EQ(readAll(logPath).count("fatal signal"), 3);
}

} // namespace
