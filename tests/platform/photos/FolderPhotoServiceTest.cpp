// exiv2 before Qt, like every imaging header.
#include <exiv2/exiv2.hpp>

#include "platform/photos/FolderPhotoService.h"

#include "photos/PhotoLibrary.h"
#include "platform/system/LogCapture.h"

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/SqliteConnection.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"

#include "support/QuietTime.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace corvellane {
namespace {

// How long a test waits for exiftool or cp: Perl's start alone takes seconds on
// a machine busy with the sanitized tests, and a hang still ends at the test's bound.
constexpr int exiftoolWaitMs = 90'000;

class FolderPhotoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ImagingLibraries::initialize("tests");
        ASSERT_TRUE(library.isValid() && data.isValid() && dataHome.isValid());
        service = makeService();
    }

    std::unique_ptr<FolderPhotoService> makeService()
    {
        auto made = std::make_unique<FolderPhotoService>(settings, data.filePath(QStringLiteral("photos.catalog")));
        made->chooseFolder = [this](const QString&) { return chosen; };
        made->confirmDeletion = [this](int) { return confirm; };
        return made;
    }

    // A small JPEG whose modification time (its creation date, having no EXIF) is `time`.
    QString writePhoto(const QString& relative, qint64 time, const QColor& colour = Qt::darkGreen)
    {
        const QString path = library.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "JPEG"));
        setTime(path, time);
        return path;
    }

    static void setTime(const QString& path, qint64 time)
    {
        struct utimbuf times
        {
            time, time
        };
        ::utime(QFile::encodeName(path).constData(), &times);
    }

    // Sets the modification time to the nanosecond, as `exiftool -P` keeps it.
    static void setModified(const QString& path, const struct timespec& time)
    {
        const struct timespec times[2] = {{0, UTIME_OMIT}, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void grantAccess() { settings.setString(FolderPhotoService::folderKey, Bookmark::make(library.path())->toJson()); }

    SharedAssetList fetch() { return QCoro::waitFor(service->fetchAllImages()); }
    void quiet() { test::passQuietTime(clock, *service); }

    static QStringList relativePaths(const AssetList& assets, const QString& root)
    {
        QStringList paths;
        for (const Asset& asset : assets)
            paths << QDir(root).relativeFilePath(asset.path);
        return paths;
    }

    const Asset* find(const SharedAssetList& assets, const QString& fileName)
    {
        for (const Asset& asset : *assets)
            if (asset.path.endsWith(QLatin1Char('/') + fileName))
                return &asset;
        return nullptr;
    }

    test::TestClock clock; // the watcher's quiet time passes when a test says so
    QTemporaryDir library;
    QTemporaryDir data;
    // A home trash of each test's own: what an earlier test or repeat put there stays out of its way.
    QTemporaryDir dataHome;
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    QString chosen;
    bool confirm = true;
    std::unique_ptr<FolderPhotoService> service;
};

TEST_F(FolderPhotoServiceTest, AccessFollowsTheChosenFolder)
{
    EXPECT_EQ(service->authorizationStatus(), PhotoAuthorization::notDetermined);
    chosen.clear(); // the user cancels the chooser
    EXPECT_EQ(QCoro::waitFor(service->requestAuthorization()), PhotoAuthorization::notDetermined);
    chosen = library.path();
    EXPECT_EQ(QCoro::waitFor(service->requestAuthorization()), PhotoAuthorization::authorized);
    EXPECT_EQ(service->folder(), QDir(library.path()).absolutePath());

    // Removed, then another folder at the same place: denied, then taken up again.
    QDir(library.path()).removeRecursively();
    EXPECT_EQ(service->authorizationStatus(), PhotoAuthorization::denied);
    QDir().mkpath(library.path());
    EXPECT_EQ(service->authorizationStatus(), PhotoAuthorization::authorized);
    EXPECT_EQ(Bookmark::fromJson(settings.stringValue(FolderPhotoService::folderKey))->resolve(),
              Bookmark::Resolution::valid);

    settings.setString(FolderPhotoService::folderKey, QStringLiteral("{not json"));
    EXPECT_EQ(service->authorizationStatus(), PhotoAuthorization::notDetermined);
}

TEST_F(FolderPhotoServiceTest, LoadFindsPhotosOldestFirstAndSkipsWhatIsNotOne)
{
    writePhoto(QStringLiteral("b.jpg"), 1'600'000'000);
    writePhoto(QStringLiteral("2020/trip/a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("pair.jpg"), 1'700'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.DNG")), "raw bytes");
    writePhoto(QStringLiteral(".thumbnails/hidden.jpg"), 1'400'000'000);
    writeBytes(library.filePath(QStringLiteral("empty.jpg")), {});
    writeBytes(library.filePath(QStringLiteral("notes.jpg")), "these are notes, not a photo");
    writeBytes(library.filePath(QStringLiteral("readme.txt")), "text");
    // Not UTF-8: the name cannot be carried through the program, so it is left out.
    // Removed by hand at the end: the temporary folder cannot name it to remove it.
    const QByteArray bad = QFile::encodeName(library.path()) + "/caf\xe9.jpg";
    ASSERT_EQ(::symlink("b.jpg", bad.constData()), 0);
    const auto removeBad = qScopeGuard([&] { ::unlink(bad.constData()); });
    ASSERT_EQ(::symlink(".", QFile::encodeName(library.filePath(QStringLiteral("loop"))).constData()), 0);
    grantAccess();

    SharedAssetList assets = fetch();
    EXPECT_EQ(relativePaths(*assets, library.path()),
              (QStringList{QStringLiteral("2020/trip/a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("pair.jpg")}));
    const Asset* pair = find(assets, QStringLiteral("pair.jpg"));
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->rawPath.endsWith(QLatin1String("pair.DNG")));
    EXPECT_EQ(pair->pixelWidth, 64);
    EXPECT_EQ(*pair->creationDate, 1'700'000'000.0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}/L0/001$")).match(pair->localIdentifier).hasMatch());
}

TEST_F(FolderPhotoServiceTest, TheFetchIsTimedOnceOnTheThreadThatReadsTheFolder)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    grantAccess();
    LogCapture log;
    PhotoLibrary photos(service.get());
    QCoro::waitFor(photos.start());
    ASSERT_EQ(photos.assets().size(), 1u);

    QStringList fetches;
    for (const QString& line : log->lines(u"timing"))
        if (line.startsWith(QLatin1String("photos.fetch")))
            fetches << line;
    ASSERT_EQ(fetches.size(), 1) << fetches.join(u'|').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^photos\\.fetch \\d+ ms main=false$")).match(fetches[0]).hasMatch())
        << fetches[0].toStdString();
}

TEST_F(FolderPhotoServiceTest, IdentifiersSurviveARestartAndUnchangedFilesAreNotReadAgain)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("b.jpg"), 1'600'000'000);
    grantAccess();
    SharedAssetList first = fetch();
    ASSERT_EQ(first->size(), 2u);

    service = makeService();
    SharedAssetList second = fetch();
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ(first->at(0).localIdentifier, second->at(0).localIdentifier);
    EXPECT_EQ(first->at(1).localIdentifier, second->at(1).localIdentifier);

    // Another folder is another library: its photos get identifiers of their own.
    QTemporaryDir other;
    QFile::copy(library.filePath(QStringLiteral("a.jpg")), other.filePath(QStringLiteral("a.jpg")));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(other.path())->toJson());
    SharedAssetList elsewhere = fetch();
    ASSERT_EQ(elsewhere->size(), 1u);
    EXPECT_NE(elsewhere->at(0).localIdentifier, first->at(0).localIdentifier);
}

TEST_F(FolderPhotoServiceTest, AFirstScanTellsHowManyPhotosItHasRead)
{
    for (int i = 0; i < 100; ++i)
        writePhoto(QStringLiteral("%1/p%2.jpg").arg(i / 25).arg(i), 1'500'000'000 + i);
    std::mutex mutex;
    std::vector<qint64> told;
    const FolderScanner::Result result
        = FolderScanner::scan(library.path(), {}, {}, FolderScanner::Scope::everything(), [&](qint64 read) {
              std::lock_guard lock(mutex);
              told.push_back(read);
          });
    ASSERT_EQ(result.rows.size(), 100u);
    // Now and then while reading, and the whole count at the end.
    ASSERT_GE(told.size(), 3u);
    EXPECT_LT(*std::min_element(told.begin(), told.end()), 100);
    EXPECT_EQ(told.back(), 100);

    // The library says how far it got only while a fetch runs.
    grantAccess();
    EXPECT_FALSE(service->loadProgress());
    QCoro::Task<SharedAssetList> fetching = service->fetchAllImages();
    EXPECT_TRUE(service->loadProgress());
    EXPECT_EQ(QCoro::waitFor(std::move(fetching))->size(), 100u);
    EXPECT_FALSE(service->loadProgress());
}

// Qt paints and scales on the shared pool and waits for it on the GUI thread:
// a scan that took every thread of it froze the window until it ended.
TEST_F(FolderPhotoServiceTest, AScanLeavesTheSharedPoolFreeForTheWindow)
{
    for (int i = 0; i < 200; ++i)
        writePhoto(QStringLiteral("p%1.jpg").arg(i), 1'500'000'000 + i);
    std::once_flag once;
    std::optional<bool> startedAtOnce;
    const FolderScanner::Result result
        = FolderScanner::scan(library.path(), {}, {}, FolderScanner::Scope::everything(), [&](qint64 read) {
              // The first word comes a few dozen photos in, with most still to read.
              if (read < 200)
                  std::call_once(once, [&] { startedAtOnce = QThreadPool::globalInstance()->tryStart([] {}); });
          });
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_EQ(result.rows.size(), 200u);
    ASSERT_TRUE(startedAtOnce.has_value());
    EXPECT_TRUE(*startedAtOnce);
}

TEST_F(FolderPhotoServiceTest, ChangesOnDiskAreNotified)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    grantAccess();
    SharedAssetList assets = fetch();
    const QString id = assets->at(0).localIdentifier;
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);

    writePhoto(QStringLiteral("new/b.jpg"), 1'600'000'000);
    quiet();
    ASSERT_FALSE(changes.isEmpty());
    PhotoChange inserted = changes.takeFirst().at(0).value<PhotoChange>();
    EXPECT_EQ(inserted.inserted.size(), 1);
    ASSERT_TRUE(inserted.fetchAfterChanges);
    EXPECT_EQ(inserted.fetchAfterChanges.resolved()->size(), 2u);

    // Another program rates the photo in its sidecar.
    QFile sidecar(XmpSidecar::pathFor(library.filePath(QStringLiteral("a.jpg"))));
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar.fileName(), 4));
    quiet();
    ASSERT_FALSE(changes.isEmpty());
    PhotoChange rated = changes.takeFirst().at(0).value<PhotoChange>();
    ASSERT_EQ(rated.changed.size(), 1u);
    EXPECT_EQ(rated.changed[0].localIdentifier, id);
    EXPECT_EQ(rated.changed[0].rating, 4);

    QFile::remove(library.filePath(QStringLiteral("a.jpg")));
    quiet();
    ASSERT_FALSE(changes.isEmpty());
    PhotoChange removed = changes.takeFirst().at(0).value<PhotoChange>();
    EXPECT_EQ(removed.removed, QStringList{id});
}

TEST_F(FolderPhotoServiceTest, OurOwnSidecarWritesScanNothingAndOtherWritesStillDo)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("month/b.jpg"), 1'600'000'000);
    writeBytes(library.filePath(QStringLiteral("month/b.cr2")), "raw"); // a pair: two sidecars
    grantAccess();
    SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), 2u);
    const QString a = find(assets, QStringLiteral("a.jpg"))->localIdentifier;
    const QString b = find(assets, QStringLiteral("b.jpg"))->localIdentifier;
    LogCapture log;
    auto rescans = [&log] {
        const QStringList lines = log->lines(u"timing");
        return std::count_if(lines.cbegin(), lines.cend(),
                             [](const QString& line) { return line.startsWith(QLatin1String("photos.rescan ")); });
    };
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
    auto rate = [this](const QStringList& ids, int stars) {
        PhotoChangeRequest request;
        for (const QString& id : ids)
            request.ratings.push_back({id, stars});
        EXPECT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    };

    // Rated here: new sidecars, then ones of our own replaced.
    for (int stars : {3, 4}) {
        rate({a, b}, stars);
        quiet();
    }
    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("month/b.cr2.xmp"))), 4);
    EXPECT_EQ(rescans(), 0);
    EXPECT_EQ(changes.count(), 2) << "only the announcements of the ratings themselves";

    // Another program rewrites our sidecar before the quiet time is over: that is a change.
    rate({a}, 2);
    const QString sidecar = library.filePath(QStringLiteral("a.jpg.xmp"));
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 1));
    setTime(sidecar, 1'800'000'000);
    changes.clear();
    quiet();
    EXPECT_EQ(rescans(), 1);
    ASSERT_EQ(changes.count(), 1);
    PhotoChange rated = changes.takeFirst().at(0).value<PhotoChange>();
    ASSERT_EQ(rated.changed.size(), 1u);
    EXPECT_EQ(rated.changed[0].localIdentifier, a);
    EXPECT_EQ(rated.changed[0].rating, 1);

    // Our write and a new photo in the same folder within one quiet time: the folder is scanned.
    rate({b}, 5);
    writePhoto(QStringLiteral("month/c.jpg"), 1'700'000'000);
    changes.clear();
    quiet();
    EXPECT_EQ(rescans(), 2);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<PhotoChange>().inserted.size(), 1);
}

// Another program rewrites the rating the program just wrote and sets the
// sidecar's time back, as `exiftool -P` does: the edit is taken in the run,
// and the next start keeps it.
TEST_F(FolderPhotoServiceTest, AnEditThatKeepsTheSidecarsTimeIsTaken)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    grantAccess();
    const QString id = fetch()->at(0).localIdentifier;
    PhotoChangeRequest request;
    request.ratings.push_back({id, 4});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    quiet();
    const QString sidecar = library.filePath(QStringLiteral("a.jpg.xmp"));
    struct stat ours
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &ours), 0);
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);

    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 2));
    setModified(sidecar, ours.st_mtim);
    quiet();
    ASSERT_EQ(changes.count(), 1);
    const PhotoChange change = changes.at(0).at(0).value<PhotoChange>();
    ASSERT_EQ(change.changed.size(), 1u);
    EXPECT_EQ(change.changed[0].localIdentifier, id);
    EXPECT_EQ(change.changed[0].rating, 2);

    service.reset();
    service = makeService();
    EXPECT_EQ(fetch()->at(0).rating, 2);
}

// A sidecar noted within the tick of its last change, and edited in place in
// that tick by another program (as many bytes, the same times): on a
// whole-second file system nothing tells, and the watcher takes the file for
// the one noted. Once the tick is past the sidecar is read once more in the
// run, with nothing else starting a scan. What stood as it was is not
// announced again, and is noted for good: the next start does not read it.
TEST_F(FolderPhotoServiceTest, ASidecarEditedInTheTickOfItsNoteIsSeenOnceTheTickIsPast)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("b.jpg"), 1'600'000'000);
    grantAccess();
    const SharedAssetList assets = fetch();
    const QString a = find(assets, QStringLiteral("a.jpg"))->localIdentifier;
    const QString b = find(assets, QStringLiteral("b.jpg"))->localIdentifier;
    const QString aSidecar = library.filePath(QStringLiteral("a.jpg.xmp"));
    const QString bSidecar = library.filePath(QStringLiteral("b.jpg.xmp"));
    service->setWatchQuietInterval(3'600'000); // hears nothing in the test's time
    const auto restoreClock = qScopeGuard([] { FolderScanner::setFileClock(0); });
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
    const auto editInPlace = [](const QString& sidecar, int from, int to) {
        struct stat before
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &before), 0);
        QFile file(sidecar);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const QByteArray stars = QByteArray("xmp:Rating=\"") + QByteArray::number(from) + '"';
        ASSERT_TRUE(bytes.contains(stars));
        bytes.replace(stars, QByteArray("xmp:Rating=\"") + QByteArray::number(to) + '"');
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), qint64(before.st_size));
        file.close();
        setModified(sidecar, before.st_mtim);
    };
    // The file system's clock and the program's pass the tick.
    const auto passTheTick = [this](int minutes) {
        FolderScanner::setFileClock((qint64(::time(nullptr)) + 60 * minutes) * 1'000'000'000);
        clock.advance(5.0);
        QCoro::waitFor(service->existingAssets({}));
        test::TestClock::settle();
    };
    const auto onlyChange = [&changes](const QString& id, int stars) {
        ASSERT_EQ(changes.count(), 1);
        const PhotoChange change = changes.takeFirst().at(0).value<PhotoChange>();
        ASSERT_EQ(change.changed.size(), 1u);
        EXPECT_EQ(change.changed[0].localIdentifier, id);
        EXPECT_EQ(change.changed[0].rating, stars);
    };

    // Written by the program: a's edited in the tick, b's left as written.
    PhotoChangeRequest request;
    request.ratings = {{a, 4}, {b, 4}};
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    changes.clear();
    editInPlace(aSidecar, 4, 2);
    passTheTick(1);
    onlyChange(a, 2);

    // Another program's rating, read by a scan, then edited in the tick.
    ASSERT_TRUE(XmpSidecar::writeRating(bSidecar, 3));
    FolderScanner::setFileClock(0);
    EXPECT_EQ(find(fetch(), QStringLiteral("b.jpg"))->rating, 3);
    editInPlace(bSidecar, 3, 1);
    passTheTick(2);
    onlyChange(b, 1);

    // The catalogue made to hold other stars: a read of either sidecar would take theirs back.
    service.reset();
    {
        SqliteConnection db;
        ASSERT_FALSE(db.open(data.filePath(QStringLiteral("photos.catalog"))));
        ASSERT_FALSE(db.exec("UPDATE asset SET rating = 5, sidecarStars = 5"));
    }
    service = makeService();
    for (const Asset& asset : *fetch())
        EXPECT_EQ(asset.rating, 5) << asset.path.toStdString();
}

// The second read of what the program wrote looks at those sidecars alone,
// not at the folder they share with the rest of the library: another
// program's sidecar there that the watcher has not reported yet stays for the
// scan that report starts. A settle that falls due while a write is out waits
// until writes have paused a while, and then reads what is due.
TEST_F(FolderPhotoServiceTest, TheSecondReadOfWhatWasWrittenLooksAtThoseSidecarsAlone)
{
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        writePhoto(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')), 1'500'000'000 + i);
    grantAccess();
    const SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), size_t(count));
    const auto id = [&assets, this](int i) {
        return find(assets, QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')))->localIdentifier;
    };
    service->setWatchQuietInterval(3'600'000); // hears nothing in the test's time
    const auto restoreClock = qScopeGuard([] { FolderScanner::setFileClock(0); });
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);

    PhotoChangeRequest request;
    request.ratings = {{id(0), 4}, {id(1), 4}, {id(2), 4}};
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    // Edited in place within the tick, as many bytes and the same times: only a read tells.
    const QString edited = library.filePath(QStringLiteral("p001.jpg.xmp"));
    {
        struct stat before
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(edited).constData(), &before), 0);
        QFile file(edited);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        ASSERT_TRUE(bytes.contains("xmp:Rating=\"4\""));
        bytes.replace("xmp:Rating=\"4\"", "xmp:Rating=\"1\"");
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), qint64(before.st_size));
        file.close();
        setModified(edited, before.st_mtim);
    }
    ASSERT_TRUE(XmpSidecar::writeRating(library.filePath(QStringLiteral("p200.jpg.xmp")), 5));
    changes.clear();

    // A write out while the tick passes: held in the catalogue's thread.
    std::atomic<bool> release = false;
    service->folderWritable = [&release](const QString&) {
        release.wait(false);
        return true;
    };
    request.ratings = {{id(3), 2}};
    QCoro::Task<PhotoChangeResult> writing = service->performChanges(request);
    const qint64 foundBefore = FolderScanner::filesFound();
    FolderScanner::setFileClock((qint64(::time(nullptr)) + 60) * 1'000'000'000);
    clock.advance(5.0);
    EXPECT_EQ(changes.count(), 0);
    release = true;
    release.notify_all();
    ASSERT_FALSE(QCoro::waitFor(std::move(writing)).error);
    clock.advance(0.5);
    QCoro::waitFor(service->existingAssets({}));
    test::TestClock::settle();
    EXPECT_EQ(changes.count(), 1); // the write's own
    clock.advance(1.5);
    QCoro::waitFor(service->existingAssets({}));
    test::TestClock::settle();

    // The three photos written first and their sidecars, nothing else.
    EXPECT_LE(FolderScanner::filesFound() - foundBefore, 6);
    qsizetype p001Changes = 0;
    for (const QList<QVariant>& arguments : std::as_const(changes))
        for (const Asset& asset : arguments.at(0).value<PhotoChange>().changed) {
            EXPECT_NE(asset.localIdentifier.toStdString(), id(200).toStdString())
                << "another program's sidecar was read without a report";
            if (asset.localIdentifier == id(1)) {
                EXPECT_EQ(asset.rating, 1);
                ++p001Changes;
            }
        }
    EXPECT_EQ(p001Changes, 1);
}

// Changes heard while the catalogue is busy (a long write of ratings) wait for
// it together: their folder is scanned once, for all of them.
TEST_F(FolderPhotoServiceTest, ChangesHeardWhileTheCatalogueIsBusyAreScannedOnce)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    grantAccess();
    const QString a = fetch()->at(0).localIdentifier;
    LogCapture log;
    std::atomic<bool> release = false;
    service->folderWritable = [&release](const QString&) {
        release.wait(false);
        return true;
    };
    PhotoChangeRequest request;
    request.ratings.push_back({a, 3});
    QCoro::Task<PhotoChangeResult> rating = service->performChanges(request);
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
    for (const QString& name : {QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}) {
        writePhoto(name, 1'600'000'000);
        test::TestClock::settle();
        clock.advance(1.0); // the watcher reports it; the rescan waits for the rating
    }
    release = true;
    release.notify_all();
    EXPECT_FALSE(QCoro::waitFor(std::move(rating)).error);
    quiet();

    const QStringList timings = log->lines(u"timing");
    EXPECT_EQ(std::count_if(timings.cbegin(), timings.cend(),
                            [](const QString& line) { return line.startsWith(QLatin1String("photos.rescan ")); }),
              1);
    qsizetype inserted = 0;
    for (const QList<QVariant>& arguments : std::as_const(changes))
        inserted += arguments.at(0).value<PhotoChange>().inserted.size();
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(fetch()->size(), 3u);
}

// The program ends while the library is read, in the walk of its folders or
// among the photos being read: the scan stops at its next file, and leaves the
// catalogue as it was for the next start to read in full.
TEST_F(FolderPhotoServiceTest, TheEndingStopsAScanUnderWay)
{
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        writePhoto(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')), 1'500'000'000 + i);
    grantAccess();
    // The walk looks at the folder's entries ("." and ".." too) before any photo is read.
    for (int holdAt : {1, count + 12}) {
        SCOPED_TRACE(holdAt);
        service = makeService();
        LogCapture log;
        std::atomic<int> steps = 0;
        service->scanStep = [&steps, holdAt](const std::atomic<bool>& ending) {
            if (++steps >= holdAt)
                ending.wait(false); // held until the program ends
        };
        QCoro::Task<SharedAssetList> fetching = service->fetchAllImages();
        ASSERT_TRUE(test::waitUntil([&steps, holdAt] { return steps >= holdAt; }, 120'000));
        service.reset();
        EXPECT_TRUE(
            log->lines(u"photos").contains(QStringLiteral("a scan of the library stopped as the program ends")));
    }
    service = makeService();
    const SharedAssetList assets = fetch();
    EXPECT_EQ(assets->size(), size_t(count));
}

TEST_F(FolderPhotoServiceTest, RatingsReachTheCatalogueAndBothSidecars)
{
    writePhoto(QStringLiteral("pair.jpg"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.cr2")), "raw");
    // A sidecar another program left, with a property of its own.
    writeBytes(
        library.filePath(QStringLiteral("pair.jpg.xmp")),
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">Harbour</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>");
    grantAccess();
    SharedAssetList assets = fetch();
    const QString id = assets->at(0).localIdentifier;
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);

    PhotoChangeRequest request;
    request.ratings.push_back({id, 5});
    EXPECT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    ASSERT_GE(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<PhotoChange>().changed.at(0).rating, 5);
    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("pair.jpg.xmp"))), 5);
    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("pair.cr2.xmp"))), 5);

    if (!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) {
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"),
                       {QStringLiteral("-s3"), QStringLiteral("-XMP:Rating"), QStringLiteral("-XMP:Title"),
                        library.filePath(QStringLiteral("pair.jpg.xmp"))});
        ASSERT_TRUE(exiftool.waitForFinished(exiftoolWaitMs));
        EXPECT_EQ(QString::fromUtf8(exiftool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                  (QStringList{QStringLiteral("5"), QStringLiteral("Harbour")}));
    }

    // The rating is kept in the catalogue: a restart reads it back without the sidecar.
    QFile::remove(library.filePath(QStringLiteral("pair.jpg.xmp")));
    service = makeService();
    EXPECT_EQ(fetch()->at(0).rating, 5);
}

// An owed write looks at its photo's sidecars as it is made: stars other than
// its own and those it may land over are another program's, given after its
// judgement. They stay, the catalogue takes them, the pair's other sidecar is
// brought to them where it can be written, and the write is not owed again.
TEST_F(FolderPhotoServiceTest, AnOwedWriteYieldsToStarsItMayNotLandOver)
{
    struct Case
    {
        const char* name;
        int jpeg, raw; // what the pair's sidecars hold; -1: none
        bool writable;
        int atEnd; // the catalogue's and both sidecars' stars after the write of 5 over 3
        bool superseded, refused;
    };
    const Case cases[] = {
        {"the stars judged over", 3, 3, true, 5, false, false},
        {"one sidecar written already", 5, 3, true, 5, false, false},
        {"no sidecar yet", -1, -1, true, 5, false, false},
        {"another program's on the RAW's", 3, 1, true, 1, true, false},
        {"another program's on the JPEG's", 2, 3, true, 2, true, false},
        {"another program's, folder not writable", 3, 1, false, 1, true, false},
        {"the stars judged over, folder not writable", 3, 3, false, 3, false, true},
    };
    writePhoto(QStringLiteral("pair.jpg"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.cr2")), "raw");
    grantAccess();
    const QString id = fetch()->at(0).localIdentifier;
    const QString jpeg = library.filePath(QStringLiteral("pair.jpg.xmp"));
    const QString raw = library.filePath(QStringLiteral("pair.cr2.xmp"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->folderWritable = [](const QString&) { return true; };
        PhotoChangeRequest before;
        before.ratings.push_back({id, 3});
        ASSERT_FALSE(QCoro::waitFor(service->performChanges(before)).error);
        for (const auto& [sidecar, stars] : {std::pair{jpeg, c.jpeg}, std::pair{raw, c.raw}}) {
            if (stars < 0)
                QFile::remove(sidecar);
            else
                ASSERT_TRUE(XmpSidecar::writeRating(sidecar, stars));
        }
        service->folderWritable = [writable = c.writable](const QString&) { return writable; };
        QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
        PhotoChangeRequest owed;
        owed.ratings.push_back({id, 5, StarSet::of(3)});
        const PhotoChangeResult result = QCoro::waitFor(service->performChanges(owed));
        ASSERT_FALSE(result.error);
        EXPECT_EQ(result.superseded.contains(id), c.superseded);
        if (c.superseded) {
            EXPECT_EQ(result.superseded.value(id), c.atEnd);
        }
        EXPECT_EQ(result.refused.contains(id), c.refused);
        EXPECT_EQ(fetch()->at(0).rating, c.refused ? 3 : c.atEnd);
        if (!c.refused) {
            ASSERT_GE(changes.count(), 1) << "the catalogue's change is announced";
            EXPECT_EQ(changes.at(0).at(0).value<PhotoChange>().changed.at(0).rating, c.atEnd);
        }
        if (c.writable) {
            EXPECT_EQ(XmpSidecar::readRating(jpeg), c.atEnd);
            EXPECT_EQ(XmpSidecar::readRating(raw), c.atEnd);
        } else {
            EXPECT_EQ(XmpSidecar::readRating(jpeg), c.jpeg);
            EXPECT_EQ(XmpSidecar::readRating(raw), c.raw);
        }
    }
}

// What the library shows of a RAW+JPEG pair holds the stars each of its
// sidecars holds, and is told whenever they change, also where the photo's
// rating stays (one sidecar brought to the other's stars, by another program
// or by this one): a judgement of the photo is made over what each held.
TEST_F(FolderPhotoServiceTest, APairShowsTheStarsEachOfItsSidecarsHolds)
{
    using Stars = std::optional<Asset::PairStars>;
    writePhoto(QStringLiteral("pair.JPG"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.ARW")), "raw");
    const QString jpeg = library.filePath(QStringLiteral("pair.JPG.xmp"));
    const QString raw = library.filePath(QStringLiteral("pair.ARW.xmp"));
    ASSERT_TRUE(XmpSidecar::writeRating(jpeg, 1));
    ASSERT_TRUE(XmpSidecar::writeRating(raw, 3));
    setTime(jpeg, 1'600'000'000);
    setTime(raw, 1'600'003'600);
    grantAccess();
    EXPECT_EQ(fetch()->at(0).rating, 3) << "the newer sidecar's";
    EXPECT_EQ(fetch()->at(0).pairStars, Stars(Asset::PairStars{1, 3}));
    const auto lastTold = [](const QSignalSpy& changes) {
        const PhotoChange change = changes.last().at(0).value<PhotoChange>();
        return change.changed.size() == 1 ? change.changed.front().pairStars : Stars();
    };

    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
    ASSERT_TRUE(XmpSidecar::writeRating(jpeg, 3));
    quiet();
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(lastTold(changes), Stars(Asset::PairStars{3, 3}));
    EXPECT_EQ(fetch()->at(0).rating, 3);

    // The RAW's rated: the photo's stars, and the JPEG's is brought to them.
    changes.clear();
    ASSERT_TRUE(XmpSidecar::writeRating(raw, 4));
    quiet();
    quiet();
    EXPECT_EQ(XmpSidecar::readRating(jpeg), 4);
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(lastTold(changes), Stars(Asset::PairStars{4, 4}));
    EXPECT_EQ(fetch()->at(0).pairStars, Stars(Asset::PairStars{4, 4}));
}

// A pair's sidecars that disagree (a RAW developer wrote one of them) are each
// judged over what that sidecar held: the JPEG's older 1 is no other
// program's rating where the photo was judged showing the RAW's 3. Where
// they were not told apart (a note of an earlier version), the one set
// serves both, as before.
TEST_F(FolderPhotoServiceTest, AnOwedWriteOfAPairLooksAtEachSidecarWithWhatThatOneHeld)
{
    struct Case
    {
        const char* name;
        int jpeg, raw; // what the pair's sidecars hold now
        SidecarStarSets over;
        int atEnd; // the catalogue's and both sidecars' stars after the write of 5
    };
    const SidecarStarSets split{StarSet::of(1), StarSet::of(3)};
    const Case cases[] = {
        {"each as judged", 1, 3, split, 5},          {"the JPEG's written already", 5, 3, split, 5},
        {"not told apart", 1, 3, StarSet::of(3), 1}, {"the JPEG's changed to the RAW's", 3, 3, split, 3},
        {"the RAW's changed", 1, 4, split, 4},       {"the RAW's changed to the JPEG's", 1, 1, split, 1},
    };
    writePhoto(QStringLiteral("pair.JPG"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.ARW")), "raw");
    grantAccess();
    const QString id = fetch()->at(0).localIdentifier;
    const QString jpeg = library.filePath(QStringLiteral("pair.JPG.xmp"));
    const QString raw = library.filePath(QStringLiteral("pair.ARW.xmp"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(XmpSidecar::writeRating(jpeg, c.jpeg));
        ASSERT_TRUE(XmpSidecar::writeRating(raw, c.raw));
        PhotoChangeRequest owed;
        owed.ratings.push_back({id, 5, c.over});
        const PhotoChangeResult result = QCoro::waitFor(service->performChanges(owed));
        ASSERT_FALSE(result.error);
        EXPECT_TRUE(result.refused.isEmpty());
        EXPECT_EQ(result.superseded.value(id, 5), c.atEnd);
        EXPECT_EQ(XmpSidecar::readRating(jpeg), c.atEnd);
        EXPECT_EQ(XmpSidecar::readRating(raw), c.atEnd);
        EXPECT_EQ(fetch()->at(0).rating, c.atEnd);
    }
}

// A pair's owed write that lands where one sidecar holds its stars already
// (written before the other could be): that one is left as it is, its bytes
// and its time, so a program that watches times sees no change that is none.
TEST_F(FolderPhotoServiceTest, AnOwedWriteLeavesASidecarThatHoldsItsStarsAlready)
{
    writePhoto(QStringLiteral("pair.JPG"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.ARW")), "raw");
    grantAccess();
    const QString id = fetch()->at(0).localIdentifier;
    const QString jpeg = library.filePath(QStringLiteral("pair.JPG.xmp"));
    const QString raw = library.filePath(QStringLiteral("pair.ARW.xmp"));
    ASSERT_TRUE(XmpSidecar::writeRating(jpeg, 3));
    ASSERT_TRUE(XmpSidecar::writeRating(raw, 3));
    ASSERT_TRUE(XmpSidecar::writeRating(jpeg, 5));
    setTime(jpeg, 1'600'000'000);
    const auto stamp = [](const QString& path) {
        struct stat info
        {
        };
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return std::tuple{qint64(info.st_ino), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
                          file.readAll()};
    };
    const auto before = stamp(jpeg);

    PhotoChangeRequest owed;
    owed.ratings.push_back({id, 5, SidecarStarSets{StarSet::of(3), StarSet::of(3)}});
    const PhotoChangeResult result = QCoro::waitFor(service->performChanges(owed));
    ASSERT_FALSE(result.error);
    EXPECT_TRUE(result.refused.isEmpty() && result.superseded.isEmpty());
    EXPECT_EQ(XmpSidecar::readRating(raw), 5);
    EXPECT_EQ(stamp(jpeg), before) << "not written again";
    EXPECT_EQ(fetch()->at(0).rating, 5);
}

TEST_F(FolderPhotoServiceTest, AWriteUnderWayWhenTheLibraryGoesStopsAtTheNextPhotoAndKeepsWhatItWrote)
{
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        writePhoto(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')), 1'500'000'000 + i);
    grantAccess();
    PhotoChangeRequest request;
    for (const Asset& asset : *fetch())
        request.ratings.push_back({asset.localIdentifier, 4});

    // The program ends while the sidecars are written: the write ends with it.
    {
        QCoro::Task<PhotoChangeResult> writing = service->performChanges(request);
        service.reset();
    }
    int written = 0;
    for (int i = 0; i < count; ++i)
        if (XmpSidecar::readRating(library.filePath(QStringLiteral("p%1.jpg.xmp").arg(i, 3, 10, QLatin1Char('0'))))
            == 4)
            ++written;
    EXPECT_LT(written, count);

    // What was written is the library's: each photo holds what its sidecar says.
    service = makeService();
    for (const Asset& asset : *fetch())
        EXPECT_EQ(asset.rating, XmpSidecar::readRating(XmpSidecar::pathFor(asset.path)).value_or(0))
            << asset.path.toStdString();
}

// A folder on a file system mounted read-only: the note says so, as the
// deletion review does, rather than blame the folder.
TEST_F(FolderPhotoServiceTest, ASidecarOwedOnAReadOnlyFileSystemSaysSo)
{
    const QString mounted = library.filePath(QStringLiteral("card"));
    ASSERT_TRUE(QDir().mkpath(mounted));
    const QByteArray at = QFile::encodeName(mounted);
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << qPrintable(qt_error_string(errno));
    struct Unmount
    {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{at};
    writePhoto(QStringLiteral("card/a.jpg"), 1'500'000'000);
    grantAccess();
    const QString id = fetch()->at(0).localIdentifier;
    ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=512k"), 0);
    QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);
    PhotoChangeRequest request;
    request.ratings.push_back({id, 4});
    const PhotoChangeResult result = QCoro::waitFor(service->performChanges(request));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.refused, QStringList{id});
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(),
              FolderPhotoService::owedSidecarNote(QStringLiteral("card/a.jpg.xmp"),
                                                  QString::fromLocal8Bit(std::strerror(EROFS)), 1));
}

// Tests run as root, for whom no permission bit blocks a write: the folder
// "read-only" is one the service is told it cannot write, as access(2) would say.
TEST_F(FolderPhotoServiceTest, RatingsThatCannotGoBesideThePhotoAreKeptAndSaidOnce)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("b.jpg"), 1'600'000'000);
    writePhoto(QStringLiteral("read-only/c.jpg"), 1'700'000'000);
    writePhoto(QStringLiteral("sub/e.jpg"), 1'800'000'000);
    const QByteArray foreign = "\x01\x02 not xmp at all";
    writeBytes(library.filePath(QStringLiteral("b.jpg.xmp")), foreign);
    writeBytes(library.filePath(QStringLiteral("sub/e.jpg.xmp")), foreign);
    const QString readOnly = library.filePath(QStringLiteral("read-only"));
    service->folderWritable = [readOnly](const QString& folder) { return folder != readOnly; };
    grantAccess();
    SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), 4u);
    QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);
    PhotoChangeRequest request;
    for (const Asset& asset : *assets)
        if (!asset.path.endsWith(QStringLiteral("e.jpg")))
            request.ratings.push_back({asset.localIdentifier, 3});
    const PhotoChangeResult result = QCoro::waitFor(service->performChanges(request));
    EXPECT_FALSE(result.error);
    QString readOnlyPhoto;
    for (const Asset& asset : *assets)
        if (asset.path.endsWith(QStringLiteral("c.jpg")))
            readOnlyPhoto = asset.localIdentifier;
    EXPECT_EQ(result.refused, QStringList{readOnlyPhoto}) << "owed while its folder cannot be written";

    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("a.jpg.xmp"))), 3);
    QFile untouched(library.filePath(QStringLiteral("b.jpg.xmp")));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), foreign) << "another program's file is never replaced";
    EXPECT_FALSE(QFile::exists(library.filePath(QStringLiteral("read-only/c.jpg.xmp"))));
    QStringList said;
    for (const QList<QVariant>& arguments : std::as_const(notes))
        said << arguments.at(0).toString();
    said.sort();
    EXPECT_EQ(said,
              (QStringList{FolderPhotoService::foreignSidecarNote(QStringLiteral("b.jpg.xmp"), 1),
                           FolderPhotoService::owedSidecarNote(QStringLiteral("read-only/c.jpg.xmp"),
                                                               QStringLiteral("the folder can't be written"), 1)}));
    EXPECT_EQ(said.first(),
              QStringLiteral("Ratings can't be written into b.jpg.xmp, a sidecar another program made; "
                             "they are kept in Corvellane"));
    EXPECT_EQ(said.last(),
              QStringLiteral("The rating can't be written into read-only/c.jpg.xmp for now (the folder can't be "
                             "written); Corvellane keeps it and writes it again"));

    // Another program's sidecar refused later: the note counts both and still
    // names the first; the same sidecars again tell nothing new.
    notes.clear();
    PhotoChangeRequest later;
    for (const Asset& asset : *assets)
        if (asset.path.endsWith(QStringLiteral("e.jpg")) || asset.path.endsWith(QStringLiteral("/b.jpg")))
            later.ratings.push_back({asset.localIdentifier, 3});
    ASSERT_EQ(later.ratings.size(), 2u);
    EXPECT_FALSE(QCoro::waitFor(service->performChanges(later)).error);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(),
              QStringLiteral("Ratings can't be written into 2 sidecars other programs "
                             "made (the first: b.jpg.xmp); they are kept in Corvellane"));
    EXPECT_FALSE(QCoro::waitFor(service->performChanges(later)).error);
    EXPECT_EQ(notes.size(), 1);

    // The catalogue kept every rating but the one owed, which keeps the photo's
    // earlier rating as its sidecar does; written once the folder takes it,
    // and the note of it goes.
    notes.clear();
    service->folderWritable = [](const QString&) { return true; };
    PhotoChangeRequest again;
    again.ratings.push_back({readOnlyPhoto, 3});
    EXPECT_TRUE(QCoro::waitFor(service->performChanges(again)).refused.isEmpty());
    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("read-only/c.jpg.xmp"))), 3);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(), FolderPhotoService::foreignSidecarNote(QStringLiteral("b.jpg.xmp"), 2))
        << "what still holds";
    service = makeService();
    for (const Asset& asset : *fetch())
        EXPECT_EQ(asset.rating, 3) << asset.path.toStdString();

    // A library folder that cannot be written is "limited": it loads all the same.
    const QString root = QDir(library.path()).absolutePath();
    service->folderWritable = [root](const QString& folder) { return folder != root; };
    EXPECT_EQ(service->authorizationStatus(), PhotoAuthorization::limited);
}

// What the sidecar is decides before whether its folder can be written: another
// program's file in a folder not writable now is never owed nor promised a
// rewrite, and is named as another program's from the start.
TEST_F(FolderPhotoServiceTest, AnotherProgramsSidecarInAFolderNotWritableIsNeverOwed)
{
    writePhoto(QStringLiteral("x.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("y.jpg"), 1'600'000'000);
    const QString foreign = library.filePath(QStringLiteral("x.jpg.xmp"));
    writeBytes(foreign, "notes\n");
    grantAccess();
    SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), 2u);
    const QString y = find(assets, QStringLiteral("y.jpg"))->localIdentifier;
    service->folderWritable = [](const QString&) { return false; };
    QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);
    PhotoChangeRequest request;
    for (const Asset& asset : *assets)
        request.ratings.push_back({asset.localIdentifier, 3});
    EXPECT_EQ(QCoro::waitFor(service->performChanges(request)).refused.join(u' ').toStdString(), y.toStdString())
        << "only y.jpg's rating is owed";
    QStringList said;
    for (const QList<QVariant>& arguments : std::as_const(notes))
        said << arguments.at(0).toString();
    EXPECT_EQ(said.join(u'\n').toStdString(),
              (QStringList{FolderPhotoService::foreignSidecarNote(QStringLiteral("x.jpg.xmp"), 1),
                           FolderPhotoService::owedSidecarNote(QStringLiteral("y.jpg.xmp"),
                                                               QStringLiteral("the folder can't be written"), 1)})
                  .join(u'\n')
                  .toStdString());

    // Writable again: the owed one lands, the other program's file stays as it was.
    notes.clear();
    service->folderWritable = [](const QString&) { return true; };
    EXPECT_TRUE(QCoro::waitFor(service->performChanges(request)).refused.isEmpty());
    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("y.jpg.xmp"))), 3);
    QFile untouched(foreign);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), QByteArray("notes\n"));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(), FolderPhotoService::foreignSidecarNote(QStringLiteral("x.jpg.xmp"), 1));
}

// A sidecar the user made read-only (one this program wrote, even) is never
// replaced, and not taken for another program's either: its rating is owed,
// the photo keeps its earlier one, and the write lands once the file may be
// written again.
TEST_F(FolderPhotoServiceTest, ARatingForASidecarMadeReadOnlyIsOwedUntilItMayBeWritten)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    grantAccess();
    const QString a = fetch()->at(0).localIdentifier;
    const QString sidecar = library.filePath(QStringLiteral("a.jpg.xmp"));
    auto rate = [this, a](int stars) {
        PhotoChangeRequest request;
        request.ratings.push_back({a, stars});
        const PhotoChangeResult result = QCoro::waitFor(service->performChanges(request));
        EXPECT_FALSE(result.error);
        return result.refused;
    };
    EXPECT_TRUE(rate(2).isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0444), 0);
    QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);

    EXPECT_EQ(rate(4), QStringList{a});
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 2);
    EXPECT_EQ(fetch()->at(0).rating, 2) << "the catalogue agrees with the sidecar";
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(),
              QStringLiteral("The rating can't be written into a.jpg.xmp for now (cannot write: the file is "
                             "read-only); Corvellane keeps it and writes it again"));

    ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0644), 0);
    EXPECT_TRUE(rate(4).isEmpty());
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.at(1).at(0).toString(), QString()) << "nothing is owed any more";
}

// A cause that lasts (a full disk) owes every photo of every batch until it
// is over: the log says so once a batch, how many, the first and why.
TEST_F(FolderPhotoServiceTest, OwedWritesAreLoggedOnceABatch)
{
    for (int i = 0; i < 3; ++i) {
        const QString photo = writePhoto(QStringLiteral("p%1.jpg").arg(i), 1'500'000'000 + i);
        ASSERT_TRUE(XmpSidecar::writeRating(XmpSidecar::pathFor(photo), 1));
        ASSERT_EQ(::chmod(QFile::encodeName(XmpSidecar::pathFor(photo)).constData(), 0444), 0);
    }
    grantAccess();
    PhotoChangeRequest request;
    for (const Asset& asset : *fetch())
        request.ratings.push_back({asset.localIdentifier, 3});
    LogCapture log;
    EXPECT_EQ(QCoro::waitFor(service->performChanges(request)).refused.size(), 3);
    QStringList owed = log->lines(u"photos");
    owed.removeIf([](const QString& line) { return !line.contains(QLatin1String("sent again")); });
    EXPECT_EQ(owed.join(u'\n').toStdString(),
              QStringLiteral("3 sidecar writes are not done yet, and are sent again (the first, of p0.jpg: %1: "
                             "cannot write: the file is read-only)")
                  .arg(library.filePath(QStringLiteral("p0.jpg.xmp")))
                  .toStdString());
}

// The note of owed sidecars names only what is still owed where it stands: a
// photo removed, moved or deleted, or its RAW alternate gone, owes nothing at
// its old path, and another folder owes nothing of this one.
TEST_F(FolderPhotoServiceTest, TheOwedNoteForgetsSidecarsWhosePhotoIsNoLongerThere)
{
    writePhoto(QStringLiteral("a-removed.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("b-moved.jpg"), 1'600'000'000);
    writePhoto(QStringLiteral("c-pair.jpg"), 1'700'000'000);
    writeBytes(library.filePath(QStringLiteral("c-pair.cr2")), "raw");
    writePhoto(QStringLiteral("d-deleted.jpg"), 1'800'000'000);
    grantAccess();
    SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), 4u);
    service->folderWritable = [](const QString&) { return false; };
    PhotoChangeRequest request;
    for (const Asset& asset : *assets)
        request.ratings.push_back({asset.localIdentifier, 3});
    QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);
    EXPECT_EQ(QCoro::waitFor(service->performChanges(request)).refused.size(), 4);
    const auto owed = [](const char* first, int count) {
        return FolderPhotoService::owedSidecarNote(QString::fromLatin1(first),
                                                   QStringLiteral("the folder can't be written"), count)
            .toStdString();
    };
    // Each change says the note once.
    const auto said = [&notes]() {
        EXPECT_EQ(notes.size(), 1);
        return notes.isEmpty() ? std::string() : notes.takeFirst().at(0).toString().toStdString();
    };
    EXPECT_EQ(said(), owed("a-removed.jpg.xmp", 5));

    ASSERT_TRUE(QFile::remove(library.filePath(QStringLiteral("a-removed.jpg"))));
    quiet();
    EXPECT_EQ(said(), owed("b-moved.jpg.xmp", 4));
    ASSERT_TRUE(QFile::rename(library.filePath(QStringLiteral("b-moved.jpg")),
                              library.filePath(QStringLiteral("e-moved.jpg"))));
    quiet();
    // The first owed of those left: the photo's own sidecar goes before its RAW's.
    EXPECT_EQ(said(), owed("c-pair.jpg.xmp", 3));
    ASSERT_TRUE(QFile::remove(library.filePath(QStringLiteral("c-pair.cr2"))));
    quiet();
    EXPECT_EQ(said(), owed("c-pair.jpg.xmp", 2));
    const PhotoDeletion deletion
        = QCoro::waitFor(service->deleteAssets({find(assets, QStringLiteral("d-deleted.jpg"))->localIdentifier}));
    EXPECT_EQ(deletion.deleted.size(), 1);
    EXPECT_EQ(said(), owed("c-pair.jpg.xmp", 1));

    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    chosen = other.path();
    EXPECT_EQ(QCoro::waitFor(service->requestAuthorization()), PhotoAuthorization::limited);
    EXPECT_TRUE(fetch()->empty());
    EXPECT_EQ(said(), "");
}

TEST_F(FolderPhotoServiceTest, AlbumsKeepTheirMembersAcrossARestart)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("b.jpg"), 1'600'000'000);
    grantAccess();
    SharedAssetList assets = fetch();
    const QString a = assets->at(0).localIdentifier, b = assets->at(1).localIdentifier;
    PhotoChangeRequest create;
    create.albums.push_back(
        {QString(), QStringLiteral("corvellane \u2013 to delete"), {a, b, QStringLiteral("unknown")}, {}});
    EXPECT_FALSE(QCoro::waitFor(service->performChanges(create)).error);
    auto albums = service->albumsTitled(QStringLiteral("corvellane \u2013 to delete"));
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(service->albumMembers(albums[0].identifier), (QSet<QString>{a, b}));

    PhotoChangeRequest remove;
    remove.albums.push_back({albums[0].identifier, QString(), {}, {a}});
    EXPECT_FALSE(QCoro::waitFor(service->performChanges(remove)).error);
    service = makeService();
    fetch();
    EXPECT_EQ(service->albumMembers(albums[0].identifier), QSet<QString>{b});
}

TEST_F(FolderPhotoServiceTest, DeletionMovesEveryFileOfAPhotoToTheTrash)
{
    writePhoto(QStringLiteral("pair.jpg"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.nef")), "raw");
    writePhoto(QStringLiteral("keep.jpg"), 1'600'000'000);
    grantAccess();
    SharedAssetList assets = fetch();
    const QString pair = find(assets, QStringLiteral("pair.jpg"))->localIdentifier;
    PhotoChangeRequest rating;
    rating.ratings.push_back({pair, 1});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(rating)).error);

    confirm = false;
    PhotoDeletion declined = QCoro::waitFor(service->deleteAssets({pair}));
    EXPECT_TRUE(declined.cancelled);
    EXPECT_TRUE(QFile::exists(library.filePath(QStringLiteral("pair.jpg"))));

    confirm = true;
    PhotoDeletion result = QCoro::waitFor(service->deleteAssets({pair, QStringLiteral("NOT-IN-LIBRARY/L0/001")}));
    EXPECT_EQ(result.deleted, QStringList{pair});
    EXPECT_TRUE(result.failed.contains(QStringLiteral("NOT-IN-LIBRARY/L0/001")));
    for (const char* name : {"pair.jpg", "pair.nef", "pair.jpg.xmp", "pair.nef.xmp"})
        EXPECT_FALSE(QFile::exists(library.filePath(QString::fromLatin1(name)))) << name;
    const QString trash = dataHome.filePath(QStringLiteral("Trash"));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/files/pair.jpg")));
    QFile info(trash + QStringLiteral("/info/pair.jpg.trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        info.readAll().contains("Path=" + QUrl::toPercentEncoding(library.filePath(QStringLiteral("pair.jpg")), "/")));
    EXPECT_EQ(relativePaths(*fetch(), library.path()), QStringList{QStringLiteral("keep.jpg")});
}

TEST_F(FolderPhotoServiceTest, CloudIdentifiersAreComputedOnceAndFollowTheFile)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000, Qt::red);
    writePhoto(QStringLiteral("b/a.jpg"), 1'600'000'000, Qt::red);
    grantAccess();
    SharedAssetList assets = fetch();
    const QString a = assets->at(0).localIdentifier, copy = assets->at(1).localIdentifier;
    auto identifiers = QCoro::waitFor(service->cloudIdentifiers({a, copy, QStringLiteral("unknown")}));
    ASSERT_EQ(identifiers.size(), 2);
    EXPECT_EQ(identifiers.value(a), identifiers.value(copy)) << "the same file content everywhere";
    EXPECT_EQ(identifiers.value(a).size(), 64);

    writePhoto(QStringLiteral("a.jpg"), 1'500'000'100, Qt::blue);
    fetch();
    auto after = QCoro::waitFor(service->cloudIdentifiers({a}));
    EXPECT_NE(after.value(a), identifiers.value(a));
}

// As the scan: reading many files must not take the pool Qt paints with.
TEST_F(FolderPhotoServiceTest, CloudIdentifiersLeaveTheSharedPoolFreeForTheWindow)
{
    for (int i = 0; i < 200; ++i)
        writePhoto(QStringLiteral("p%1.jpg").arg(i), 1'500'000'000 + i);
    grantAccess();
    QStringList ids;
    for (const Asset& asset : *fetch())
        ids << asset.localIdentifier;
    ASSERT_EQ(ids.size(), 200);
    // Gone before the work is queued, so each read fails with a line in the log, said from the reading thread.
    for (int i = 0; i < 200; ++i)
        QFile::remove(library.filePath(QStringLiteral("p%1.jpg").arg(i)));

    struct PoolProbe : LogSink
    {
        std::once_flag once;
        std::optional<bool> startedAtOnce;
        void write(const LogRecord& record) override
        {
            if (record.message.startsWith(QLatin1String("no cloud identifier")))
                std::call_once(once, [this] { startedAtOnce = QThreadPool::globalInstance()->tryStart([] {}); });
        }
    };
    auto probe = std::make_shared<PoolProbe>();
    const std::shared_ptr<LogSink> previous = Log::setSink(probe);
    const auto restore = qScopeGuard([&] { Log::setSink(previous); });
    EXPECT_TRUE(QCoro::waitFor(service->cloudIdentifiers(ids)).isEmpty());
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(probe->startedAtOnce.has_value());
    EXPECT_TRUE(*probe->startedAtOnce);
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

TEST_F(FolderPhotoServiceTest, CreationCopiesIntoTheAlbumFolderAllOrNothing)
{
    writePhoto(QStringLiteral("IMG_1.jpg"), 1'500'000'000);
    grantAccess();
    fetch();
    PhotoChangeRequest makeAlbum;
    makeAlbum.albums.push_back({QString(), QStringLiteral("Trip/../Lisbon"), {}, {}});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(makeAlbum)).error);
    const QString album = service->albumsTitled(QStringLiteral("Trip/../Lisbon")).at(0).identifier;

    QTemporaryDir outside;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    ASSERT_TRUE(image.save(outside.filePath(QStringLiteral("IMG_1.jpg")), "JPEG"));
    writeBytes(outside.filePath(QStringLiteral("IMG_1.CR2")), "raw");
    ASSERT_TRUE(image.save(outside.filePath(QStringLiteral("b.jpg")), "JPEG"));

    // A missing file fails the batch: nothing of it stays in the library.
    std::vector<PhotoCreationItem> failing{
        {QStringLiteral("one"), outside.filePath(QStringLiteral("b.jpg")), QStringLiteral("b.jpg"), {}, 2},
        {QStringLiteral("two"), outside.filePath(QStringLiteral("gone.jpg")), QStringLiteral("gone.jpg"), {}, 0}};
    PhotoCreation failed = QCoro::waitFor(service->createAssets(failing, album));
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.created.empty());
    const QString folder = library.filePath(QStringLiteral("Imported/Trip_.._Lisbon"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

    std::vector<PhotoCreationItem> items{
        {QStringLiteral("one"), outside.filePath(QStringLiteral("IMG_1.jpg")), QStringLiteral("IMG_1.jpg"),
         outside.filePath(QStringLiteral("IMG_1.CR2")), 4},
        {QStringLiteral("two"), outside.filePath(QStringLiteral("b.jpg")), QStringLiteral("../../IMG_1.jpg"), {}, 0}};
    PhotoCreation created = QCoro::waitFor(service->createAssets(items, album));
    ASSERT_FALSE(created.error) << created.error->toStdString();
    ASSERT_EQ(created.created.size(), 2u);
    EXPECT_EQ(created.created[0].first, QStringLiteral("one"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("IMG_1 2.jpg"), QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.CR2.xmp"),
                           QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_1.jpg.xmp")}));
    EXPECT_EQ(XmpSidecar::readRating(folder + QStringLiteral("/IMG_1.jpg.xmp")), 4);
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("IMG_1.jpg")))) << "the source stays where it is";
    EXPECT_EQ(service->albumMembers(album), (QSet<QString>{created.created[0].second, created.created[1].second}));
    EXPECT_EQ(QCoro::waitFor(service->existingAssets({created.created[0].second, QStringLiteral("x")})),
              std::optional<QSet<QString>>(QSet<QString>{created.created[0].second}));

    // The watcher sees the copies too, but they are not counted twice.
    quiet();
    EXPECT_EQ(fetch()->size(), 3u);
}

TEST_F(FolderPhotoServiceTest, CreationNeverReplacesAFileAndKeepsPairsTogether)
{
    // Before the library has loaded it cannot say which assets it holds.
    EXPECT_EQ(QCoro::waitFor(service->existingAssets({QStringLiteral("x")})), std::nullopt);
    grantAccess();
    fetch();
    // A RAW file of the pair's name is there already, though its photo is not.
    writeBytes(library.filePath(QStringLiteral("Imported/IMG_2.CR2")), "someone else's raw");
    writeBytes(library.filePath(QStringLiteral("Imported/.hidden.jpg")), "someone else's hidden photo");
    QTemporaryDir outside;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    ASSERT_TRUE(image.save(outside.filePath(QStringLiteral("IMG_2.jpg")), "JPEG"));
    writeBytes(outside.filePath(QStringLiteral("IMG_2.CR2")), "raw");
    std::vector<PhotoCreationItem> items{{QStringLiteral("pair"), outside.filePath(QStringLiteral("IMG_2.jpg")),
                                          QStringLiteral("IMG_2.jpg"), outside.filePath(QStringLiteral("IMG_2.CR2")),
                                          0},
                                         {QStringLiteral("hidden"),
                                          outside.filePath(QStringLiteral("IMG_2.jpg")),
                                          QStringLiteral(".hidden.jpg"),
                                          {},
                                          0}};
    PhotoCreation created = QCoro::waitFor(service->createAssets(items, QString()));
    ASSERT_FALSE(created.error) << created.error->toStdString();
    EXPECT_EQ(QDir(library.filePath(QStringLiteral("Imported"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral(".hidden.jpg"), QStringLiteral("IMG_2 2.CR2"), QStringLiteral("IMG_2 2.jpg"),
                           QStringLiteral("IMG_2.CR2"), QStringLiteral("hidden.jpg")}))
        << "no partial file is left behind either";
    QFile kept(library.filePath(QStringLiteral("Imported/IMG_2.CR2")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("someone else's raw"));
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// Each folder keeps its own catalogue: moving, renaming, copying or switching
// away and back never changes an identifier or loses a rating.
class FolderCatalogueTest : public FolderPhotoServiceTest
{
protected:
    // Rates the photos 1, 2, … in order and answers their identifiers by file name.
    QHash<QString, QString> rateAll(const SharedAssetList& assets)
    {
        QHash<QString, QString> ids;
        PhotoChangeRequest request;
        int stars = 0;
        for (const Asset& asset : *assets) {
            ids.insert(QFileInfo(asset.path).fileName(), asset.localIdentifier);
            request.ratings.push_back({asset.localIdentifier, ++stars});
        }
        EXPECT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
        return ids;
    }

    // What a fetch holds: file name → (identifier, rating).
    QHash<QString, std::pair<QString, int>> contents(const SharedAssetList& assets)
    {
        QHash<QString, std::pair<QString, int>> found;
        for (const Asset& asset : *assets)
            found.insert(QFileInfo(asset.path).fileName(), {asset.localIdentifier, asset.rating});
        return found;
    }

    void choose(const QString& folder)
    {
        chosen = folder;
        ASSERT_EQ(QCoro::waitFor(service->requestAuthorization()), PhotoAuthorization::authorized);
    }

    void setUpLibrary()
    {
        writePhoto(QStringLiteral("2023/a.jpg"), 1'500'000'000);
        writePhoto(QStringLiteral("2023/b.jpg"), 1'600'000'000, Qt::red);
        writePhoto(QStringLiteral("c.jpg"), 1'700'000'000, Qt::blue);
        grantAccess();
        ids = rateAll(fetch());
        ASSERT_EQ(ids.size(), 3);
        // Sidecars go with a moved folder; without them only the catalogue remembers.
        for (const char* sidecar : {"2023/a.jpg.xmp", "2023/b.jpg.xmp", "c.jpg.xmp"})
            QFile::remove(library.filePath(QString::fromLatin1(sidecar)));
    }

    void expectIdentifiersAndRatings(const SharedAssetList& assets)
    {
        const auto found = contents(assets);
        ASSERT_EQ(found.size(), 3);
        EXPECT_EQ(found.value(QStringLiteral("a.jpg")), std::make_pair(ids.value(QStringLiteral("a.jpg")), 1));
        EXPECT_EQ(found.value(QStringLiteral("b.jpg")), std::make_pair(ids.value(QStringLiteral("b.jpg")), 2));
        EXPECT_EQ(found.value(QStringLiteral("c.jpg")), std::make_pair(ids.value(QStringLiteral("c.jpg")), 3));
    }

    QStringList catalogues() const
    {
        return QDir(data.path()).entryList({QStringLiteral("photos*.catalog")}, QDir::Files, QDir::Name);
    }

    // A copy keeping the files' times, as `cp -a` or a backup tool would.
    static void copyTree(const QString& from, const QString& to)
    {
        QProcess cp;
        cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
        ASSERT_TRUE(cp.waitForFinished(exiftoolWaitMs));
        ASSERT_EQ(cp.exitCode(), 0);
    }

    QTemporaryDir elsewhere;
    QHash<QString, QString> ids;
};

TEST_F(FolderCatalogueTest, AFolderMovedOrRenamedKeepsItsIdentifiersAndRatings)
{
    setUpLibrary();
    const QString moved = elsewhere.filePath(QStringLiteral("Renamed Photos"));
    ASSERT_TRUE(QDir().rename(library.path(), moved));
    EXPECT_EQ(service->authorizationStatus(), PhotoAuthorization::denied) << "the remembered folder is gone";
    choose(moved);
    expectIdentifiersAndRatings(fetch());
    // And after a restart at the new place.
    service = makeService();
    expectIdentifiersAndRatings(fetch());
    EXPECT_EQ(catalogues(), QStringList{QStringLiteral("photos.catalog")});
}

TEST_F(FolderCatalogueTest, SwitchingToAnotherFolderAndBackLosesNothing)
{
    setUpLibrary();
    const QString other = elsewhere.filePath(QStringLiteral("Other"));
    QDir().mkpath(other);
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    ASSERT_TRUE(image.save(other + QStringLiteral("/a.jpg"), "JPEG"));
    choose(other);
    SharedAssetList others = fetch();
    ASSERT_EQ(others->size(), 1u);
    EXPECT_NE(others->at(0).localIdentifier, ids.value(QStringLiteral("a.jpg"))) << "another library";
    EXPECT_EQ(others->at(0).rating, 0);
    const QString otherID = others->at(0).localIdentifier;
    EXPECT_EQ(catalogues().size(), 2);

    choose(library.path());
    expectIdentifiersAndRatings(fetch());
    choose(other);
    EXPECT_EQ(fetch()->at(0).localIdentifier, otherID);
}

TEST_F(FolderCatalogueTest, AFolderCopiedElsewhereIsFoundByItsFiles)
{
    setUpLibrary();
    // Restored on another disk (a new folder identity) while the old one is gone.
    const QString restored = elsewhere.filePath(QStringLiteral("Restored"));
    copyTree(library.path(), restored);
    ASSERT_TRUE(QDir(library.path()).removeRecursively());
    choose(restored);
    expectIdentifiersAndRatings(fetch());

    // A second copy while the first is still there: it starts with the same
    // identifiers, in a catalogue of its own.
    const QString copy = elsewhere.filePath(QStringLiteral("Copy"));
    copyTree(restored, copy);
    choose(copy);
    expectIdentifiersAndRatings(fetch());
    EXPECT_EQ(catalogues().size(), 2);
    PhotoChangeRequest request;
    request.ratings.push_back({ids.value(QStringLiteral("a.jpg")), 5});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    choose(restored);
    expectIdentifiersAndRatings(fetch());
}

TEST_F(FolderCatalogueTest, AnotherFolderAtTheSamePathLeavesTheCatalogueAlone)
{
    setUpLibrary();
    // The drive is unmounted and an empty mount point stands at the path.
    const QString away = elsewhere.filePath(QStringLiteral("Unmounted"));
    ASSERT_TRUE(QDir().rename(library.path(), away));
    QDir().mkpath(library.path());
    EXPECT_TRUE(fetch()->empty());
    // Mounted again: the same folder at the same path.
    ASSERT_TRUE(QDir(library.path()).removeRecursively());
    ASSERT_TRUE(QDir().rename(away, library.path()));
    choose(library.path());
    expectIdentifiersAndRatings(fetch());
}

TEST_F(FolderCatalogueTest, ACatalogueOfTheOlderVersionIsAdoptedByItsFolder)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    grantAccess();
    const QString id = fetch()->at(0).localIdentifier;
    service.reset();
    {
        // The older version knew only the folder's path.
        PhotoCatalog old;
        ASSERT_FALSE(old.open(data.filePath(QStringLiteral("photos.catalog")), QDir(library.path()).absolutePath()));
    }
    service = makeService();
    EXPECT_EQ(fetch()->at(0).localIdentifier, id);
    EXPECT_EQ(catalogues(), QStringList{QStringLiteral("photos.catalog")});
}

TEST_F(FolderCatalogueTest, ACatalogueWithoutTraitsGainsThemAndKeepsItsIdentifiers)
{
    QImage wide(240, 80, QImage::Format_RGB32);
    wide.fill(Qt::cyan);
    ASSERT_TRUE(wide.save(library.filePath(QStringLiteral("wide.jpg")), "JPEG"));
    setTime(library.filePath(QStringLiteral("wide.jpg")), 1'500'000'000);
    const QString hdr = writePhoto(QStringLiteral("hdr.jpg"), 1'600'000'000);
    {
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(hdr).toStdString()).release());
        image->readMetadata();
        image->exifData()["Exif.Photo.CustomRendered"] = "3";
        image->writeMetadata();
    }
    setTime(hdr, 1'600'000'000);
    writePhoto(QStringLiteral("plain.jpg"), 1'700'000'000);
    grantAccess();
    ids = rateAll(fetch());
    service.reset();
    {
        // What an earlier version left: a catalogue without the trait columns.
        SqliteConnection db;
        ASSERT_FALSE(db.open(data.filePath(QStringLiteral("photos.catalog"))));
        for (const char* column : {"isPanorama", "isHDR", "factsVersion"})
            ASSERT_FALSE(db.exec((QByteArray("ALTER TABLE asset DROP COLUMN ") + column).constData())) << column;
    }

    service = makeService();
    const SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), 3u);
    int stars = 0;
    for (const Asset& asset : *assets) {
        const QString name = QFileInfo(asset.path).fileName();
        EXPECT_EQ(asset.localIdentifier, ids.value(name)) << name.toStdString();
        EXPECT_EQ(asset.rating, ++stars) << name.toStdString();
        EXPECT_EQ(asset.isPanorama, name == QLatin1String("wide.jpg")) << name.toStdString();
        EXPECT_EQ(asset.isHDR, name == QLatin1String("hdr.jpg")) << name.toStdString();
    }
    // Read once: the catalogue keeps them for the next start.
    service.reset();
    PhotoCatalog catalog;
    ASSERT_FALSE(catalog.open(data.filePath(QStringLiteral("photos.catalog")), QDir(library.path()).absolutePath()));
    const auto rows = catalog.loadAssets();
    ASSERT_TRUE(rows);
    for (const CatalogRow& row : *rows) {
        EXPECT_EQ(row.factsVersion, PhotoFileFacts::version);
        EXPECT_EQ(row.isPanorama, row.relativePath == QLatin1String("wide.jpg"));
    }
}

// A catalogue of an earlier version noted its sidecars by their time alone, and
// none of their stars: it reads every sidecar once and notes the stars as they
// are, which changes no rating (the catalogue's stand) and writes no sidecar.
// An edit after that is seen, even one that keeps the sidecar's time.
TEST_F(FolderCatalogueTest, ACatalogueWithoutSidecarIdentitiesReadsEverySidecarOnce)
{
    writePhoto(QStringLiteral("a.jpg"), 1'500'000'000);
    writePhoto(QStringLiteral("b.jpg"), 1'600'000'000);
    writePhoto(QStringLiteral("c.jpg"), 1'700'000'000);
    grantAccess();
    ids = rateAll(fetch());
    service.reset();
    {
        SqliteConnection db;
        ASSERT_FALSE(db.open(data.filePath(QStringLiteral("photos.catalog"))));
        // Nor what was noted of them later.
        for (const char* column : {"sidecarIdentity", "sidecarStars", "rawSidecarStars", "sidecarNotedAt"})
            ASSERT_FALSE(db.exec((QByteArray("ALTER TABLE asset DROP COLUMN ") + column).constData()));
    }
    const QString edited = library.filePath(QStringLiteral("b.jpg.xmp"));
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(edited).constData(), &before), 0);
    ASSERT_TRUE(XmpSidecar::writeRating(edited, 5));
    setModified(edited, before.st_mtim);
    QFile::remove(library.filePath(QStringLiteral("c.jpg.xmp")));

    service = makeService();
    const auto found = contents(fetch());
    EXPECT_EQ(found.value(QStringLiteral("a.jpg")), std::make_pair(ids.value(QStringLiteral("a.jpg")), 1));
    EXPECT_EQ(found.value(QStringLiteral("b.jpg")), std::make_pair(ids.value(QStringLiteral("b.jpg")), 2));
    EXPECT_EQ(found.value(QStringLiteral("c.jpg")), std::make_pair(ids.value(QStringLiteral("c.jpg")), 3));
    EXPECT_EQ(XmpSidecar::readRating(edited), 5);

    ASSERT_EQ(::stat(QFile::encodeName(edited).constData(), &before), 0);
    ASSERT_TRUE(XmpSidecar::writeRating(edited, 4));
    setModified(edited, before.st_mtim);
    quiet();
    EXPECT_EQ(contents(fetch()).value(QStringLiteral("b.jpg")).second, 4);
}
} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// A photo renamed or moved within the library keeps its identifier, so its
// judgements and its deletion mark stay with it.
class FolderMoveTest : public FolderPhotoServiceTest
{
protected:
    void SetUp() override
    {
        FolderPhotoServiceTest::SetUp();
        writePhoto(QStringLiteral("2023-05/a.jpg"), 1'500'000'000);
        writePhoto(QStringLiteral("2023-05/b.jpg"), 1'500'000'100, Qt::red);
        writePhoto(QStringLiteral("c.jpg"), 1'600'000'000, Qt::blue);
        grantAccess();
        SharedAssetList assets = fetch();
        ASSERT_EQ(assets->size(), 3u);
        PhotoChangeRequest request;
        int stars = 0;
        for (const Asset& asset : *assets) {
            ids.insert(QFileInfo(asset.path).fileName(), asset.localIdentifier);
            request.ratings.push_back({asset.localIdentifier, ++stars});
        }
        request.albums.push_back(
            {QString(), QStringLiteral("corvellane \u2013 to delete"), {ids.value(QStringLiteral("b.jpg"))}, {}});
        ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    }

    void expectKept(const SharedAssetList& assets, const QString& bPath, const QString& cPath)
    {
        QHash<QString, const Asset*> byID;
        for (const Asset& asset : *assets)
            byID.insert(asset.localIdentifier, &asset);
        ASSERT_EQ(byID.size(), 3);
        const Asset* a = byID.value(ids.value(QStringLiteral("a.jpg")));
        const Asset* b = byID.value(ids.value(QStringLiteral("b.jpg")));
        const Asset* c = byID.value(ids.value(QStringLiteral("c.jpg")));
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(b->path, library.filePath(bPath));
        EXPECT_EQ(c->path, library.filePath(cPath));
        EXPECT_EQ(a->rating, 1);
        EXPECT_EQ(b->rating, 2);
        EXPECT_EQ(c->rating, 3);
        const auto albums = service->albumsTitled(QStringLiteral("corvellane \u2013 to delete"));
        ASSERT_EQ(albums.size(), 1u);
        EXPECT_EQ(service->albumMembers(albums[0].identifier), QSet<QString>{b->localIdentifier});
    }

    void renameAll()
    {
        ASSERT_TRUE(QDir(library.path()).rename(QStringLiteral("2023-05"), QStringLiteral("May 2023")));
        QDir().mkpath(library.filePath(QStringLiteral("kept")));
        ASSERT_TRUE(QDir(library.path()).rename(QStringLiteral("c.jpg"), QStringLiteral("kept/c renamed.jpg")));
        ASSERT_TRUE(QDir(library.path()).rename(QStringLiteral("c.jpg.xmp"), QStringLiteral("kept/c renamed.jpg.xmp")));
    }

    QHash<QString, QString> ids; // by file name
};

TEST_F(FolderMoveTest, RenamesSeenWhileRunningKeepIdentifiers)
{
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
    renameAll();
    // The two renames may come as one change or as two.
    quiet();
    ASSERT_FALSE(changes.isEmpty());
    for (const QList<QVariant>& arguments : std::as_const(changes)) {
        const PhotoChange change = arguments.at(0).value<PhotoChange>();
        EXPECT_TRUE(change.removed.isEmpty());
        EXPECT_TRUE(change.inserted.isEmpty());
        EXPECT_FALSE(change.hasIncrementalChanges) << "paths changed: the list is rebuilt";
        ASSERT_TRUE(change.fetchAfterChanges);
        expectKept(change.fetchAfterChanges.resolved(), QStringLiteral("May 2023/b.jpg"),
                   QStringLiteral("kept/c renamed.jpg"));
        break;
    }
    expectKept(fetch(), QStringLiteral("May 2023/b.jpg"), QStringLiteral("kept/c renamed.jpg"));
    // The catalogue keeps the new paths.
    service = makeService();
    expectKept(fetch(), QStringLiteral("May 2023/b.jpg"), QStringLiteral("kept/c renamed.jpg"));
}

TEST_F(FolderMoveTest, RenamesMadeWhileNotRunningKeepIdentifiers)
{
    service.reset();
    renameAll();
    // Without a sidecar the file alone says who it is.
    QFile::remove(library.filePath(QStringLiteral("May 2023/b.jpg.xmp")));
    service = makeService();
    expectKept(fetch(), QStringLiteral("May 2023/b.jpg"), QStringLiteral("kept/c renamed.jpg"));
}

TEST_F(FolderMoveTest, ContentDecidesBetweenFilesOfTheSameSizeAndTime)
{
    // Two photos of equal size and time whose content is known: each move goes to its own.
    QFile::copy(library.filePath(QStringLiteral("2023-05/a.jpg")), library.filePath(QStringLiteral("twin.jpg")));
    fetch();
    const auto before = *fetch();
    QString twin;
    for (const Asset& asset : before)
        if (asset.path.endsWith(QLatin1String("twin.jpg")))
            twin = asset.localIdentifier;
    ASSERT_FALSE(twin.isEmpty());
    // Same bytes, same time: the twin is the same photo by every measure but its path.
    setTime(library.filePath(QStringLiteral("twin.jpg")), 1'500'000'000);
    fetch();
    ASSERT_EQ(QCoro::waitFor(service->cloudIdentifiers({twin, ids.value(QStringLiteral("a.jpg"))})).size(), 2);
    service.reset();
    ASSERT_TRUE(QDir(library.path()).rename(QStringLiteral("twin.jpg"), QStringLiteral("2023-05/twin moved.jpg")));
    service = makeService();
    QStringList names;
    for (const Asset& asset : *fetch())
        if (asset.localIdentifier == twin || asset.localIdentifier == ids.value(QStringLiteral("a.jpg")))
            names << QFileInfo(asset.path).fileName();
    names.sort();
    // Identical content cannot tell them apart, but neither identifier is lost or doubled.
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("twin moved.jpg")}));
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// exiftool writes `stars` into a sidecar (made from the JPEG when missing), dated `time`.
void exiftoolRating(const QString& sidecar, const QString& source, int stars, qint64 time)
{
    QProcess exiftool;
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-XMP-xmp:Rating=%1").arg(stars)};
    if (QFile::exists(sidecar))
        arguments << QStringLiteral("-overwrite_original") << sidecar;
    else
        arguments << QStringLiteral("-o") << sidecar << source;
    exiftool.start(QStringLiteral("exiftool"), arguments);
    ASSERT_TRUE(exiftool.waitForFinished(exiftoolWaitMs));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
    struct utimbuf times
    {
        time, time
    };
    ::utime(QFile::encodeName(sidecar).constData(), &times);
}

TEST_F(FolderPhotoServiceTest, TheNewerOfTheSidecarsOfARawPairGivesTheRating)
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    const QString jpeg = writePhoto(QStringLiteral("pair.jpg"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pair.CR2")), "raw");
    const QString jpegSidecar = library.filePath(QStringLiteral("pair.jpg.xmp"));
    const QString rawSidecar = library.filePath(QStringLiteral("pair.CR2.xmp"));
    exiftoolRating(jpegSidecar, jpeg, 2, 1'600'000'000);
    exiftoolRating(rawSidecar, jpeg, 4, 1'600'000'100); // the RAW editor's, later
    grantAccess();
    SharedAssetList assets = fetch();
    ASSERT_EQ(assets->size(), 1u);
    EXPECT_EQ(assets->at(0).rating, 4);

    // Changed beside the JPEG while we watch: that one is newer now.
    QSignalSpy changes(service.get(), &PhotoService::libraryDidChange);
    exiftoolRating(jpegSidecar, jpeg, 1, 1'600'000'200);
    quiet();
    ASSERT_FALSE(changes.isEmpty());
    PhotoChange change = changes.takeFirst().at(0).value<PhotoChange>();
    ASSERT_EQ(change.changed.size(), 1u);
    EXPECT_EQ(change.changed[0].rating, 1);

    // And beside the RAW file again, kept across a restart. (The RAW's
    // sidecar brought to the JPEG's stars is told too, late on a busy
    // machine: the last change told is the edit's.)
    changes.clear();
    exiftoolRating(rawSidecar, jpeg, 5, 1'600'000'300);
    const auto lastTold = [&changes] {
        return changes.isEmpty() ? -1 : changes.last().at(0).value<PhotoChange>().changed.at(0).rating;
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            quiet();
            return lastTold() == 5;
        },
        60'000))
        << "last told: " << lastTold();
    service = makeService();
    EXPECT_EQ(fetch()->at(0).rating, 5);
}

// Another program adds a keyword to a sidecar and leaves its stars as they were.
void addKeyword(const QString& sidecar, const char* keyword)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(sidecar).toStdString());
    image->readMetadata();
    image->xmpData()["Xmp.dc.subject"] = keyword;
    image->writeMetadata();
}

// A RAW developer rates the sidecar beside the RAW file of a RAW+JPEG pair. The
// rating is taken and the sidecar beside the JPEG brought to it, so every
// program reads the same stars from either; a later change of either sidecar
// that leaves its stars alone (a touch, a keyword) changes nothing. Where the
// folder cannot be written, the JPEG's sidecar keeps its older stars, and the
// stars each held when last read keep the rating from flipping between them.
TEST_F(FolderPhotoServiceTest, AnotherProgramsRatingOfOneSidecarOfAPairHoldsThroughEditsThatKeepItsStars)
{
    struct Case
    {
        QString folder;
        bool writable;
    };
    const Case cases[] = {{QStringLiteral("open"), true}, {QStringLiteral("locked"), false}};
    for (const Case& each : cases) {
        writePhoto(each.folder + QStringLiteral("/pair.jpg"), 1'500'000'000);
        writeBytes(library.filePath(each.folder + QStringLiteral("/pair.dng")), "raw");
        for (const char* suffix : {"/pair.jpg.xmp", "/pair.dng.xmp"}) {
            const QString sidecar = library.filePath(each.folder + QLatin1String(suffix));
            ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 4));
            setTime(sidecar, 1'600'000'000);
        }
    }
    // Tests run as root, for whom no permission bit blocks a write.
    const QString locked = library.filePath(QStringLiteral("locked"));
    service->folderWritable = [locked](const QString& folder) { return folder != locked; };
    grantAccess();
    ASSERT_EQ(fetch()->size(), 2u);
    const qint64 now = ::time(nullptr);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.folder.toStdString());
        const QString jpegSidecar = library.filePath(each.folder + QStringLiteral("/pair.jpg.xmp"));
        const QString rawSidecar = library.filePath(each.folder + QStringLiteral("/pair.dng.xmp"));
        const auto rating = [&] { return find(fetch(), each.folder + QStringLiteral("/pair.jpg"))->rating; };

        ASSERT_TRUE(XmpSidecar::writeRating(rawSidecar, 1));
        quiet();
        EXPECT_EQ(rating(), 1);
        EXPECT_EQ(XmpSidecar::readRating(jpegSidecar), each.writable ? 1 : 4);
        EXPECT_EQ(XmpSidecar::readRating(rawSidecar), 1);

        // Each edit leaves its sidecar the newer one.
        const std::pair<const char*, std::function<void()>> edits[] = {
            {"the JPEG's touched",
             [&] {
                 setModified(jpegSidecar, {now + 60, 0});
             }},
            {"a keyword in the JPEG's", [&] { addKeyword(jpegSidecar, "harbour"); }},
            {"the RAW's touched",
             [&] {
                 setModified(rawSidecar, {now + 120, 0});
             }},
            {"a keyword in the RAW's", [&] { addKeyword(rawSidecar, "boats"); }},
            {"the JPEG's touched again",
             [&] {
                 setModified(jpegSidecar, {now + 180, 0});
             }},
        };
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(name);
            edit();
            quiet();
            EXPECT_EQ(rating(), 1);
        }
        EXPECT_EQ(XmpSidecar::readRating(jpegSidecar), each.writable ? 1 : 4);
    }
    // And across a restart.
    service = makeService();
    for (const Case& each : cases)
        EXPECT_EQ(find(fetch(), each.folder + QStringLiteral("/pair.jpg"))->rating, 1);
}

// The previous version's catalogue kept no stars of the sidecars; its rows
// stand as it left them: the store at a RAW developer's 1, the JPEG's sidecar
// still at 4. Those stars are noted as they are when first read, which is no
// change: the store's stars stand and neither sidecar is written, whatever
// later edit of either leaves its stars alone. A change of stars after that
// is taken as ever.
TEST_F(FolderPhotoServiceTest, SidecarStarsTheCatalogueNeverNotedChangeNothingOfAPair)
{
    const qint64 now = ::time(nullptr);
    struct Case
    {
        QString folder;
        std::function<void(const QString& jpeg, const QString& raw)> edit; // none: read at the start
    };
    const Case cases[] = {
        {QStringLiteral("keyword"), [](const QString& jpeg, const QString&) { addKeyword(jpeg, "harbour"); }},
        {QStringLiteral("touched"),
         [now](const QString& jpeg, const QString&) {
             setModified(jpeg, {now + 60, 0});
         }},
        {QStringLiteral("raw touched"),
         [now](const QString&, const QString& raw) {
             setModified(raw, {now + 60, 0});
         }},
        {QStringLiteral("read at the start"), {}},
    };
    const auto sidecars = [this](const Case& c) {
        return std::pair{library.filePath(c.folder + QStringLiteral("/pair.jpg.xmp")),
                         library.filePath(c.folder + QStringLiteral("/pair.dng.xmp"))};
    };
    for (const Case& c : cases) {
        writePhoto(c.folder + QStringLiteral("/pair.jpg"), 1'500'000'000);
        writeBytes(library.filePath(c.folder + QStringLiteral("/pair.dng")), "raw");
    }
    grantAccess();
    PhotoChangeRequest request;
    for (const Asset& asset : *fetch())
        request.ratings.push_back({asset.localIdentifier, 4});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    service->folderWritable = [](const QString&) { return false; };
    for (const Case& c : cases)
        ASSERT_TRUE(XmpSidecar::writeRating(sidecars(c).second, 1));
    quiet();
    service.reset();
    {
        SqliteConnection db;
        ASSERT_FALSE(db.open(data.filePath(QStringLiteral("photos.catalog"))));
        for (const char* column : {"sidecarStars", "rawSidecarStars", "owedSidecars"})
            ASSERT_FALSE(db.exec((QByteArray("ALTER TABLE asset DROP COLUMN ") + column).constData()));
        ASSERT_FALSE(db.exec("UPDATE asset SET sidecarIdentity = 0 WHERE path LIKE 'read at the start/%'"));
    }

    service = makeService();
    const auto rating = [this](const Case& c) { return find(fetch(), c.folder + QStringLiteral("/pair.jpg"))->rating; };
    for (const Case& c : cases)
        EXPECT_EQ(rating(c), 1) << c.folder.toStdString();
    for (const Case& c : cases)
        if (c.edit)
            c.edit(sidecars(c).first, sidecars(c).second);
    quiet();
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder.toStdString() + (round == 0 ? "" : ", after a restart"));
            EXPECT_EQ(rating(c), 1);
            EXPECT_EQ(XmpSidecar::readRating(sidecars(c).first), 4);
            EXPECT_EQ(XmpSidecar::readRating(sidecars(c).second), 1);
        }
        service = makeService();
    }

    ASSERT_EQ(fetch()->size(), std::size(cases));
    ASSERT_TRUE(XmpSidecar::writeRating(sidecars(cases[0]).second, 2));
    quiet();
    EXPECT_EQ(rating(cases[0]), 2);
    EXPECT_EQ(XmpSidecar::readRating(sidecars(cases[0]).first), 2) << "the pair's other sidecar is brought to it";
}

// At first sight the sidecars of a pair are read as they are: the photo takes
// the stars of the newer one that holds any, and no sidecar is written or made
// because of them, at the first start or any later one.
TEST_F(FolderPhotoServiceTest, APairsSidecarsSeenForTheFirstTimeAreLeftAsTheyAre)
{
    struct Case
    {
        QString folder;
        int jpeg, raw; // the stars each sidecar holds; -1: none there
        int rating;
    };
    const Case cases[] = {
        {QStringLiteral("raw only"), -1, 5, 5},
        {QStringLiteral("jpeg newer"), 2, 5, 2},
        {QStringLiteral("raw newer"), 3, 1, 1},
    };
    const auto sidecars = [this](const Case& c) {
        return std::pair{library.filePath(c.folder + QStringLiteral("/pair.jpg.xmp")),
                         library.filePath(c.folder + QStringLiteral("/pair.nef.xmp"))};
    };
    for (const Case& c : cases) {
        writePhoto(c.folder + QStringLiteral("/pair.jpg"), 1'500'000'000);
        writeBytes(library.filePath(c.folder + QStringLiteral("/pair.nef")), "raw");
        const auto [jpeg, raw] = sidecars(c);
        if (c.jpeg >= 0) {
            ASSERT_TRUE(XmpSidecar::writeRating(jpeg, c.jpeg));
            setTime(jpeg, c.folder == QLatin1String("jpeg newer") ? 1'600'000'100 : 1'600'000'000);
        }
        ASSERT_TRUE(XmpSidecar::writeRating(raw, c.raw));
        setTime(raw, c.folder == QLatin1String("jpeg newer") ? 1'600'000'000 : 1'600'000'100);
    }
    grantAccess();
    for (int start = 0; start < 2; ++start) {
        const SharedAssetList assets = fetch();
        QCoro::waitFor(service->existingAssets({})); // whatever was queued behind the fetch is done
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder.toStdString() + (start == 0 ? "" : ", at the next start"));
            const Asset* photo = find(assets, c.folder + QStringLiteral("/pair.jpg"));
            ASSERT_TRUE(photo);
            EXPECT_EQ(photo->rating, c.rating);
            const auto [jpeg, raw] = sidecars(c);
            EXPECT_EQ(QFileInfo::exists(jpeg), c.jpeg >= 0);
            if (c.jpeg >= 0) {
                EXPECT_EQ(XmpSidecar::readRating(jpeg), c.jpeg);
            }
            EXPECT_EQ(XmpSidecar::readRating(raw), c.raw);
        }
        service = makeService();
    }
}

// A pair whose RAW's sidecar another program rated while Corvellane was not
// running: the list comes first, and the JPEG's sidecar is brought to the new
// stars after it.
TEST_F(FolderPhotoServiceTest, TheListIsHandedOnBeforeAPairsOtherSidecarIsWritten)
{
    writePhoto(QStringLiteral("pairs/pair.jpg"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("pairs/pair.dng")), "raw");
    grantAccess();
    PhotoChangeRequest request;
    request.ratings.push_back({fetch()->at(0).localIdentifier, 4});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    service.reset();
    ASSERT_TRUE(XmpSidecar::writeRating(library.filePath(QStringLiteral("pairs/pair.dng.xmp")), 1));

    service = makeService();
    // The write of the pair's sidecar asks first whether its folder may be
    // written, and waits there until the list is in.
    const QString pairs = library.filePath(QStringLiteral("pairs"));
    auto listed = std::make_shared<std::atomic<bool>>(false);
    auto waitedInVain = std::make_shared<std::atomic<bool>>(false);
    service->folderWritable = [pairs, listed, waitedInVain](const QString& folder) {
        if (folder != pairs)
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!listed->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!listed->load())
            waitedInVain->store(true);
        return true;
    };
    const SharedAssetList assets = fetch();
    listed->store(true);
    EXPECT_FALSE(waitedInVain->load()) << "the list waited for the sidecar's write";
    ASSERT_EQ(assets->size(), 1u);
    EXPECT_EQ(assets->at(0).rating, 1);
    QCoro::waitFor(service->existingAssets({}));
    EXPECT_EQ(XmpSidecar::readRating(library.filePath(QStringLiteral("pairs/pair.jpg.xmp"))), 1);
}

// A RAW developer rates the RAW's sidecar of a pair while the JPEG's cannot be
// written (its folder not writable, or the file made read-only), seen by a
// scan or by an owed write of ours that meets those stars: the JPEG's is owed
// like any write that could not be made: said in the note, kept across a
// start, and written once it can be, as long as it holds the stars it held.
// Another program's stars given it meanwhile are a change like any other.
TEST_F(FolderPhotoServiceTest, APairsSidecarThatCannotBeBroughtToItsPartnersStarsIsOwed)
{
    enum class Lock { folder, file };
    struct Case
    {
        QString folder;
        Lock lock;
        int meanwhile; // stars another program gives the owed sidecar while locked; -1: none
        QString why;
        bool byOwedWrite = false; // met by an owed write of 5 over 4 rather than a scan
    };
    const Case cases[] = {
        {QStringLiteral("folder"), Lock::folder, -1, QStringLiteral("the folder can't be written")},
        {QStringLiteral("file"), Lock::file, -1, QStringLiteral("cannot write: the file is read-only")},
        {QStringLiteral("changed meanwhile"), Lock::folder, 2, QStringLiteral("the folder can't be written")},
        {QStringLiteral("owed write"), Lock::folder, -1, QStringLiteral("the folder can't be written"), true},
        {QStringLiteral("owed write, file"), Lock::file, -1, QStringLiteral("cannot write: the file is read-only"),
         true},
    };
    for (const Case& c : cases) {
        writePhoto(c.folder + QStringLiteral("/pair.jpg"), 1'500'000'000);
        writeBytes(library.filePath(c.folder + QStringLiteral("/pair.dng")), "raw");
    }
    grantAccess();
    PhotoChangeRequest request;
    for (const Asset& asset : *fetch())
        request.ratings.push_back({asset.localIdentifier, 4});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    auto locked = std::make_shared<QString>(); // the folder that cannot be written, if any
    const auto makeLocked = [&] {
        service = makeService();
        service->folderWritable = [locked](const QString& folder) { return folder != *locked; };
    };
    const auto settled = [this] {
        test::TestClock::settle();
        QCoro::waitFor(service->existingAssets({}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        const QString jpeg = library.filePath(c.folder + QStringLiteral("/pair.jpg.xmp"));
        const QString raw = library.filePath(c.folder + QStringLiteral("/pair.dng.xmp"));
        const QString photo = c.folder + QStringLiteral("/pair.jpg");
        makeLocked();
        const SharedAssetList first = fetch();
        ASSERT_EQ(find(first, photo)->rating, 4);
        const QString id = find(first, photo)->localIdentifier;
        if (c.lock == Lock::folder)
            *locked = library.filePath(c.folder);
        else
            ASSERT_EQ(::chmod(QFile::encodeName(jpeg).constData(), 0444), 0);
        QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);
        ASSERT_TRUE(XmpSidecar::writeRating(raw, 1));
        if (c.byOwedWrite) {
            PhotoChangeRequest owed;
            owed.ratings.push_back({id, 5, StarSet::of(4)});
            EXPECT_EQ(QCoro::waitFor(service->performChanges(owed)).superseded.value(id), 1);
        }
        quiet();
        EXPECT_EQ(find(fetch(), photo)->rating, 1);
        EXPECT_EQ(XmpSidecar::readRating(jpeg), 4);
        const QString note = FolderPhotoService::owedSidecarNote(c.folder + QStringLiteral("/pair.jpg.xmp"), c.why, 1);
        ASSERT_FALSE(notes.isEmpty());
        EXPECT_EQ(notes.last().at(0).toString(), note);

        // Still owed at the next start.
        makeLocked();
        QSignalSpy restarted(service.get(), &PhotoService::ratingsNotMirrored);
        EXPECT_EQ(find(fetch(), photo)->rating, 1);
        settled();
        ASSERT_FALSE(restarted.isEmpty());
        EXPECT_EQ(restarted.last().at(0).toString(), note);

        int stars = 1;
        if (c.meanwhile >= 0) {
            // Written by another program all the same: its stars are the photo's,
            // and now the RAW's sidecar is the one owed.
            ASSERT_TRUE(XmpSidecar::writeRating(jpeg, c.meanwhile));
            quiet();
            stars = c.meanwhile;
            EXPECT_EQ(find(fetch(), photo)->rating, stars);
            EXPECT_EQ(XmpSidecar::readRating(raw), 1);
        }
        // It may be written again: it is, at the next try.
        locked->clear();
        ASSERT_EQ(::chmod(QFile::encodeName(jpeg).constData(), 0644), 0);
        clock.advance(120.0);
        settled();
        EXPECT_EQ(XmpSidecar::readRating(jpeg), stars);
        EXPECT_EQ(XmpSidecar::readRating(raw), stars);
        EXPECT_EQ(find(fetch(), photo)->rating, stars);
        ASSERT_FALSE(restarted.isEmpty());
        EXPECT_EQ(restarted.last().at(0).toString(), QString()) << "nothing is owed any more";
    }
}

// A pair's sidecar owed while its folder cannot be written is looked at by the
// retry, not after every scan: a rescan of another folder and the second read
// of the sidecars written ask nothing of its folder. Read once, it is not
// read again while it stands as it was, in this run or the next, and it is
// written once its folder can be.
TEST_F(FolderPhotoServiceTest, APairsOwedSidecarIsLookedAtByTheRetryAndReadOnce)
{
    writePhoto(QStringLiteral("locked/pair.jpg"), 1'500'000'000);
    writeBytes(library.filePath(QStringLiteral("locked/pair.dng")), "raw");
    writePhoto(QStringLiteral("open/a.jpg"), 1'500'000'001);
    grantAccess();
    PhotoChangeRequest request;
    for (const Asset& asset : *fetch())
        request.ratings.push_back({asset.localIdentifier, 4});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(request)).error);
    const QString locked = library.filePath(QStringLiteral("locked"));
    auto writable = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<int>>(0); // how often the locked folder was asked about
    const auto start = [&] {
        service = makeService();
        service->folderWritable = [locked, writable, asked](const QString& folder) {
            if (folder != locked)
                return true;
            ++*asked;
            return writable->load();
        };
    };
    const auto synced = [this] {
        for (int i = 0; i < 2; ++i) {
            QCoro::waitFor(service->existingAssets({}));
            test::TestClock::settle();
        }
    };
    start();
    const SharedAssetList assets = fetch();
    const QString photo = QStringLiteral("locked/pair.jpg");
    const QString jpeg = library.filePath(QStringLiteral("locked/pair.jpg.xmp"));
    // Every read of the owed sidecar opens it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(jpeg).constData(), IN_OPEN), 0);
    const auto opens = [watch] {
        int count = 0;
        alignas(struct inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        return count;
    };

    ASSERT_TRUE(XmpSidecar::writeRating(library.filePath(QStringLiteral("locked/pair.dng.xmp")), 1));
    quiet();
    ASSERT_EQ(find(fetch(), photo)->rating, 1);
    EXPECT_GE(opens(), 1) << "the owed sidecar was never read";
    // The retry's first wait passes; the next is 10 s off.
    clock.advance(5.0);
    synced();
    *asked = 0;

    writePhoto(QStringLiteral("open/b.jpg"), 1'500'000'002);
    quiet();
    synced();
    EXPECT_EQ(*asked, 0) << "a rescan of another folder started a round";
    PhotoChangeRequest rating;
    rating.ratings.push_back({find(assets, QStringLiteral("open/a.jpg"))->localIdentifier, 3});
    ASSERT_FALSE(QCoro::waitFor(service->performChanges(rating)).error);
    const auto restoreClock = qScopeGuard([] { FolderScanner::setFileClock(0); });
    FolderScanner::setFileClock((qint64(::time(nullptr)) + 60) * 1'000'000'000);
    clock.advance(3.5); // the second read of the sidecars written, the pair's too
    synced();
    EXPECT_FALSE(service->isSettling());
    EXPECT_EQ(*asked, 0) << "the second read of the sidecars started a round";
    opens(); // that read
    clock.advance(10.0);
    synced();
    EXPECT_GE(*asked, 1) << "the retry never asked whether the folder can be written";
    EXPECT_EQ(opens(), 0) << "the retry read the owed sidecar again";

    // The next start notes it owed without reading it.
    start();
    QSignalSpy notes(service.get(), &PhotoService::ratingsNotMirrored);
    EXPECT_EQ(find(fetch(), photo)->rating, 1);
    synced();
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_EQ(notes.last().at(0).toString(),
              FolderPhotoService::owedSidecarNote(QStringLiteral("locked/pair.jpg.xmp"),
                                                  QStringLiteral("the folder can't be written"), 1));
    EXPECT_EQ(opens(), 0) << "the start read the owed sidecar again";

    // Its folder can be written: the retry writes it.
    *writable = true;
    clock.advance(5.0);
    synced();
    EXPECT_EQ(XmpSidecar::readRating(jpeg), 1);
    EXPECT_EQ(notes.last().at(0).toString(), QString());
}

} // namespace
} // namespace corvellane
