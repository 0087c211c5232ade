#include "photos/PhotoLibrary.h"

#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/WorkerPool.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "photos/WriteJournal.h"

#include "support/TestClock.h"
#include "support/WaitUntil.h"

namespace corvellane {
namespace {

Asset makeAsset(const QString& id, std::optional<double> created, int rating = 0)
{
    Asset asset;
    asset.localIdentifier = id;
    asset.path = QStringLiteral("/photos/%1.jpg").arg(id);
    asset.creationDate = created;
    asset.rating = rating;
    return asset;
}

// 2020-06-01 and 2021-06-01, noon UTC: the same year in every time zone.
constexpr double year2020 = 1591012800;
constexpr double year2021 = 1622548800;

class PhotoLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library.onNativeSnapshot = [this](const PhotoLibrary::NativeSnapshot& s) { snapshots.push_back(s); };
        service.addAsset(makeAsset(QStringLiteral("b"), year2021, 2));
        service.addAsset(makeAsset(QStringLiteral("a"), year2020, 0));
        service.addAsset(makeAsset(QStringLiteral("c"), year2021 + 60, 5));
    }

    void start() { QCoro::waitFor(library.start()); }
    void settle()
    {
        QCoro::waitFor(library.writesSettled());
        test::TestClock::settle();
    }
    // Long enough for every quiet spell to pass.
    void quiet() { clock.advance((reloadMs + flushMs + 50) / 1000.0); }

    QStringList ids() const
    {
        QStringList list;
        for (const Asset& asset : library.assets())
            list << asset.localIdentifier;
        return list;
    }

    // The library's own delays, on a clock the tests move.
    const int flushMs = 300;
    const int reloadMs = 500;
    test::TestClock clock;
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::vector<PhotoLibrary::NativeSnapshot> snapshots;
};

TEST_F(PhotoLibraryTest, WithoutAccessNothingIsLoaded)
{
    for (auto status :
         {PhotoAuthorization::denied, PhotoAuthorization::restricted, PhotoAuthorization::notDetermined}) {
        service.status = status;
        start();
        EXPECT_EQ(library.authorization(), status);
        library.reload();
        quiet();
        EXPECT_TRUE(library.assets().empty());
        EXPECT_EQ(service.fetchCount, 0);
        EXPECT_TRUE(snapshots.empty());
    }
}

TEST_F(PhotoLibraryTest, LoadPublishesListLookupYearsAndAFullSnapshot)
{
    service.status = PhotoAuthorization::limited;
    service.addAsset(makeAsset(QStringLiteral("undated"), std::nullopt));
    const QString album = service.addAlbum(PhotoLibrary::deletionAlbumTitle, {QStringLiteral("b")});
    service.addAlbum(QStringLiteral("holidays"), {QStringLiteral("a")});
    start();
    EXPECT_EQ(ids(),
              (QStringList{QStringLiteral("undated"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(library.years(), (std::vector<PhotoLibrary::YearCount>{{2020, 1}, {2021, 2}}));
    ASSERT_TRUE(library.asset(QStringLiteral("c")));
    EXPECT_EQ(library.asset(QStringLiteral("c"))->rating, 5);
    EXPECT_EQ(library.asset(QStringLiteral("nope")), nullptr);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(snapshots[0].isFull);
    EXPECT_EQ(snapshots[0].ratings.size(), 4);
    EXPECT_EQ(snapshots[0].ratings.value(QStringLiteral("b")), 2);
    EXPECT_EQ(snapshots[0].deletionMarks, QSet<QString>{QStringLiteral("b")});
    EXPECT_EQ(PhotoLibrary::deletionAlbumTitle.toUtf8().size(), 24);
    Q_UNUSED(album);
}

TEST_F(PhotoLibraryTest, OverlappingLoadsEndWithTheNewestList)
{
    start();
    snapshots.clear();
    service.holdFetches = true;
    library.reload();
    service.addAsset(makeAsset(QStringLiteral("d"), year2021 + 120));
    library.reload();
    service.releaseFetch();
    service.releaseFetch();
    // The held fetches look for their release on the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.asset(QStringLiteral("d")) != nullptr; }));
    quiet();
    // The first load may publish before the second indexes, or be overtaken
    // and publish nothing; either way the last full snapshot is the newest.
    ASSERT_GE(snapshots.size(), 1u);
    ASSERT_LE(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots.back().isFull);
    EXPECT_TRUE(snapshots.back().ratings.contains(QStringLiteral("d")));
    EXPECT_TRUE(library.asset(QStringLiteral("d")));
}

TEST_F(PhotoLibraryTest, ChangesInTheLibraryCoalesceIntoOnePartialSnapshot)
{
    const QString album = service.addAlbum(PhotoLibrary::deletionAlbumTitle);
    start();
    snapshots.clear();
    service.userSetsRating(QStringLiteral("a"), 1);
    clock.advance(flushMs / 3000.0);
    service.userSetsRating(QStringLiteral("a"), 3);
    clock.advance(flushMs / 3000.0);
    service.userSetsRating(QStringLiteral("b"), 4);
    quiet();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_FALSE(snapshots[0].isFull);
    EXPECT_EQ(snapshots[0].ratings, (QHash<QString, int>{{QStringLiteral("a"), 3}, {QStringLiteral("b"), 4}}));

    // A change of the album alone still brings the membership.
    service.userAddsToAlbum(album, QStringLiteral("c"));
    quiet();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots[1].ratings.isEmpty());
    EXPECT_EQ(snapshots[1].deletionMarks, QSet<QString>{QStringLiteral("c")});
}

TEST_F(PhotoLibraryTest, InsertionsCoalesceIntoOneRebuild)
{
    start();
    snapshots.clear();
    const int fetches = service.fetchCount;
    for (int i = 0; i < 5; ++i) {
        service.userInserts(makeAsset(QStringLiteral("new%1").arg(i), year2021 + i));
        clock.advance(reloadMs / 5000.0);
    }
    quiet();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(snapshots[0].isFull);
    EXPECT_EQ(library.assets().size(), 8u);
    EXPECT_EQ(service.fetchCount, fetches) << "the change carries the new list";
}

TEST_F(PhotoLibraryTest, QueuedRatingsMaskTheLibraryUntilItShowsThem)
{
    start();
    snapshots.clear();
    service.holdWrites = true;
    library.setRating(4, QStringLiteral("b"));
    library.setRating(4, QStringLiteral("not-in-library"));
    EXPECT_EQ(library.intendedRatings(), (QHash<QString, int>{{QStringLiteral("b"), 4}}));
    library.reload();
    quiet();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_FALSE(snapshots[0].ratings.contains(QStringLiteral("b"))) << "the library still shows 2";
    EXPECT_EQ(snapshots[0].ratings.size(), 2);

    service.releaseWrite();
    settle();
    quiet();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1].ratings.value(QStringLiteral("b")), 4);
    EXPECT_TRUE(library.intendedRatings().isEmpty());
}

// A change that comes while a rebuild indexes an older list is newer than that
// list: the full snapshot shows it, never the value it replaced.
TEST_F(PhotoLibraryTest, ARebuildOvertakenByAChangeShowsTheChange)
{
    start();
    snapshots.clear();
    // The index is built on the worker pool: held there while the change comes.
    QThreadPool* pool = workerPool();
    const int threads = pool->maxThreadCount();
    QSemaphore held;
    for (int i = 0; i < threads; ++i)
        pool->start([&held] { held.acquire(); });
    library.reload();
    QTest::qWait(20); // the fetch is done, its index waits
    service.userSetsRating(QStringLiteral("a"), 3);
    held.release(threads);
    ASSERT_TRUE(test::waitUntil([&] { return !snapshots.empty(); }));
    quiet();
    ASSERT_FALSE(snapshots.empty());
    EXPECT_TRUE(snapshots.front().isFull);
    for (const PhotoLibrary::NativeSnapshot& snapshot : snapshots)
        EXPECT_EQ(snapshot.ratings.value(QStringLiteral("a"), -1), 3);
}

TEST_F(PhotoLibraryTest, QueuedMarksShowAsTheyWillBe)
{
    const QString album = service.addAlbum(PhotoLibrary::deletionAlbumTitle, {QStringLiteral("a")});
    start();
    snapshots.clear();
    service.holdWrites = true;
    library.setMarkedForDeletion(true, {QStringLiteral("b"), QStringLiteral("gone")});
    library.setMarkedForDeletion(false, {QStringLiteral("a")});
    EXPECT_FALSE(library.intendedMarks().contains(QStringLiteral("gone"))) << "only photos the library holds";
    library.reload();
    quiet();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].deletionMarks, QSet<QString>{QStringLiteral("b")});
    service.releaseWrite();
    service.releaseWrite();
    settle();
    quiet();
    EXPECT_EQ(service.albumMembers(album), QSet<QString>{QStringLiteral("b")});
    EXPECT_TRUE(library.intendedMarks().isEmpty());
}

TEST_F(PhotoLibraryTest, WritesRunInOrderAndAFailureDropsOnlyItsOwnIntent)
{
    start();
    service.holdWrites = true;
    service.failingWrites = 1;
    library.setRating(3, QStringLiteral("a"));
    library.setRating(5, QStringLiteral("a"));
    service.releaseWrite();
    test::TestClock::settle();
    EXPECT_EQ(library.intendedRatings().value(QStringLiteral("a")), 5) << "the failed 3 leaves the newer 5";
    service.releaseWrite();
    settle();
    ASSERT_EQ(service.performed.size(), 2u);
    EXPECT_EQ(service.performed[0].ratings.at(0).stars, 3);
    EXPECT_EQ(service.performed[1].ratings.at(0).stars, 5);
    EXPECT_EQ(service.find(QStringLiteral("a"))->rating, 5);
}

// A batch the library takes in part (one photo's sidecar found no room): the
// photos it took are handed on; the one it left keeps its earlier rating, is
// owed and held back from every snapshot, and goes again after the wait, not
// at once round after round.
TEST_F(PhotoLibraryTest, RatingsTheLibraryCouldNotTakeAreOwedAndHeldBack)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    library.setWriteJournal(data.filePath(QStringLiteral("unfinished-ratings")));
    start();
    QSignalSpy due(&library, &PhotoLibrary::refusedWritesDue);
    service.refusingRatings = {QStringLiteral("b")};
    snapshots.clear();
    library.setRating(4, QStringList{QStringLiteral("a"), QStringLiteral("b")});
    settle();
    quiet();
    EXPECT_EQ(service.find(QStringLiteral("a"))->rating, 4);
    EXPECT_EQ(service.find(QStringLiteral("b"))->rating, 2) << "left as it was";
    EXPECT_EQ(library.unfinishedRatingWrites(), QSet<QString>{QStringLiteral("b")});
    EXPECT_FALSE(library.intendedRatings().contains(QStringLiteral("b")));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().ratings.value(QStringLiteral("a")), 4);

    library.reload();
    settle();
    quiet();
    ASSERT_TRUE(snapshots.back().isFull);
    EXPECT_FALSE(snapshots.back().ratings.contains(QStringLiteral("b"))) << "held back while owed";
    EXPECT_EQ(due.count(), 0) << "not sent again at once";
    clock.advance(5.1);
    test::TestClock::settle();
    EXPECT_EQ(due.count(), 1) << "sent again after the wait";

    WriteJournal journal(QStringLiteral("rating write(s)"));
    journal.open(data.filePath(QStringLiteral("unfinished-ratings")));
    EXPECT_TRUE(journal.unfinished().contains(QStringLiteral("b"))) << "and at the next start";
}

// While a rating is owed, stars another program gives the photo are a newer
// judgement than the one owed: taken as that program's change, and the write
// is owed no more. A touch, or an edit back to the stars shown at the refusal,
// leaves it owed and held.
TEST_F(PhotoLibraryTest, AnOwedRatingGivesWayToAnotherProgramsLaterStars)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    library.setWriteJournal(data.filePath(QStringLiteral("unfinished-ratings")));
    start();
    const QString b = QStringLiteral("b"); // the library shows 2
    service.refusingRatings = {b};
    library.setRating(5, b);
    settle();
    quiet();
    ASSERT_TRUE(library.owesRatingWrite(b));

    // The same stars again (a sync client's touch): no judgement changed.
    snapshots.clear();
    service.userSetsRating(b, 2);
    settle();
    quiet();
    EXPECT_TRUE(library.owesRatingWrite(b));
    for (const PhotoLibrary::NativeSnapshot& snapshot : snapshots)
        EXPECT_FALSE(snapshot.ratings.contains(b)) << "held back while owed";

    snapshots.clear();
    service.userSetsRating(b, 1);
    settle();
    quiet();
    EXPECT_FALSE(library.owesRatingWrite(b));
    EXPECT_FALSE(library.unfinishedRatingWrites().contains(b));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().ratings.value(b, -1), 1);
    EXPECT_TRUE(snapshots.back().overwritten.contains(b)) << "another program's change";
    WriteJournal journal(QStringLiteral("rating write(s)"));
    journal.open(data.filePath(QStringLiteral("unfinished-ratings")));
    EXPECT_FALSE(journal.unfinished().contains(b)) << "nor at the next start";
}

// A RAW+JPEG pair whose sidecars disagree (the JPEG's 1, the RAW's 3, the
// photo showing 3) is judged over each sidecar's own stars: while its rating is
// owed, sent again or shown again with each sidecar as it was, the JPEG's
// older 1 is no other program's rating. A change of either sidecar is, also
// one to the stars the photo showed.
TEST_F(PhotoLibraryTest, AnOwedRatingOfASplitPairIsJudgedSidecarBySidecar)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString journalPath = data.filePath(QStringLiteral("unfinished-ratings"));
    library.setWriteJournal(journalPath);
    const QString p = QStringLiteral("p");
    Asset pair = makeAsset(p, year2021 + 120, 3);
    pair.rawPath = QStringLiteral("/photos/p.ARW");
    pair.pairStars = Asset::PairStars{1, 3};
    service.addAsset(pair);
    start();
    service.refusingRatings = {p};
    library.setRating(5, p);
    settle();
    quiet();
    ASSERT_TRUE(library.owesRatingWrite(p));
    const SidecarStarSets judgedOver(StarSet::of(1), StarSet::of(3));
    {
        WriteJournal journal(QStringLiteral("rating write(s)"));
        QFile::copy(journalPath, journalPath + QStringLiteral(".read"));
        journal.open(journalPath + QStringLiteral(".read"));
        EXPECT_EQ(journal.over().value(p), judgedOver) << "each sidecar's, for a restart";
    }

    // Sent again, and the JPEG's sidecar touched: each still holds what it held.
    library.setRatingAgain(5, {p});
    settle();
    service.userSetsSidecarRating(p, false, 1);
    settle();
    quiet();
    EXPECT_TRUE(library.owesRatingWrite(p));
    EXPECT_TRUE(library.unfinishedRatingWrites().contains(p));
    ASSERT_TRUE(service.performed.back().ratings.front().landsOver);
    EXPECT_EQ(*service.performed.back().ratings.front().landsOver, judgedOver);

    // Another program brings the JPEG's sidecar to the RAW's stars: a newer judgement.
    snapshots.clear();
    service.userSetsSidecarRating(p, false, 3);
    settle();
    quiet();
    EXPECT_FALSE(library.owesRatingWrite(p));
    EXPECT_FALSE(library.unfinishedRatingWrites().contains(p));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().ratings.value(p, -1), 3);
    EXPECT_TRUE(snapshots.back().overwritten.contains(p));
}

TEST_F(PhotoLibraryTest, BulkRatingIsOneChangeAndFailsWhole)
{
    for (int i = 0; i < 200; ++i)
        service.addAsset(makeAsset(QStringLiteral("bulk%1").arg(i), year2021 + i));
    start();
    QStringList bulk;
    for (int i = 0; i < 200; ++i)
        bulk << QStringLiteral("bulk%1").arg(i);
    service.failingWrites = 1;
    library.setRating(2, bulk + QStringList{QStringLiteral("missing")});
    EXPECT_EQ(library.intendedRatings().size(), 200);
    settle();
    ASSERT_EQ(service.performed.size(), 1u);
    EXPECT_EQ(service.performed[0].ratings.size(), 200u);
    EXPECT_TRUE(library.intendedRatings().isEmpty());

    library.setRating(2, QStringList{QStringLiteral("missing")});
    settle();
    EXPECT_EQ(service.performed.size(), 1u) << "nothing queued for photos not in the library";
}

// Writes landing back to back keep the quiet spell from ending: once their
// photos reach a bound they are handed on at once, not all together after the
// last one lands; fewer wait for the spell as before.
TEST_F(PhotoLibraryTest, WritesLandingBackToBackHandTheirPhotosOnInBoundedSnapshots)
{
    QStringList many, few;
    for (qsizetype i = 0; i < PhotoLibrary::nativeFlushBound + 10; ++i) {
        const QString id = QStringLiteral("w%1").arg(i);
        service.addAsset(makeAsset(id, year2021 + double(i)));
        (i < PhotoLibrary::nativeFlushBound ? many : few) << id;
    }
    start();
    snapshots.clear();
    library.setRating(4, few);
    settle();
    EXPECT_TRUE(snapshots.empty()) << "a few wait for the quiet spell";
    quiet();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].ratings.size(), few.size());

    library.setRating(3, many);
    settle();
    ASSERT_EQ(snapshots.size(), 2u) << "handed on without the clock moving";
    EXPECT_EQ(snapshots[1].ratings.size(), many.size());
    EXPECT_EQ(snapshots[1].echoes.size(), many.size()) << "each seen back as this program's own write";
}

// Once a kept state has seen a bulk judgement's writes, their notes go a
// slice a turn, not in one turn that holds the window; a library let go
// meanwhile (the program ends) drops the rest of them first, or the next
// start would send those writes again.
TEST_F(PhotoLibraryTest, KeptWriteEndsLeaveTheNotesASliceATurnAndAllByTheEnding)
{
    QStringList many;
    for (int i = 0; i < 3000; ++i) {
        many << QStringLiteral("k%1").arg(i);
        service.addAsset(makeAsset(many.back(), year2021 + double(i)));
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("unfinished-ratings"));
    // What the next start would read, from a copy: opening one writes it whole.
    const auto noted = [&] {
        const QString copy = path + QStringLiteral(".read");
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return qsizetype(0);
        WriteJournal read(QStringLiteral("test write(s)"));
        read.open(copy);
        return read.unfinished().size();
    };
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "ended part way" : "left running");
        auto photos = std::make_unique<PhotoLibrary>(&service);
        photos->onNativeSnapshot = [](const PhotoLibrary::NativeSnapshot&) {};
        photos->setWriteJournal(path);
        QCoro::waitFor(photos->start());
        photos->setRating(ending ? 2 : 1, many);
        settle();
        quiet();
        ASSERT_EQ(noted(), many.size());
        photos->setConfirmTurnMs(1e-6); // a slice of a few hundred photos
        photos->rememberedThrough(photos->snapshotGeneration());
        const qsizetype left = noted();
        EXPECT_GT(left, 0) << "not all in the turn that heard it";
        EXPECT_LT(left, many.size());
        if (ending)
            photos.reset();
        else
            EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(path); }));
        EXPECT_FALSE(QFile::exists(path)) << "nothing is left to send again";
    }
}

TEST_F(PhotoLibraryTest, MarkingMakesTheAlbumOnceAndUnmarkingEmptiesEveryCopy)
{
    start();
    library.setMarkedForDeletion(false, {QStringLiteral("a")});
    settle();
    EXPECT_TRUE(service.performed.empty()) << "no album to remove from";

    library.setMarkedForDeletion(true, {QStringLiteral("a")});
    settle();
    library.setMarkedForDeletion(true, {QStringLiteral("b")});
    settle();
    auto albums = service.albumsTitled(PhotoLibrary::deletionAlbumTitle);
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(service.albumMembers(albums[0].identifier), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    const QString second = service.addAlbum(PhotoLibrary::deletionAlbumTitle, {QStringLiteral("a")});
    library.setMarkedForDeletion(true, {QStringLiteral("c")});
    settle();
    EXPECT_TRUE(service.albumMembers(albums[0].identifier).contains(QStringLiteral("c")))
        << "the first album takes marks";
    library.setMarkedForDeletion(false, {QStringLiteral("a")});
    settle();
    EXPECT_FALSE(service.albumMembers(albums[0].identifier).contains(QStringLiteral("a")));
    EXPECT_FALSE(service.albumMembers(second).contains(QStringLiteral("a")));
}

TEST_F(PhotoLibraryTest, DeletionReportsWhatMovedAndReloads)
{
    start();
    snapshots.clear();
    service.confirmDeletion = false;
    PhotoDeletion cancelled = QCoro::waitFor(library.deleteAssets({QStringLiteral("a")}));
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(library.assets().size(), 3u);

    service.confirmDeletion = true;
    service.undeletable = {QStringLiteral("b")};
    QSignalSpy published(&library, &PhotoLibrary::assetsChanged);
    PhotoDeletion result = QCoro::waitFor(library.deleteAssets({QStringLiteral("a"), QStringLiteral("b")}));
    quiet();
    EXPECT_EQ(published.count(), 1) << "one rebuild, not one for the reload and one for the notice";
    EXPECT_EQ(result.deleted, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(result.failed.contains(QStringLiteral("b")));
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_TRUE(snapshots.back().isFull);
}

TEST_F(PhotoLibraryTest, WithoutAHookRebuildsStillPublishAndIntentsStay)
{
    library.onNativeSnapshot = nullptr;
    start();
    service.holdWrites = true;
    library.setRating(1, QStringLiteral("c"));
    library.reload();
    quiet();
    EXPECT_EQ(library.assets().size(), 3u);
    EXPECT_EQ(library.intendedRatings().value(QStringLiteral("c")), 1);
    service.releaseWrite();
    settle();
}

} // namespace
} // namespace corvellane
