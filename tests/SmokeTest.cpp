#include <QStandardPaths>
#include <gtest/gtest.h>

TEST(Environment, TestsRunInATemporaryHome)
{
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).endsWith("/data"));
}
