#include "platform/system/InstanceGuard.h"
#include "platform/system/Log.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace corvellane {
namespace {

const char* const childFolderVariable = "CORVELLANE_TEST_GUARD_FOLDER";
const char* const staleLockVariable = "CORVELLANE_TEST_STALE_LOCK_FOLDER";
// Generous: they only end a test that has already failed.
constexpr int failureMs = 90000;

// A later start in another thread, so this one's event loop can answer it.
InstanceGuard::Outcome acquireElsewhere(InstanceGuard& guard, int answerMs)
{
    QFutureWatcher<InstanceGuard::Outcome> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&guard, answerMs] { return guard.acquire(answerMs); }));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

// A start of the program in a process of its own: this test binary, running
// only the helper below. It prints how its start came out and its log, and
// when it runs the program it follows the commands written to it.
class StartProcess
{
public:
    explicit StartProcess(const QString& folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childFolderVariable), folder);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=InstanceGuardChild.StartsAsTheProgramDoes")});
    }
    ~StartProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Whether its output so far holds `text`.
    bool says(const char* text)
    {
        m_output += m_process.readAll();
        return m_output.contains(text);
    }
    bool waitFor(const char* text)
    {
        return test::waitUntil([this, text] { return says(text) || m_process.state() == QProcess::NotRunning; },
                               failureMs)
            && says(text);
    }
    void tell(const char* command)
    {
        m_process.write(QByteArray(command) + '\n');
        m_process.waitForBytesWritten(failureMs);
    }
    std::string output()
    {
        says("");
        return m_output.toStdString();
    }
    qint64 pid() const { return m_process.processId(); }
    // Killed at once, as a crash would end it: its lock file stays behind.
    void killNow()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Lines read from standard input by a thread of their own, so the program's
// event loop runs while it waits for them.
struct Commands
{
    std::mutex mutex;
    std::condition_variable added;
    std::deque<std::string> lines;
    bool closed = false;

    // The next command, or an empty one once the input is closed.
    bool take(std::string& command, bool wait)
    {
        std::unique_lock lock(mutex);
        if (wait)
            added.wait(lock, [this] { return closed || !lines.empty(); });
        if (lines.empty()) {
            command.clear();
            return closed;
        }
        command = lines.front();
        lines.pop_front();
        return true;
    }
};

void say(const QString& line)
{
    std::fputs(qPrintable(QStringLiteral("start: %1\n").arg(line)), stdout);
    std::fflush(stdout);
}

TEST(InstanceGuardChild, StartsAsTheProgramDoes)
{
    const QString folder = qEnvironmentVariable(childFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as a start made by another test";
    // Its log on standard error, where the test reads it.
    Log::setSink(Log::defaultSink(QStringLiteral("/nonexistent")));
    InstanceGuard guard(folder);
    const InstanceGuard::Outcome outcome = guard.acquire();
    const char* const names[] = {"first", "forwarded", "blocked", "unwritable"};
    say(QStringLiteral("outcome %1").arg(QLatin1String(names[int(outcome)])));
    if (outcome != InstanceGuard::Outcome::first)
        return;
    QObject::connect(&guard, &InstanceGuard::activationRequested, [] { say(QStringLiteral("activated")); });

    auto commands = std::make_shared<Commands>();
    std::thread([commands] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const std::lock_guard lock(commands->mutex);
            commands->lines.push_back(line);
            commands->added.notify_one();
        }
        const std::lock_guard lock(commands->mutex);
        commands->closed = true;
        commands->added.notify_one();
    }).detach();
    bool serving = true;
    std::string command;
    for (;;) {
        if (serving) {
            while (!commands->take(command, false))
                QTest::qWait(5);
        } else {
            commands->take(command, true);
        }
        serving = true;
        if (command == "running") {
            guard.setRunning();
        } else if (command == "ending") {
            guard.setEnding();
        } else if (command == "hang") {
            // As while the program tears down: its GUI thread serves no
            // events until the next command.
            serving = false;
        } else {
            break;
        }
        say(QString::fromStdString(command));
    }
}

TEST(InstanceGuardTest, ALaterStartBringsTheFirstForwardInsteadOfOpeningASecondWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    InstanceGuard first(folder.path());
    ASSERT_EQ(first.acquire(), InstanceGuard::Outcome::first);
    QSignalSpy asked(&first, &InstanceGuard::activationRequested);
    first.setRunning();

    InstanceGuard later(folder.path());
    EXPECT_EQ(acquireElsewhere(later, 5000), InstanceGuard::Outcome::forwarded);
    EXPECT_EQ(later.holder(), QCoreApplication::applicationPid());
    EXPECT_TRUE(asked.count() == 1 || asked.wait(2000));
}

TEST(InstanceGuardTest, AStartWhileTheFirstEndsWaitsForItAndThenRuns)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto first = std::make_unique<InstanceGuard>(folder.path());
    ASSERT_EQ(first->acquire(), InstanceGuard::Outcome::first);
    QSignalSpy asked(first.get(), &InstanceGuard::activationRequested);
    first->setEnding();

    // The first ends a little after the later start asked it.
    QTimer::singleShot(1500, [&first] { first.reset(); });
    InstanceGuard later(folder.path());
    EXPECT_EQ(acquireElsewhere(later, 5000), InstanceGuard::Outcome::first);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(first, nullptr);
}

// Two starts while the program ends (Ctrl+Q, then two starts at once): one
// runs the program once the ending one is gone, the other waits for its
// window and brings it forward.
TEST(InstanceGuardTest, TwoStartsDuringOneEndingRunTheProgramOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    StartProcess ending(folder.path());
    ASSERT_TRUE(ending.waitFor("outcome first")) << ending.output();
    ending.tell("running");
    ending.tell("ending");
    ASSERT_TRUE(ending.waitFor("start: ending")) << ending.output();

    StartProcess one(folder.path()), two(folder.path());
    ASSERT_TRUE(test::waitUntil([&] { return one.says("is ending") && two.says("is ending"); }, failureMs))
        << one.output() << two.output();
    ending.tell("exit");

    ASSERT_TRUE(test::waitUntil([&] { return one.says("outcome first") || two.says("outcome first"); }, failureMs))
        << one.output() << two.output();
    StartProcess& runs = one.says("outcome first") ? one : two;
    StartProcess& other = &runs == &one ? two : one;
    // The other asks it while it still opens its window, and waits.
    ASSERT_TRUE(test::waitUntil([&] { return other.says("opening its window") || other.says("outcome "); }, failureMs))
        << other.output();
    runs.tell("running");
    ASSERT_TRUE(other.waitFor("outcome ")) << other.output();
    EXPECT_TRUE(other.says("outcome forwarded")) << other.output();
    EXPECT_TRUE(runs.waitFor("start: activated")) << runs.output();
    EXPECT_FALSE(one.says("does not answer")) << one.output();
    EXPECT_FALSE(two.says("does not answer")) << two.output();
}

// A start at the last moment of an ending, while the ending process tears
// down and its GUI thread serves no events any more: it runs once that
// process is gone.
TEST(InstanceGuardTest, AStartAsTheProgramTearsDownRunsOnceItIsGone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    StartProcess ending(folder.path());
    ASSERT_TRUE(ending.waitFor("outcome first")) << ending.output();
    ending.tell("running");
    ending.tell("ending");
    ending.tell("hang");
    ASSERT_TRUE(ending.waitFor("start: hang")) << ending.output();

    StartProcess late(folder.path());
    ASSERT_TRUE(test::waitUntil([&] { return late.says("is ending") || late.says("outcome "); }, failureMs))
        << late.output();
    ending.tell("exit");
    ASSERT_TRUE(late.waitFor("outcome ")) << late.output();
    EXPECT_TRUE(late.says("outcome first")) << late.output();
    EXPECT_FALSE(late.says("does not answer")) << late.output();
}

TEST(InstanceGuardTest, AnotherUserFolderIsAnotherInstance)
{
    QTemporaryDir one, two;
    InstanceGuard first(one.path()), second(two.path());
    EXPECT_EQ(first.acquire(), InstanceGuard::Outcome::first);
    EXPECT_EQ(second.acquire(), InstanceGuard::Outcome::first);
}

TEST(InstanceGuardTest, AStoppedFirstInstanceIsReportedAsNotAnswering)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    StartProcess first(folder.path());
    ASSERT_TRUE(first.waitFor("outcome first")) << first.output();
    first.tell("running");
    ASSERT_TRUE(first.waitFor("start: running")) << first.output();

    InstanceGuard running(folder.path());
    EXPECT_EQ(running.acquire(5000), InstanceGuard::Outcome::forwarded);

    // Its socket is still accepted by the kernel; only the missing answer tells.
    ASSERT_EQ(::kill(pid_t(first.pid()), SIGSTOP), 0);
    InstanceGuard stopped(folder.path());
    EXPECT_EQ(stopped.acquire(300), InstanceGuard::Outcome::blocked);
    EXPECT_EQ(stopped.holder(), first.pid());
}

TEST(InstanceGuardTest, AFolderThatCannotBeWrittenIsNoOtherInstance)
{
    // Root writes through permission bits; a file where the folder's parent
    // should be stops it all the same.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile file(home.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString folder = home.filePath(QStringLiteral("file/xq.ardune.corvellane"));

    InstanceGuard guard(folder);
    EXPECT_EQ(guard.acquire(300), InstanceGuard::Outcome::unwritable);
    EXPECT_EQ(guard.holder(), 0);
    EXPECT_TRUE(guard.problem().contains(QStringLiteral("data folder %1 cannot be written").arg(folder)))
        << guard.problem().toStdString();
}

// A run killed in a data folder that cannot be written now (read-only, or on
// a full disk): the lock file it left cannot be removed, and the next start is
// told about the folder, not about a running instance that does not exist.
// Each case runs in a mount namespace of its own (as root), so nothing needs
// cleaning up and no real disk is filled.
TEST(InstanceGuardStaleLockChild, StartsAsInAFolderThatCannotBeWritten)
{
    const QString folder = qEnvironmentVariable(staleLockVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only inside the mount namespace of another test";
    const QString lock = folder + QStringLiteral("/corvellane.lock");
    QFile before(lock);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly)) << "no lock file was left";
    const QByteArray left = before.readAll();

    InstanceGuard guard(folder);
    EXPECT_EQ(guard.acquire(300), InstanceGuard::Outcome::unwritable) << guard.problem().toStdString();
    EXPECT_EQ(guard.holder(), 0) << "no process holds it";
    EXPECT_TRUE(guard.problem().contains(QStringLiteral("data folder %1 cannot be written").arg(folder)))
        << guard.problem().toStdString();
    QFile after(lock);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), left);
}

TEST(InstanceGuardTest, AKilledRunsLockInAFolderThatCannotBeWrittenIsNoRunningInstance)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        StartProcess killed(folder.path());
        ASSERT_TRUE(killed.waitFor("outcome first")) << killed.output();
        killed.killNow();
    }
    ASSERT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("corvellane.lock"))));

    struct Case
    {
        const char* name;
        const char* script;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only",
         "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 77\n"
         "CORVELLANE_TEST_STALE_LOCK_FOLDER=\"$1\" exec \"$3\" --gtest_filter='InstanceGuardStaleLockChild.*'\n",
         "Read-only file system"},
        {"full",
         "mount -t tmpfs -o size=64k tmpfs \"$2\" || exit 77\n"
         "mkdir -p \"$2/data\" && cp -p \"$1/corvellane.lock\" \"$2/data/\" || exit 1\n"
         "cat /dev/zero > \"$2/fill\" 2>/dev/null\n"
         "CORVELLANE_TEST_STALE_LOCK_FOLDER=\"$2/data\" exec \"$3\" --gtest_filter='InstanceGuardStaleLockChild.*'\n",
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir mountPoint;
        ASSERT_TRUE(mountPoint.isValid());
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(c.script), QStringLiteral("sh"),
                     folder.path(), mountPoint.path(), QCoreApplication::applicationFilePath()});
        if (!child.waitForStarted(10000))
            GTEST_SKIP() << "no unshare program";
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 77 || (child.exitCode() != 0 && !output.contains("[ RUN      ]")))
            GTEST_SKIP() << "no mount namespace with a file system of its own here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        EXPECT_TRUE(output.contains(c.reason)) << "the banner names why: " << output.toStdString();
    }
}

TEST(InstanceGuardTest, ALockWhoseProcessNumberWasTakenAgainIsTakenOver)
{
    // Written by a run that ended an hour ago; its number now belongs to this
    // very program, started later (as after a reboot), which does not hold it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString lock = folder.filePath(QStringLiteral("corvellane.lock"));
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                   + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
                   + QSysInfo::machineHostName().toUtf8() + '\n');
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    EXPECT_FALSE(InstanceGuard::holderRuns(lock, QCoreApplication::applicationPid(), QSysInfo::machineHostName()));

    InstanceGuard guard(folder.path());
    EXPECT_EQ(guard.acquire(300), InstanceGuard::Outcome::first);
    EXPECT_EQ(guard.holder(), QCoreApplication::applicationPid());
}

} // namespace
} // namespace corvellane
