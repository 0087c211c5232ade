#pragma once

#include "import/FolderIdentity.h"
#include "import/ImportFiles.h"
#include "platform/system/LogCapture.h"
#include "platform/system/Settings.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace corvellane::test {

// A data directory, a settings suite and a place for folders of its own per test.
// Folders below `volume()` lie on a pretend volume with a UUID mounted there, so
// their id and path keys exist; everything else has only the legacy key.
class ImportFixture : public ::testing::Test
{
protected:
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> dataHome;
    LogCapture log;
    QString volumeUuid = QStringLiteral("6c1d2f0a-1111-4222-8333-944455556666");
    QString volumeRoot;
    std::unique_ptr<Settings> settings;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        dataHome
            = std::make_unique<ScopedEnv>("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        volumeRoot = home.filePath(QStringLiteral("volume"));
        ASSERT_TRUE(QDir().mkpath(volumeRoot));
        FolderIdentity::setVolumeProbe([this](const QString& folder) -> std::optional<FolderIdentity::Volume> {
            const QString path = QFileInfo(folder).canonicalFilePath();
            if (path.startsWith(volumeRoot + u'/'))
                return FolderIdentity::Volume{volumeUuid, volumeRoot};
            return FolderIdentity::Volume{};
        });
        settings = std::make_unique<Settings>(
            QStringLiteral("test-import-")
            + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        settings->remove(QStringLiteral("import.folderBookmark"));
    }

    void TearDown() override { FolderIdentity::setVolumeProbe({}); }

protected:
    // A folder (made when missing) below the pretend volume.
    QString folderOnVolume(const QString& name)
    {
        const QString path = volumeRoot + u'/' + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

public:
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeAll(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Files moved aside next to `path`.
    static QStringList asideOf(const QString& path)
    {
        const QFileInfo info(path);
        return info.dir().entryList({info.fileName() + QStringLiteral(".*.bak")}, QDir::Files);
    }
};

} // namespace corvellane::test
