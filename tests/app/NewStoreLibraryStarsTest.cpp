#include "app/CorvellaneApp.h"
#include "app/RootView.h"

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "support/RawSqlite.h"
#include "support/ScopedEnv.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "sync/NativeMemory.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

namespace corvellane {
namespace {

constexpr int photoCount = 20;

// Starts as main() does, over a data folder of its own and a folder of photos
// whose sidecars hold the stars another program gave them.
class NewStoreLibraryStarsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && photos.isValid());
        ImagingLibraries::initialize("tests");
        for (int i = 0; i < photoCount; ++i) {
            const QString name = QStringLiteral("photo%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            const QString path = photos.filePath(name);
            test::writeTestPhoto(path, 16, 12);
            ASSERT_TRUE(XmpSidecar::writeRating(XmpSidecar::pathFor(path), 1 + i % 5));
            expected.insert(name, 1 + i % 5);
        }
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos.path())->toJson());
    }

    // One run of the program: how many photos its store holds with the stars
    // of their sidecars once the library has shown them, or after a while.
    int ratedAfterAStart()
    {
        test::TestClock clock;
        CorvellaneApp::ContainerResult result = CorvellaneApp::makeContainer();
        EXPECT_TRUE(result.container);
        EXPECT_FALSE(result.inMemory) << result.problem.toStdString();
        if (!result.container)
            return -1;
        archived = result.archivedStorePath;
        FolderPhotoService service(settings, Paths::dataDirectory() + QStringLiteral("/photos.catalog"));
        int rated = 0;
        {
            RootView root(result.container.get(), &service, settings);
            root.start();
            auto count = [&] {
                if (!root.library().hasLoaded())
                    return 0;
                int n = 0;
                for (const Asset& asset : root.library().assets()) {
                    auto found
                        = result.container->mainContext()->fetchWhere<Review>(Review::AssetID, asset.localIdentifier);
                    if (!found.objects.empty()
                        && found.objects.front()->stars() == expected.value(QFileInfo(asset.path).fileName(), -1))
                        ++n;
                }
                return n;
            };
            QDeadlineTimer deadline(8000);
            while ((rated = count()) < photoCount && !deadline.hasExpired()) {
                clock.settle();
                QTest::qWait(10);
            }
            // Closing writes what was remembered of the library, as quitting does.
        }
        NativeMemory::waitForWrites();
        return rated;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir home, photos;
    ScopedEnv dataHome{"XDG_DATA_HOME", home.path().toUtf8()};
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    QHash<QString, int> expected;
    QString archived;
};

// The state remembered of the library describes the store it was applied to:
// a new store, whether made after a damaged or emptied one was set aside or
// after the store was deleted by hand, takes the library's stars again, also
// at later starts.
TEST_F(NewStoreLibraryStarsTest, ANewStoreTakesTheLibrarysStarsAgain)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& store)> loseStore;
        bool setAside;
    };
    const std::vector<Case> cases{
        {"a damaged store set aside", [](const QString& store) { writeFile(store, QByteArray(4096, '\x5a')); }, true},
        // A power cut or a failed restore: the file is there, its content is not.
        {"a store emptied to no bytes", [](const QString& store) { writeFile(store, {}); }, true},
        {"a store left without its tables",
         [](const QString& store) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 QFile::remove(store + QLatin1String(suffix));
             ASSERT_TRUE(test::RawSqlite(store).exec("PRAGMA journal_mode=WAL"));
             ASSERT_GT(QFileInfo(store).size(), 0);
         },
         true},
        {"a store deleted by hand",
         [](const QString& store) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 QFile::remove(store + QLatin1String(suffix));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());

        ASSERT_EQ(ratedAfterAStart(), photoCount) << "the first start takes the sidecars' stars";
        const QString store = CorvellaneApp::storeURL();
        const QString state = QFileInfo(store).absoluteDir().filePath(NativeMemory::fileName);
        const QByteArray remembered = readFile(state);
        ASSERT_FALSE(remembered.isEmpty()) << "the library's ratings were remembered beside the store";

        c.loseStore(store);
        EXPECT_EQ(ratedAfterAStart(), photoCount) << "the new store holds the library's stars";
        EXPECT_EQ(archived.isEmpty(), !c.setAside);
        if (c.setAside) {
            // What was remembered for the damaged store went aside with it, unchanged.
            const QStringList asides = QDir(QFileInfo(store).absolutePath())
                                           .entryList({NativeMemory::fileName + QStringLiteral(".*.bak")}, QDir::Files);
            EXPECT_EQ(asides.size(), 1) << asides.join(QLatin1Char(' ')).toStdString();
            if (!asides.isEmpty()) {
                EXPECT_EQ(readFile(QFileInfo(store).absoluteDir().filePath(asides.front())), remembered);
            }
        }
        EXPECT_EQ(ratedAfterAStart(), photoCount) << "and keeps them at the next start";
    }
}

} // namespace
} // namespace corvellane
