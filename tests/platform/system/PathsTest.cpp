#include "platform/system/Paths.h"

#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvellane;

TEST(Paths, XdgVariablesAreHonouredAndInvalidValuesFallBack)
{
    struct Case
    {
        QString (*directory)();
        const char* variable;
        QString homeDefault;
        QString leaf;
    };
    const Case cases[] = {
        {&Paths::dataDirectory, "XDG_DATA_HOME", ".local/share", "xq.ardune.corvellane"},
        {&Paths::legacyDataDirectory, "XDG_DATA_HOME", ".local/share", "xq.ardune.pindlex"},
        {&Paths::logsDirectory, "XDG_STATE_HOME", ".local/state", "xq.ardune.corvellane/Logs"},
        {&Paths::cacheDirectory, "XDG_CACHE_HOME", ".cache", "xq.ardune.corvellane"},
        {&Paths::dataHome, "XDG_DATA_HOME", ".local/share", ""},
    };
    const QByteArray absolute = "/srv/user/base/";
    const QByteArray relative = "relative/base";
    const QByteArray empty = "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const QString tail = c.leaf.isEmpty() ? QString() : '/' + c.leaf;
        const QString fallback = QDir::homePath() + '/' + c.homeDefault + tail;
        {
            ScopedEnv env(c.variable, &absolute);
            EXPECT_EQ(c.directory(), "/srv/user/base" + tail);
        }
        for (const QByteArray* value : {static_cast<const QByteArray*>(nullptr), &relative, &empty}) {
            ScopedEnv env(c.variable, value);
            EXPECT_EQ(c.directory(), fallback);
        }
    }
}

TEST(Paths, EnsureDirectoryMakesParentsAndFailsOnAFile)
{
    QTemporaryDir root;
    const QString nested = root.filePath(QStringLiteral("a/b/c"));
    EXPECT_TRUE(Paths::ensureDirectory(nested));
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_TRUE(Paths::ensureDirectory(nested));

    const QString file = root.filePath(QStringLiteral("file"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    EXPECT_FALSE(Paths::ensureDirectory(file));
    EXPECT_FALSE(Paths::ensureDirectory(QString()));
}
