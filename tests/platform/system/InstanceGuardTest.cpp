#include "platform/system/InstanceGuard.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

TEST(InstanceGuardTest, ALaterStartBringsTheFirstForwardInsteadOfOpeningASecondWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    InstanceGuard first(folder.path());
    ASSERT_EQ(first.acquire(), InstanceGuard::Outcome::first);
    QSignalSpy asked(&first, &InstanceGuard::activationRequested);

    InstanceGuard later(folder.path());
    EXPECT_EQ(later.acquire(), InstanceGuard::Outcome::forwarded);
    EXPECT_EQ(later.holder(), QCoreApplication::applicationPid());
    EXPECT_TRUE(asked.wait(2000));
}

TEST(InstanceGuardTest, AnotherUserFolderIsAnotherInstance)
{
    QTemporaryDir one, two;
    InstanceGuard first(one.path()), second(two.path());
    EXPECT_EQ(first.acquire(), InstanceGuard::Outcome::first);
    EXPECT_EQ(second.acquire(), InstanceGuard::Outcome::first);
}

} // namespace
} // namespace corvellane
