#include "platform/system/InstanceGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace corvellane {
namespace {

const char* const childFolderVariable = "CORVELLANE_TEST_GUARD_FOLDER";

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

// The first instance in a process of its own: this test binary, running only
// the helper below, which takes the guard and waits to be killed.
class GuardProcess
{
public:
    explicit GuardProcess(const QString& folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childFolderVariable), folder);
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=InstanceGuardChild.HoldsTheGuardUntilKilled")});
    }
    ~GuardProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool waitUntilHolding()
    {
        QByteArray output;
        while (!output.contains("guard-held")) {
            if (!m_process.waitForReadyRead(20000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        return true;
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

TEST(InstanceGuardChild, HoldsTheGuardUntilKilled)
{
    const QString folder = qEnvironmentVariable(childFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the first instance of another test";
    InstanceGuard guard(folder);
    ASSERT_EQ(guard.acquire(), InstanceGuard::Outcome::first);
    std::fputs("guard-held\n", stdout);
    std::fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(InstanceGuardTest, ALaterStartBringsTheFirstForwardInsteadOfOpeningASecondWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    InstanceGuard first(folder.path());
    ASSERT_EQ(first.acquire(), InstanceGuard::Outcome::first);
    QSignalSpy asked(&first, &InstanceGuard::activationRequested);

    InstanceGuard later(folder.path());
    EXPECT_EQ(acquireElsewhere(later, 5000), InstanceGuard::Outcome::forwarded);
    EXPECT_EQ(later.holder(), QCoreApplication::applicationPid());
    EXPECT_TRUE(asked.count() == 1 || asked.wait(2000));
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
    GuardProcess first(folder.path());
    ASSERT_TRUE(first.waitUntilHolding());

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

} // namespace
} // namespace corvellane
