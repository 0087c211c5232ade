#include "photos/PhotoLibrary.h"

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "support/QuietTime.h"

namespace corvellane {
namespace {

// The library gateway over a real folder: what the user does in the program
// reaches the files, and what another program does to them comes back.
TEST(PhotoLibraryFolder, JudgementsReachTheFilesAndComeBack)
{
    ImagingLibraries::initialize("tests");
    test::TestClock clock;
    QTemporaryDir folder, data;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("one.jpg")), "JPEG"));
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("two.jpg")), "JPEG"));
    Settings settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder.path())->toJson());
    FolderPhotoService service(settings, data.filePath(QStringLiteral("photos.catalog")));
    service.confirmDeletion = [](int) { return true; };
    PhotoLibrary library(&service);
    std::vector<PhotoLibrary::NativeSnapshot> snapshots;
    library.onNativeSnapshot = [&](const PhotoLibrary::NativeSnapshot& s) { snapshots.push_back(s); };

    QCoro::waitFor(library.start());
    ASSERT_EQ(library.assets().size(), 2u);
    ASSERT_EQ(snapshots.size(), 1u);
    const QString one = library.assets()[0].path.endsWith(QLatin1String("one.jpg"))
        ? library.assets()[0].localIdentifier
        : library.assets()[1].localIdentifier;
    const QString two = one == library.assets()[0].localIdentifier ? library.assets()[1].localIdentifier
                                                                   : library.assets()[0].localIdentifier;

    library.setRating(4, one);
    library.setMarkedForDeletion(true, {two});
    QCoro::waitFor(library.writesSettled());
    test::passQuietTime(clock, service);
    ASSERT_TRUE(library.intendedRatings().isEmpty() && library.intendedMarks().isEmpty());
    EXPECT_EQ(XmpSidecar::readRating(folder.filePath(QStringLiteral("one.jpg.xmp"))), 4);
    EXPECT_EQ(library.deletionAlbumMembers(), QSet<QString>{two});
    EXPECT_TRUE(library.intendedRatings().isEmpty()) << "the library showed the rating back";
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().deletionMarks, QSet<QString>{two});

    // An XMP-aware editor changes the rating: it comes back as the library's own change.
    snapshots.clear();
    ASSERT_TRUE(XmpSidecar::writeRating(folder.filePath(QStringLiteral("one.jpg.xmp")), 2));
    test::passQuietTime(clock, service);
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().ratings.value(one), 2);

    PhotoDeletion deletion = QCoro::waitFor(library.deleteAssets({two}));
    EXPECT_EQ(deletion.deleted, QStringList{two});
    EXPECT_EQ(library.assets().size(), 1u);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("two.jpg"))));
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// A read-only library folder: the judgement stays (its write is owed and the
// photo held back, so nothing contrary reaches the store) and the user is told once.
TEST(PhotoLibraryFolder, ALimitedFolderKeepsRatingsAndSaysSoOnce)
{
    ImagingLibraries::initialize("tests");
    test::TestClock clock;
    QTemporaryDir folder, data;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("one.jpg")), "JPEG"));
    Settings settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder.path())->toJson());
    FolderPhotoService service(settings, data.filePath(QStringLiteral("photos.catalog")));
    service.folderWritable = [](const QString&) { return false; };
    PhotoLibrary library(&service);
    std::vector<PhotoLibrary::NativeSnapshot> snapshots;
    library.onNativeSnapshot = [&](const PhotoLibrary::NativeSnapshot& s) { snapshots.push_back(s); };
    QSignalSpy refused(&library, &PhotoLibrary::ratingWritesRefused);

    QCoro::waitFor(library.start());
    EXPECT_EQ(library.authorization(), PhotoAuthorization::limited);
    ASSERT_EQ(library.assets().size(), 1u);
    const QString id = library.assets()[0].localIdentifier;
    snapshots.clear();
    library.setRating(4, id);
    library.setRating(5, id);
    QCoro::waitFor(library.writesSettled());
    test::passQuietTime(clock, service);
    ASSERT_TRUE(library.intendedRatings().isEmpty());
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("one.jpg.xmp"))));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toString(),
              QStringLiteral("The rating can't be written into one.jpg.xmp for now (the folder can't be written); "
                             "Corvellane keeps it and writes it again"));
    EXPECT_TRUE(library.unfinishedRatingWrites().contains(id)) << "owed until the folder takes it";
    for (const PhotoLibrary::NativeSnapshot& snapshot : snapshots) {
        if (snapshot.ratings.contains(id)) {
            EXPECT_EQ(snapshot.ratings.value(id), 5) << "never the old rating";
        }
    }
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// An import announces its photos once; the watcher then sees the same files,
// which the catalogue already holds: the list is rebuilt once, not twice.
TEST(PhotoLibraryFolder, AnImportRebuildsTheLibraryOnce)
{
    ImagingLibraries::initialize("tests");
    test::TestClock clock;
    QTemporaryDir folder, data, outside;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("one.jpg")), "JPEG"));
    ASSERT_TRUE(image.save(outside.filePath(QStringLiteral("new.jpg")), "JPEG"));
    ASSERT_TRUE(image.save(outside.filePath(QStringLiteral("other.jpg")), "JPEG"));
    Settings settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder.path())->toJson());
    FolderPhotoService service(settings, data.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    ASSERT_EQ(library.assets().size(), 1u);
    QSignalSpy rebuilds(&library, &PhotoLibrary::assetsChanged);

    std::vector<PhotoCreationItem> items{
        {QStringLiteral("a"), outside.filePath(QStringLiteral("new.jpg")), QStringLiteral("new.jpg"), {}, 3},
        {QStringLiteral("b"), outside.filePath(QStringLiteral("other.jpg")), QStringLiteral("other.jpg"), {}, 0}};
    const PhotoCreation created = QCoro::waitFor(service.createAssets(items, QString()));
    ASSERT_FALSE(created.error) << created.error->toStdString();
    test::passQuietTime(clock, service);
    test::passQuietTime(clock, service);
    EXPECT_EQ(rebuilds.count(), 1);
    EXPECT_EQ(library.assets().size(), 3u);
    EXPECT_TRUE(library.asset(created.created.at(0).second));
}

} // namespace
} // namespace corvellane
