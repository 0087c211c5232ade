#include "support/CommitHold.h"
#include "support/SqliteLockHolder.h"
#include "support/StoreTestSupport.h"
#include "support/WaitUntil.h"

#include "model/Review.h"
#include "photos/BulkJournal.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "photos/WriteJournal.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/LiveQuery.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace corvellane {
namespace {

// A library in memory with photos "a" to "d" (their own program rated "b"
// 2 and "c" 4), a store file of its own, and the judging object over both.
class JudgementsTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        library.setDelays(5, 5);
        for (const auto& [id, rating] : {std::pair{"a", 0}, {"b", 2}, {"c", 4}, {"d", 0}}) {
            Asset asset;
            asset.localIdentifier = QString::fromLatin1(id);
            asset.path = QStringLiteral("/photos/%1.jpg").arg(asset.localIdentifier);
            asset.creationDate = 1'600'000'000;
            asset.rating = rating;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        made = std::make_unique<Judgements>(context, &library);
        judgements = made.get();
        previousSink = Log::setSink(log);
    }
    void TearDown() override { Log::setSink(previousSink); }

    // A new start over the same store and library, a slice a photo, that
    // stores what `journal` was left holding; true once it is all stored.
    bool startAgainOver(const QString& journal)
    {
        made = std::make_unique<Judgements>(context, &library);
        judgements = made.get();
        judgements->setBulkSlice(1);
        judgements->setBulkJournal(journal);
        return test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000);
    }

    Review* stored(const QString& id, double weight, bool rated, bool marked = false)
    {
        Review* review = context->insert(std::make_unique<Review>(id));
        review->setWeight(weight);
        review->setIsRated(rated);
        review->setMarkedForDeletion(marked);
        EXPECT_FALSE(context->save());
        return review;
    }
    Review* find(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    // The store as another program reads it.
    std::unique_ptr<ModelContainer> reread() { return open(); }
    // What the next start reads in a journal, from a copy: opening one writes it whole.
    static QSet<QString> notedIn(const QString& journal)
    {
        const QString copy = journal + QStringLiteral(".read");
        QFile::remove(copy);
        if (!QFile::copy(journal, copy))
            return {};
        WriteJournal read(QStringLiteral("test write(s)"));
        read.open(copy);
        return read.unfinished();
    }
    // How many rating writes the library was asked for, by photo.
    QHash<QString, int> ratingWritesPerPhoto() const
    {
        QHash<QString, int> writes;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& rating : request.ratings)
                ++writes[rating.localIdentifier];
        return writes;
    }
    int libraryRating(const QString& id)
    {
        QCoro::waitFor(library.writesSettled());
        return service.find(id)->rating;
    }
    // The program's own background writer (as the sync's merge) saves a
    // Review of `id` on a thread of its own and holds the store's write lock
    // in its commit until `hold` is released; joined by the caller.
    std::unique_ptr<test::HeldWriter> holdOwnWriter(test::CommitHold& hold, const QString& id)
    {
        auto writer = std::make_unique<test::HeldWriter>(hold, [this, &hold, id] {
            std::unique_ptr<ModelContext> own = container->makeContext();
            own->insert(std::make_unique<Review>(id))->set(2);
            hold.holdThisThread();
            EXPECT_FALSE(own->save());
        });
        EXPECT_TRUE(hold.waitUntilHeld());
        return writer;
    }

    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> made;
    Judgements* judgements = nullptr;
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

TEST_F(JudgementsTest, ARatingReachesTheLibraryWheneverItHoldsOtherStars)
{
    struct Case
    {
        const char* id;
        std::optional<double> before; // a rated Review's weight, none for no Review
        double value;
        bool written;
        // Another program's stars, announced just before and not yet handed on.
        std::optional<int> announced = std::nullopt;
    };
    // "b" holds 2 from another program: a 0 here must overwrite it, although
    // the photo showed 0 stars here before. "c" holds 4 already, and then 1
    // from another program within the library's quiet spell: nothing
    // remembers that 1 yet, so only a write keeps the photo noted against a
    // kill.
    for (const Case& c : {Case{"a", std::nullopt, 3, true},
                          {"b", std::nullopt, 0, true},
                          {"c", std::nullopt, 4, false},
                          {"d", 3.0, 3.4, true},
                          {"c", std::nullopt, 1, true, 1}}) {
        const QString id = QString::fromLatin1(c.id);
        if (c.before)
            stored(id, *c.before, true);
        if (c.announced) {
            library.setDelays(3'600'000, 3'600'000);
            service.userSetsRating(id, *c.announced);
            ASSERT_TRUE(test::waitUntil([&] { return library.heldRating(id) == c.announced; })) << c.id;
        }
        const size_t writes = service.performed.size();
        ASSERT_TRUE(judgements->rate(id, c.value)) << c.id;
        QCoro::waitFor(library.writesSettled());
        EXPECT_EQ(service.performed.size() > writes, c.written) << c.id;
        EXPECT_EQ(libraryRating(id), find(id)->stars()) << c.id;
    }
}

// A refused write says nothing of the newer writes of its photo still out:
// the library will hold what the last of them asks, so a key equal to what
// it shows meanwhile is written all the same.
TEST_F(JudgementsTest, ARefusedWriteLeavesTheNewerWritesOfItsPhotoTheirStars)
{
    const QString a = QStringLiteral("a"); // the library shows 0 stars
    service.holdWrites = true;
    service.failingWrites = 1;
    ASSERT_TRUE(judgements->rate(a, 3));
    ASSERT_TRUE(judgements->rate(a, 1));
    ASSERT_TRUE(judgements->rate(a, 3));
    service.releaseWrite();
    ASSERT_TRUE(
        test::waitUntil([&] { return log->lines().join(QLatin1Char('\n')).contains(QStringLiteral("failed")); }));
    ASSERT_TRUE(judgements->rate(a, 0));
    service.holdWrites = false;
    for (int write = 0; write < 3; ++write)
        service.releaseWrite();
    EXPECT_EQ(libraryRating(a), 0);
    EXPECT_EQ(find(a)->stars(), 0);
}

// A rating the library cannot take this time (its sidecar found no room) is
// sent again, each time with the stored stars, never with what the library
// still shows, until it lands.
TEST_F(JudgementsTest, AnOwedRatingGoesAgainWithTheStoredStarsUntilItLands)
{
    // The library answers a turn later, or inside the call that asks (it
    // refuses without touching a file): the same either way.
    for (const bool atOnce : {false, true}) {
        const QString id = QString::fromLatin1(atOnce ? "d" : "a"); // the library shows 0 stars
        SCOPED_TRACE(atOnce ? "answered at once" : "answered later");
        service.answersAtOnce = atOnce;
        service.refusingRatings = {id};
        ASSERT_TRUE(judgements->rate(id, 3));
        QCoro::waitFor(library.writesSettled());
        for (int round = 0; round < 4; ++round) {
            judgements->mirrorUnfinishedWrites();
            for (int turn = 0; turn < 20; ++turn) {
                QTest::qWait(2);
                QCoro::waitFor(library.writesSettled());
            }
            EXPECT_TRUE(library.unfinishedRatingWrites().contains(id)) << "owed until it lands";
        }
        int writes = 0;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& rating : request.ratings)
                if (rating.localIdentifier == id) {
                    ++writes;
                    EXPECT_EQ(rating.stars, 3) << "the stored stars, never the library's";
                }
        EXPECT_GE(writes, 2);
        EXPECT_EQ(libraryRating(id), 0);
        service.refusingRatings.clear();
        judgements->mirrorUnfinishedWrites();
        for (int turn = 0; turn < 20; ++turn) {
            QTest::qWait(2);
            QCoro::waitFor(library.writesSettled());
        }
        EXPECT_EQ(libraryRating(id), 3);
        EXPECT_EQ(find(id)->stars(), 3);
        EXPECT_TRUE(library.unfinishedRatingWrites().isEmpty());
    }
}

// An owed rating yields to stars another program gives the photo after the
// judgement it carries: given before the refusal came back (and seen by the
// library first), or while the retry that would land it waits to be written.
// Those stars are handed on as that program's and the write is owed no more;
// a change that leaves the stars as they were keeps it owed.
TEST_F(JudgementsTest, AnOwedRatingYieldsToStarsAnotherProgramGaveAfterItsJudgement)
{
    enum class When { beforeTheRefusal, whileTheRetryWaits };
    struct Case
    {
        const char* name;
        When when;
        int edited; // the stars another program gives; 2 is what "b" showed
        int atEnd;
    };
    const Case cases[] = {
        {"rated before the refusal came back", When::beforeTheRefusal, 1, 1},
        {"rated while the retry waits", When::whileTheRetryWaits, 1, 1},
        {"touched while the retry waits", When::whileTheRetryWaits, 2, 5},
    };
    const QString id = QStringLiteral("b");
    std::vector<PhotoLibrary::NativeSnapshot> snapshots;
    library.onNativeSnapshot = [&snapshots](const PhotoLibrary::NativeSnapshot& s) { snapshots.push_back(s); };
    const auto turns = [this] {
        for (int turn = 0; turn < 20; ++turn)
            QTest::qWait(2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.userSetsRating(id, 2);
        turns();
        snapshots.clear();
        service.refusingRatings = {id};
        service.holdWrites = c.when == When::beforeTheRefusal;
        ASSERT_TRUE(judgements->rate(id, 5));
        if (c.when == When::beforeTheRefusal) {
            // Seen by the library while its write is out, then refused.
            service.userSetsRating(id, c.edited);
            turns();
            service.releaseWrite();
        }
        QCoro::waitFor(library.writesSettled());
        turns();
        ASSERT_TRUE(library.owesRatingWrite(id));
        service.refusingRatings.clear();
        service.holdWrites = false;
        if (c.when == When::whileTheRetryWaits) {
            service.holdWrites = true;
            judgements->mirrorUnfinishedWrites();
            turns();
            service.userSetsRating(id, c.edited);
            turns();
            service.releaseWrite();
            service.holdWrites = false;
        } else {
            judgements->mirrorUnfinishedWrites();
        }
        QCoro::waitFor(library.writesSettled());
        const auto handed = [&] {
            return std::any_of(snapshots.begin(), snapshots.end(), [&](const PhotoLibrary::NativeSnapshot& s) {
                return s.ratings.value(id, -1) == c.edited && s.overwritten.contains(id);
            });
        };
        // Bounded: a busy machine may hold the quiet spell back a while.
        for (int turn = 0; turn < 2000 && c.atEnd == c.edited && !handed(); ++turn)
            QTest::qWait(1);
        turns();
        EXPECT_EQ(service.find(id)->rating, c.atEnd);
        EXPECT_FALSE(library.owesRatingWrite(id));
        EXPECT_TRUE(library.unfinishedRatingWrites().isEmpty());
        EXPECT_EQ(handed(), c.atEnd == c.edited) << "handed on as another program's change";
        // Nothing is sent again later.
        const int sent = ratingWritesPerPhoto().value(id);
        emit library.refusedWritesDue();
        turns();
        QCoro::waitFor(library.writesSettled());
        EXPECT_EQ(ratingWritesPerPhoto().value(id), sent);
    }
}

// Photos another program adds while ratings are owed reload the library: a
// load sends only what it newly makes owed, and each owed photo goes at most
// once a retry wait, however often the library reloads.
TEST_F(JudgementsTest, ReloadsWhileRatingsAreOwedSendThemOnlyWithTheRetry)
{
    judgements->mirrorUnfinishedWritesAfterEachLoad();
    const QStringList owed{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    service.refusingRatings = QSet<QString>(owed.cbegin(), owed.cend());
    for (const QString& id : owed)
        ASSERT_TRUE(judgements->rate(id, 5));
    QCoro::waitFor(library.writesSettled());
    const QHash<QString, int> before = ratingWritesPerPhoto();
    // A busy machine may take longer than the retry's wait over the loads.
    QSignalSpy retries(&library, &PhotoLibrary::refusedWritesDue);
    for (int added = 0; added < 4; ++added) {
        Asset asset;
        asset.localIdentifier = QStringLiteral("added-%1").arg(added);
        asset.path = QStringLiteral("/photos/added-%1.jpg").arg(added);
        asset.creationDate = 1'600'000'100 + added;
        service.userInserts(asset);
        for (int turn = 0; turn < 2000 && library.assetCount() < 5 + added; ++turn)
            QTest::qWait(1);
        ASSERT_EQ(library.assetCount(), 5 + added);
        for (int turn = 0; turn < 20; ++turn)
            QTest::qWait(1);
        QCoro::waitFor(library.writesSettled());
    }
    for (const QString& id : owed)
        EXPECT_LE(ratingWritesPerPhoto().value(id), before.value(id) + retries.count())
            << qPrintable(id) << ": no load sent it again";
    const int due = int(retries.count()) + 1;
    emit library.refusedWritesDue();
    for (int turn = 0; turn < 2000 && ratingWritesPerPhoto().value(owed.last()) == before.value(owed.last()); ++turn)
        QTest::qWait(1);
    QCoro::waitFor(library.writesSettled());
    for (const QString& id : owed) {
        EXPECT_GT(ratingWritesPerPhoto().value(id), before.value(id)) << qPrintable(id) << ": the retry sends it";
        EXPECT_LE(ratingWritesPerPhoto().value(id), before.value(id) + due) << qPrintable(id);
    }
}

// A long spell of refusals, the library answering each write a turn later,
// after the catch-up's next slice: a round sends each photo owed when it began
// once, also when the retry falls due while it goes on, and the rounds add
// nothing to the note of the owed photos.
TEST_F(JudgementsTest, EachRoundOfALongSpellOfRefusalsSendsAnOwedPhotoOnce)
{
    const QString journal = folder.filePath(QStringLiteral("unfinished-ratings"));
    // Bounded: a round that never ends keeps the writes going.
    const auto settleWithin = [this](int turns) {
        for (int turn = 0; turn < turns && library.hasPendingWrites(); ++turn)
            QTest::qWait(1);
        ASSERT_FALSE(library.hasPendingWrites()) << "the writes never settle";
    };
    library.setWriteJournal(journal);
    QStringList owed;
    for (int i = 0; i < 200; ++i) {
        Asset asset;
        asset.localIdentifier = QStringLiteral("owed-%1/L0/001").arg(i);
        asset.path = QStringLiteral("/photos/owed-%1.jpg").arg(i);
        asset.creationDate = 1'600'000'000 + i;
        service.addAsset(asset);
        owed.append(asset.localIdentifier);
    }
    library.reload();
    for (int turn = 0; turn < 2000 && library.assetCount() < 204; ++turn)
        QTest::qWait(1);
    ASSERT_EQ(library.assetCount(), 204);
    service.refusingRatings = QSet<QString>(owed.cbegin(), owed.cend());
    for (const QString& id : std::as_const(owed))
        ASSERT_TRUE(judgements->rate(id, 3));
    settleWithin(2000);
    judgements->setUnfinishedSlice(20);
    const qint64 noted = QFileInfo(journal).size();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QHash<QString, int> before = ratingWritesPerPhoto();
        const auto sentThisRound
            = [&](const QString& id) { return ratingWritesPerPhoto().value(id) - before.value(id); };
        // Until every photo went, or one went twice.
        const auto roundOver = [&] {
            const QHash<QString, int> now = ratingWritesPerPhoto();
            bool all = true;
            for (const QString& id : std::as_const(owed)) {
                const int times = now.value(id) - before.value(id);
                if (times > 1)
                    return true;
                all = all && times == 1;
            }
            return all;
        };
        judgements->mirrorUnfinishedWrites();
        // The retry falls due while the round has most of its photos still
        // to send (one that falls due after its end begins the next round).
        emit library.refusedWritesDue();
        for (int turn = 0; turn < 5000 && !roundOver(); ++turn) {
            QTest::qWait(1);
        }
        for (int turn = 0; turn < 40; ++turn)
            QTest::qWait(1);
        settleWithin(2000);
        for (const QString& id : std::as_const(owed))
            ASSERT_EQ(sentThisRound(id), 1) << qPrintable(id);
        EXPECT_EQ(library.unfinishedRatingWrites().size(), owed.size());
        EXPECT_LE(QFileInfo(journal).size(), noted) << "the note names each owed photo as before";
    }
    EXPECT_EQ(notedIn(journal), QSet<QString>(owed.cbegin(), owed.cend()));
}

TEST_F(JudgementsTest, StarOneOfARatedOneStarPhotoClearsToZeroStillRated)
{
    stored(QStringLiteral("a"), 1.2, true);
    ASSERT_TRUE(judgements->clickStar(QStringLiteral("a"), 1));
    EXPECT_EQ(find(QStringLiteral("a"))->weight(), 0);
    EXPECT_TRUE(find(QStringLiteral("a"))->isRated());
    ASSERT_TRUE(judgements->clickStar(QStringLiteral("a"), 1)) << "zero stars: star 1 rates again";
    EXPECT_EQ(find(QStringLiteral("a"))->weight(), 1);
    ASSERT_TRUE(judgements->clickStar(QStringLiteral("d"), 1)) << "an unrated photo";
    EXPECT_EQ(find(QStringLiteral("d"))->stars(), 1);
    EXPECT_FALSE(judgements->clickStar(QStringLiteral("d"), 6));
    EXPECT_EQ(find(QStringLiteral("d"))->judgements(), 1);
}

TEST_F(JudgementsTest, NudgesMoveAQuarterStarFromTheDefaultWeight)
{
    ASSERT_TRUE(judgements->nudge(QStringLiteral("a"), 1));
    EXPECT_EQ(find(QStringLiteral("a"))->weight(), 2.75);
    EXPECT_EQ(libraryRating(QStringLiteral("a")), 3);
    stored(QStringLiteral("b"), 0, true);
    ASSERT_TRUE(judgements->nudge(QStringLiteral("b"), -1));
    EXPECT_EQ(find(QStringLiteral("b"))->weight(), 0);
    EXPECT_EQ(libraryRating(QStringLiteral("b")), 0) << "the other program's 2 is overwritten";
}

TEST_F(JudgementsTest, ARefusedSaveIsUndoneAndNeverReachesTheLibrary)
{
    Review* rated = stored(QStringLiteral("c"), 4, true);
    QSignalSpy failures(judgements, &Judgements::saveFailed);
    refuseReviewWrites();

    EXPECT_FALSE(judgements->rate(QStringLiteral("c"), 1));
    EXPECT_EQ(rated->weight(), 4) << "the Review shows its stored value again";
    EXPECT_FALSE(judgements->rate(QStringLiteral("a"), 5));
    EXPECT_FALSE(judgements->nudge(QStringLiteral("c"), 1));
    EXPECT_FALSE(judgements->toggleDeletion(QStringLiteral("c")));
    EXPECT_FALSE(rated->markedForDeletion());
    EXPECT_FALSE(judgements->rateMany({QStringLiteral("a"), QStringLiteral("c")}, 2.0));
    EXPECT_FALSE(judgements->markMany({QStringLiteral("a"), QStringLiteral("c")}, true));
    EXPECT_FALSE(judgements->settleDuel(QStringLiteral("a"), QStringLiteral("c")));
    EXPECT_FALSE(judgements->dropDeleted({QStringLiteral("c")}));
    EXPECT_FALSE(rated->isDeleted());
    EXPECT_EQ(failures.size(), 8);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(find(QStringLiteral("a")), nullptr) << "a Review made for the refused judgement is gone";
    EXPECT_EQ(rated->weight(), 4);
    EXPECT_EQ(rated->judgements(), 0);
    EXPECT_TRUE(log->lines(u"judgements").join(QLatin1Char('\n')).contains(QStringLiteral("refused")));

    // A later judgement that is stored carries nothing of the refused ones.
    allowReviewWrites();
    ASSERT_TRUE(judgements->rate(QStringLiteral("d"), 2));
    auto other = reread();
    const auto reviews = Review::mapByAssetID(other->mainContext()->fetchAll<Review>().objects);
    EXPECT_EQ(reviews.size(), 2);
    EXPECT_EQ(reviews.value(QStringLiteral("c"))->weight(), 4);
    EXPECT_FALSE(reviews.value(QStringLiteral("c"))->markedForDeletion());
    EXPECT_EQ(libraryRating(QStringLiteral("c")), 4);
    EXPECT_EQ(libraryRating(QStringLiteral("a")), 0);
    EXPECT_TRUE(library.intendedMarks().isEmpty());
}

TEST_F(JudgementsTest, ManyPhotosAreRatedWithOneWritePerStarCount)
{
    stored(QStringLiteral("c"), 2, true);
    const auto changed = judgements->rateMany(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("b")}, 4.0);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->size(), 3);
    QCoro::waitFor(library.writesSettled());
    // "c" holds 4 in the library already: only "a" and "b" are written, together.
    ASSERT_EQ(service.performed.size(), 1u);
    EXPECT_EQ(service.performed.front().ratings.size(), 2u);
    for (const char* id : {"a", "b", "c"})
        EXPECT_EQ(libraryRating(QString::fromLatin1(id)), 4) << id;

    const auto cleared = judgements->rateMany({QStringLiteral("a"), QStringLiteral("d")}, std::nullopt);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->value(QStringLiteral("a")), 0);
    EXPECT_EQ(find(QStringLiteral("d")), nullptr) << "unrating makes no Review";
    EXPECT_EQ(libraryRating(QStringLiteral("a")), 0);
}

// A bulk judgement over more photos than a slice is stored a slice a turn,
// the views told once at its end; judgements asked meanwhile, a second bulk
// key or a single key, end with their own values: the last asked is kept.
TEST_F(JudgementsTest, ABulkJudgementOverMorePhotosThanASliceGoesASliceATurnInTheOrderAsked)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"), d = QStringLiteral("d");
    const QStringList all{a, b, c, d};
    judgements->setBulkSlice(1);
    std::unique_ptr<LiveQuery> judged(
        LiveQuery::make<Review>(context, "isRated = 1 OR markedForDeletion = 1",
                                [](const Review& r) { return r.isRated() || r.markedForDeletion(); }));
    QCoreApplication::processEvents();
    QSignalSpy told(judged.get(), &LiveQuery::changed);
    QSignalSpy bulkMarked(judgements, &Judgements::bulkMarked);
    auto rated = [&](int stars) {
        int count = 0;
        for (const QString& id : all)
            count += find(id) && find(id)->stars() == stars ? 1 : 0;
        return count;
    };

    const auto answer = judgements->rateMany(all, 3.0);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isEmpty()) << "the judgement goes on after the call";
    EXPECT_EQ(rated(3), 1) << "the first slice at once";
    EXPECT_TRUE(judgements->isJudgingInBulk());
    EXPECT_TRUE(context->newsHeld());
    ASSERT_TRUE(judgements->rateMany(all, 4.0));
    ASSERT_TRUE(judgements->rate(d, 1.0));
    EXPECT_EQ(find(d)->judgements(), 3) << "the queued 3 and 4 are stored first";
    ASSERT_TRUE(test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000));
    EXPECT_FALSE(context->newsHeld());
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1) << "the views redraw once";
    for (const QString& id : {a, b, c}) {
        EXPECT_EQ(find(id)->stars(), 4) << qPrintable(id);
        EXPECT_EQ(find(id)->judgements(), 2) << qPrintable(id);
        EXPECT_EQ(libraryRating(id), 4) << qPrintable(id);
    }
    EXPECT_EQ(find(d)->stars(), 1);
    EXPECT_EQ(libraryRating(d), 1);

    // A bulk mark counts what it changed once, at its end.
    stored(QStringLiteral("e"), 2.5, false, true);
    ASSERT_TRUE(judgements->markMany({a, b, c, QStringLiteral("e")}, true));
    EXPECT_TRUE(bulkMarked.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000));
    ASSERT_EQ(bulkMarked.size(), 1);
    EXPECT_EQ(bulkMarked.front().front().toLongLong(), 3) << "\"e\" was marked already";
    EXPECT_TRUE(find(c)->markedForDeletion());

    // The program ends: the rest is stored at once.
    ASSERT_TRUE(judgements->rateMany(all, 2.0));
    judgements->finishBulk();
    EXPECT_FALSE(judgements->isJudgingInBulk());
    EXPECT_FALSE(context->newsHeld());
    EXPECT_EQ(rated(2), 4);
}

// A bulk judgement noted on a worker goes on once the note is on file, the
// window's thread idle and told of it at once, key after key.
TEST_F(JudgementsTest, ABulkJudgementNotedAsideIsStoredWholeOnceTheNoteIsOnFile)
{
    const QStringList all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    judgements->setBulkSlice(1);
    judgements->setNoteAside(1);
    judgements->setBulkJournal(folder.filePath(QStringLiteral("bulk-judgements")));
    for (int key = 0; key < 20; ++key) {
        const double stars = 1 + key % 5;
        ASSERT_TRUE(judgements->rateMany(all, stars));
        ASSERT_TRUE(test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 10000)) << "key " << key;
        for (const QString& id : all)
            EXPECT_EQ(find(id)->stars(), qint64(stars)) << qPrintable(id);
    }
}

// A bulk judgement is noted whole before its first slice is stored: a run
// that ends part way (killed, or its window closed) leaves the rest, in the
// order asked, to the next start, which stores each photo once and never
// over a judgement made after it. Noted with the key, or (a large one) on a
// worker thread while the key returns, its slices waiting for the note.
class BulkJournalEnding : public JudgementsTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(BulkJournalEnding, ABulkJudgementEndedPartWayIsStoredWholeAtTheNextStart)
{
    const bool aside = GetParam();
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"), d = QStringLiteral("d");
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    judgements->setBulkSlice(1);
    if (aside)
        judgements->setNoteAside(1);
    judgements->setBulkJournal(journal);

    ASSERT_TRUE(judgements->rateMany({a, b, c, d}, 3.0));
    ASSERT_TRUE(judgements->rateMany({c, d, b}, 4.0));
    // A key on one photo between them: both bulk values first, then its own.
    ASSERT_TRUE(judgements->rate(b, 1.0));
    ASSERT_TRUE(judgements->markMany({a, c}, true));
    if (!aside) {
        EXPECT_EQ(find(a)->stars(), 3) << "the first slice goes with the key";
    }
    EXPECT_EQ(find(c), nullptr);
    EXPECT_TRUE(!find(a) || !find(a)->markedForDeletion());
    // The run ends before its next turn: the posted slices go with it.
    made.reset();
    processEvents();
    EXPECT_TRUE(QFile::exists(journal));

    ASSERT_TRUE(startAgainOver(journal));
    struct Expected
    {
        QString id;
        qint64 stars;
        qint64 judged;
        bool marked;
    };
    for (const Expected& e : {Expected{a, 3, 1, true}, {b, 1, 3, false}, {c, 4, 2, true}, {d, 4, 2, false}}) {
        Review* review = find(e.id);
        ASSERT_TRUE(review) << qPrintable(e.id);
        EXPECT_EQ(review->stars(), e.stars) << qPrintable(e.id);
        EXPECT_EQ(review->judgements(), e.judged) << qPrintable(e.id) << ": each photo judged once per key";
        EXPECT_EQ(review->markedForDeletion(), e.marked) << qPrintable(e.id);
        EXPECT_EQ(libraryRating(e.id), e.stars) << qPrintable(e.id);
    }
    EXPECT_FALSE(QFile::exists(journal)) << "nothing is left to store";

    // A start with nothing noted stores nothing.
    made = std::make_unique<Judgements>(context, &library);
    judgements = made.get();
    judgements->setBulkJournal(journal);
    EXPECT_FALSE(judgements->isJudgingInBulk());
}

INSTANTIATE_TEST_SUITE_P(NotedWithTheKeyOrAside, BulkJournalEnding, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Aside" : "WithTheKey");
                         });

// Another installation's rating merged while a bulk rating is stored, newer
// than the key, stays: it would have, over the rating stored whole at the key.
TEST_F(JudgementsTest, ARatingMergedNewerThanABulkKeyStaysOverIt)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"), d = QStringLiteral("d");
    judgements->setBulkSlice(1);
    ASSERT_TRUE(judgements->rateMany({a, b, c, d}, 3.0));
    {
        std::unique_ptr<ModelContext> other = container->makeContext();
        auto review = std::make_unique<Review>(d);
        review->setWeight(5);
        review->setIsRated(true);
        review->setUpdatedAt(Clock::now() + 1000);
        other->insert(std::move(review));
        ASSERT_FALSE(other->save());
    }
    ASSERT_TRUE(test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000));
    for (const QString& id : {a, b, c})
        EXPECT_EQ(find(id)->stars(), 3) << qPrintable(id);
    EXPECT_EQ(find(d)->stars(), 5);
}

// The rest of a bulk key a kill left is the judgement made at the key, not a
// new one: stored with the key's time, its sidecar writes leave the stars
// another program gave a photo since ("c", whose store holds the key's until
// it takes the library's newer stars); a photo nobody touched ("b") takes the
// key. Said once in the log.
TEST_F(JudgementsTest, TheRestOfABulkKeyAKillLeftYieldsToWhatWasJudgedSince)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    judgements->setBulkSlice(1);
    judgements->setBulkJournal(journal);
    ASSERT_TRUE(judgements->rateMany({a, b, c}, 5.0));
    made.reset();
    processEvents();
    const std::vector<BulkJournal::Entry> left = BulkJournal::read(journal);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left.front().ids, (QStringList{b, c}));
    const double keyedAt = left.front().stamp;

    service.userSetsRating(c, 1);
    ASSERT_TRUE(test::waitUntil([&] { return library.heldRating(c) == 1; }, 10000));

    ASSERT_TRUE(startAgainOver(journal));
    QCoro::waitFor(library.writesSettled());
    for (const QString& id : {a, b}) {
        EXPECT_EQ(find(id)->stars(), 5) << qPrintable(id);
        EXPECT_EQ(libraryRating(id), 5) << qPrintable(id);
    }
    for (const QString& id : {b, c})
        EXPECT_EQ(find(id)->updatedAt(), keyedAt) << "stamped when it was judged";
    EXPECT_EQ(libraryRating(c), 1);
    EXPECT_EQ(log->lines().filter(QStringLiteral("1 photo(s) of a bulk rating")).size(), 1)
        << qPrintable(log->lines().join(QLatin1Char('\n')));
    EXPECT_FALSE(QFile::exists(journal));
}

// What a bulk key queued behind another was made over counts the earlier
// key's stars only for that key's own photos: "b", not in the first key, set
// by another program to the first key's 1 while the program was down, keeps
// them over the second key's rest.
TEST_F(JudgementsTest, TheRestOfABulkKeyQueuedBehindAnotherYieldsToItsStarsOnlyWhereItsPhotosHoldThem)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"), d = QStringLiteral("d");
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    judgements->setBulkSlice(1);
    judgements->setBulkJournal(journal);
    ASSERT_TRUE(judgements->rateMany({a, c}, 1.0));
    ASSERT_TRUE(judgements->rateMany({d, b}, 5.0));
    judgements->waitForBulkNotes();
    made.reset();
    processEvents();
    bool waiting = false;
    for (const BulkJournal::Entry& entry : BulkJournal::read(journal))
        waiting = waiting || (entry.value == 5.0 && entry.ids.contains(b));
    ASSERT_TRUE(waiting) << "the second key's rest holds b";

    service.userSetsRating(b, 1);
    ASSERT_TRUE(test::waitUntil([&] { return library.heldRating(b) == 1; }, 10000));
    ASSERT_TRUE(startAgainOver(journal));
    QCoro::waitFor(library.writesSettled());
    EXPECT_EQ(libraryRating(b), 1);
    EXPECT_EQ(libraryRating(d), 5);
    EXPECT_EQ(libraryRating(c), 1);
}

// The same for a bulk deletion mark: a photo another program put in the
// deletion album while the program was down stays there, over a key that
// took the rest out.
TEST_F(JudgementsTest, TheRestOfABulkMarkAKillLeftYieldsToTheAlbumChangedSince)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"), d = QStringLiteral("d");
    const QString album = service.addAlbum(PhotoLibrary::deletionAlbumTitle, {a, b, d});
    for (const QString& id : {a, b, d})
        stored(id, 2.5, false, true);
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    judgements->setBulkSlice(1);
    judgements->setBulkJournal(journal);
    ASSERT_TRUE(judgements->markMany({a, b, c, d}, false));
    made.reset();
    processEvents();
    service.userAddsToAlbum(album, c);

    ASSERT_TRUE(startAgainOver(journal));
    QCoro::waitFor(library.writesSettled());
    EXPECT_EQ(service.albumMembers(album), QSet<QString>{c});
    for (const QString& id : {a, b, d})
        EXPECT_FALSE(find(id)->markedForDeletion()) << qPrintable(id);
    EXPECT_EQ(log->lines().filter(QStringLiteral("1 photo(s) of a bulk deletion mark")).size(), 1);
}

// A note of an earlier version names no stars its photos showed: its rest is
// written as a new judgement, as then; so is one whose stars do not fit its
// photos. One that fits lands where the photos show what they showed.
class EarlierBulkNote : public JudgementsTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(EarlierBulkNote, IsStoredAsItsStarsSay)
{
    struct Case
    {
        const char* over; // the "O" line, none for an earlier version's note
        bool cKept; // "c" (4 stars) keeps them
    };
    const Case cases[] = {{nullptr, false}, {"O 1 2 0404", false}, {"O 1 2 04041010", false}, {"O 1 2 04040202", true}};
    const Case& e = cases[GetParam()];
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("B 1 " + QByteArray::number(Clock::now() - 100, 'g', 17) + " R 3\nI b\nI c\n");
    if (e.over)
        file.write(QByteArray(e.over) + '\n');
    file.write("E 1\n");
    file.close();
    judgements->setBulkJournal(journal);
    ASSERT_TRUE(test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000));
    EXPECT_EQ(find(QStringLiteral("b"))->stars(), 3);
    EXPECT_EQ(libraryRating(QStringLiteral("b")), 3);
    // The store holds the key's either way; its sidecar keeps a change.
    EXPECT_EQ(find(QStringLiteral("c"))->stars(), 3);
    EXPECT_EQ(libraryRating(QStringLiteral("c")), e.cKept ? 4 : 3);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutStars, EarlierBulkNote, ::testing::Range(0, 4));

TEST_F(JudgementsTest, ASelectionIsMarkedUnlessEveryPhotoIsMarkedAlready)
{
    stored(QStringLiteral("a"), 2.5, false, true);
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b")};
    auto first = judgements->toggleDeletion(ids);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->marked);
    EXPECT_EQ(first->count, 1);
    auto second = judgements->toggleDeletion(ids);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->marked);
    EXPECT_EQ(second->count, 2);
    EXPECT_FALSE(find(QStringLiteral("a"))->markedForDeletion());
    QCoro::waitFor(library.writesSettled());
    EXPECT_EQ(library.intendedMarks().value(QStringLiteral("b")), false);
}

TEST_F(JudgementsTest, ADuelMovesBothWeightsAndMirrorsTheirStars)
{
    ASSERT_TRUE(judgements->settleDuel(QStringLiteral("a"), QStringLiteral("d")));
    EXPECT_DOUBLE_EQ(find(QStringLiteral("a"))->weight(), 2.75);
    EXPECT_DOUBLE_EQ(find(QStringLiteral("d"))->weight(), 2.25);
    EXPECT_EQ(libraryRating(QStringLiteral("a")), 3);
    EXPECT_EQ(libraryRating(QStringLiteral("d")), 2);
    EXPECT_FALSE(judgements->settleDuel(QStringLiteral("a"), QStringLiteral("a")));
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(JudgementsTest, PhotosGoneToTheTrashLoseTheirReviews)
{
    stored(QStringLiteral("a"), 3, true, true);
    stored(QStringLiteral("b"), 3, true, true);
    ASSERT_TRUE(judgements->dropDeleted({QStringLiteral("a"), QStringLiteral("x")}));
    EXPECT_EQ(find(QStringLiteral("a")), nullptr);
    EXPECT_NE(find(QStringLiteral("b")), nullptr);
    auto other = reread();
    EXPECT_EQ(*other->mainContext()->count<Review>(), 1);
}

// Rating writes under way are noted in a file until they end; what an earlier
// run left there is sent again once the library holds the photo, and a photo
// it does not hold now (a folder not mounted) stays noted for a later load.
TEST_F(JudgementsTest, UnfinishedLibraryWritesAreNotedUntilTheyEndAndSentAgainLater)
{
    const QString journal = folder.filePath(QStringLiteral("unfinished-ratings"));
    auto noted = [&] { return notedIn(journal); };
    // What each snapshot hands is kept at once, as a quiet spell ending would.
    library.onNativeSnapshot
        = [this](const PhotoLibrary::NativeSnapshot&) { library.rememberedThrough(library.snapshotGeneration()); };
    library.setWriteJournal(journal);
    service.holdWrites = true;
    ASSERT_TRUE(judgements->rate(QStringLiteral("a"), 3));
    ASSERT_TRUE(judgements->rate(QStringLiteral("a"), 4));
    EXPECT_EQ(noted(), QSet<QString>{QStringLiteral("a")});
    service.releaseWrite();
    QTest::qWait(20);
    EXPECT_EQ(noted(), QSet<QString>{QStringLiteral("a")}) << "a second write of the photo is still under way";
    service.releaseWrite();
    QCoro::waitFor(library.writesSettled());
    library.flushNativeNow();
    EXPECT_FALSE(QFile::exists(journal)) << "nothing left under way";
    service.holdWrites = false;

    // What a killed run left: "c" was rated 1 here and never reached the
    // library, "d" was judged 0 and the library holds 0, "b" was never judged
    // here (a judgement noted and killed before its save) and holds another
    // program's 2, "gone" is not held.
    stored(QStringLiteral("c"), 1, true);
    stored(QStringLiteral("d"), 0, true);
    QFile left(journal);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("c\nd\nb\n\ngone\n");
    left.close();
    library.setWriteJournal(journal);
    EXPECT_EQ(library.unfinishedRatingWrites(),
              (QSet<QString>{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("gone")}));
    std::optional<PhotoLibrary::NativeSnapshot> handedB;
    library.onNativeSnapshot = [this, &handedB](const PhotoLibrary::NativeSnapshot& snapshot) {
        if (snapshot.ratings.contains(QStringLiteral("b")))
            handedB = snapshot;
        library.rememberedThrough(library.snapshotGeneration());
    };
    const size_t before = service.performed.size();
    service.answersPresence = false;
    judgements->mirrorUnfinishedWrites();
    QCoro::waitFor(library.writesSettled());
    library.flushNativeNow();
    EXPECT_EQ(libraryRating(QStringLiteral("c")), 1);
    EXPECT_EQ(service.performed.size(), before + 1) << "only the photo whose stars differ is written";
    EXPECT_EQ(noted(), QSet<QString>{QStringLiteral("gone")}) << "the library could not say whether it holds it";
    // Never judged here, the library's own value is handed on as a change to compare, not as ours.
    ASSERT_TRUE(handedB);
    EXPECT_EQ(handedB->ratings.value(QStringLiteral("b")), 2);
    EXPECT_FALSE(handedB->echoes.contains(QStringLiteral("b")));
    EXPECT_EQ(libraryRating(QStringLiteral("b")), 2);
    service.answersPresence = true;
    judgements->mirrorUnfinishedWrites();
    QCoro::waitFor(library.writesSettled());
    library.flushNativeNow();
    EXPECT_FALSE(QFile::exists(journal)) << "the library says it holds no such photo";
}

// A run killed the instant the store has kept a judgement, before its write
// is queued, still leaves its photos noted for the next start.
TEST_F(JudgementsTest, EveryJudgementIsNotedBeforeTheStoreKeepsIt)
{
    const QString ratings = folder.filePath(QStringLiteral("unfinished-ratings"));
    const QString marks = folder.filePath(QStringLiteral("unfinished-marks"));
    library.onNativeSnapshot
        = [this](const PhotoLibrary::NativeSnapshot&) { library.rememberedThrough(library.snapshotGeneration()); };
    library.setWriteJournal(ratings);
    library.setMarkJournal(marks);
    QSet<QString> ratingsAtSave, marksAtSave;
    QObject::connect(judgements, &Judgements::saved, [&] {
        ratingsAtSave = notedIn(ratings);
        marksAtSave = notedIn(marks);
    });
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    struct Case
    {
        const char* what;
        std::function<bool()> judge;
        QSet<QString> ratings, marks;
        bool more = false; // other photos' writes may still be noted at the save
    };
    const Case cases[] = {
        {"rate", [&] { return judgements->rate(a, 3); }, {a}, {}},
        {"nudge", [&] { return judgements->nudge(a, 2); }, {a}, {}},
        {"mark", [&] { return judgements->setMarked(a, true); }, {}, {a}},
        {"toggle", [&] { return judgements->toggleDeletion(b).has_value(); }, {}, {b}},
        {"rate many",
         [&] {
             return judgements->rateMany({a, b}, 5).has_value();
         },
         {a, b},
         {}},
        {"mark many",
         [&] {
             return judgements->markMany({a, b}, false).has_value();
         },
         {},
         {a, b}},
        {"duel", [&] { return judgements->settleDuel(a, b); }, {a, b}, {}},
        // A slice a turn: each slice noted before its save (the last is "b"),
        // the first slice's write perhaps still noted beside it.
        {"rate many in slices",
         [&] {
             judgements->setBulkSlice(1);
             const bool asked = judgements->rateMany({a, b}, 1).has_value();
             const bool ended = test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000);
             judgements->setBulkSlice(Judgements::defaultBulkSlice);
             return asked && ended;
         },
         {b},
         {},
         true},
    };
    for (const Case& c : cases) {
        ratingsAtSave.clear();
        marksAtSave.clear();
        ASSERT_TRUE(c.judge()) << c.what;
        if (c.more)
            EXPECT_TRUE(ratingsAtSave.contains(c.ratings)) << c.what;
        else
            EXPECT_EQ(ratingsAtSave, c.ratings) << c.what;
        EXPECT_EQ(marksAtSave, c.marks) << c.what;
        QCoro::waitFor(library.writesSettled());
        library.flushNativeNow();
        EXPECT_FALSE(QFile::exists(ratings) || QFile::exists(marks))
            << c.what << ": the notes go once the writes are kept";
    }
}

// A catch-up of many photos goes a slice a turn, so the window answers
// between them; a call while one runs starts over from what is still noted
// and writes nothing twice.
TEST_F(JudgementsTest, UnfinishedWritesAreSentASliceATurn)
{
    const QString journal = folder.filePath(QStringLiteral("unfinished-ratings"));
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    // Stars 1, 3, 5, 2: each other than the library holds.
    for (const auto& [id, weight] : {std::pair{"a", 1.0}, {"b", 3.0}, {"c", 5.0}, {"d", 2.0}})
        stored(QString::fromLatin1(id), weight, true);
    QFile left(journal);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("a\nb\nc\nd\n");
    left.close();
    library.setWriteJournal(journal);
    judgements->setUnfinishedSlice(2);

    judgements->mirrorUnfinishedWrites();
    EXPECT_EQ(library.intendedRatings().size(), 2) << "one slice at once";
    judgements->mirrorUnfinishedWrites();
    for (int turn = 0; turn < 200 && !library.unfinishedRatingWrites().isEmpty(); ++turn)
        QTest::qWait(1);
    QCoro::waitFor(library.writesSettled());
    qsizetype written = 0;
    for (const PhotoChangeRequest& request : service.performed)
        written += qsizetype(request.ratings.size());
    EXPECT_EQ(written, ids.size()) << "each photo written once";
    for (const QString& id : ids)
        EXPECT_EQ(libraryRating(id), find(id)->stars()) << qPrintable(id);
    EXPECT_TRUE(library.unfinishedRatingWrites().isEmpty());
}

// The catch-up takes what an earlier run left a slice at a time through a
// cursor: each noted photo the library holds is handed out once, ratings
// before marks; a photo not held is passed over and stays noted; a start over
// after most were seen to passes over them, looking at a bounded number of
// photos a call rather than at every photo noted.
TEST_F(JudgementsTest, TheCatchUpsCursorHandsOutEachNotedPhotoOnce)
{
    const QString ratings = folder.filePath(QStringLiteral("unfinished-ratings"));
    const QString marks = folder.filePath(QStringLiteral("unfinished-marks"));
    for (const auto& [path, lines] : {std::pair{ratings, "a\nb\ngone\nc\n"}, {marks, "d\n"}}) {
        QFile left(path);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write(lines);
    }
    library.setWriteJournal(ratings);
    library.setMarkJournal(marks);
    const auto takeAll = [this](qsizetype count, int* calls) {
        PhotoLibrary::UnfinishedCursor cursor;
        PhotoLibrary::UnfinishedSlice all;
        for (*calls = 1;; ++*calls) {
            const PhotoLibrary::UnfinishedSlice slice = library.nextUnfinishedWrites(cursor, count);
            EXPECT_LE(slice.ratings.size() + slice.marks.size(), count);
            all.ratings += slice.ratings;
            all.marks += slice.marks;
            if (slice.done || *calls > 50)
                return all;
        }
    };
    int calls = 0;
    PhotoLibrary::UnfinishedSlice all = takeAll(1, &calls);
    all.ratings.sort();
    EXPECT_EQ(all.ratings, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(all.marks, QStringList{QStringLiteral("d")});
    EXPECT_TRUE(library.unfinishedRatingWrites().contains(QStringLiteral("gone"))) << "not held: still noted";

    library.forgetUnfinishedRatingWrites({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    all = takeAll(1, &calls);
    EXPECT_TRUE(all.ratings.isEmpty()) << "seen to already";
    EXPECT_EQ(all.marks, QStringList{QStringLiteral("d")});
    EXPECT_LE(calls, 3) << "four ratings and a mark looked at, at most four a call";

    // Hundreds seen to and a few still owed: a round walks the few, not the
    // order of every photo owed since nothing was.
    QStringList many;
    for (int i = 0; i < 600; ++i)
        many.append(QStringLiteral("owed-%1/L0/001").arg(i));
    library.oweRatingWrites(many);
    library.forgetUnfinishedRatingWrites(QSet<QString>(many.cbegin(), many.cend() - 10));
    all = takeAll(5, &calls);
    EXPECT_LE(calls, 4) << "ten owed and one mark, at most twenty looked at a call";
}

// A catch-up one photo a turn, its writes landing late: killed again between
// any two slices, the note still names every photo the library does not yet
// show the store's stars for, and once it is over each photo that differed
// was written once, none twice.
TEST_F(JudgementsTest, AKillPartWayThroughTheCatchUpLeavesEveryPhotoNotInStepNoted)
{
    const QString journal = folder.filePath(QStringLiteral("unfinished-ratings"));
    // "b" shows the store's 2 already; the others differ.
    for (const auto& [id, weight] : {std::pair{"a", 1.0}, {"b", 2.0}, {"c", 5.0}, {"d", 3.0}})
        stored(QString::fromLatin1(id), weight, true);
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    QFile left(journal);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("a\nb\nc\nd\n");
    left.close();
    library.onNativeSnapshot
        = [this](const PhotoLibrary::NativeSnapshot&) { library.rememberedThrough(library.snapshotGeneration()); };
    library.setWriteJournal(journal);
    judgements->setUnfinishedSlice(1);
    service.holdWrites = true;
    const auto inStep = [&](const QString& id) { return service.find(id)->rating == find(id)->stars(); };

    judgements->mirrorUnfinishedWrites();
    EXPECT_EQ(library.unfinishedRatingWrites().size(), ids.size() - 1) << "one photo a slice";
    for (int turn = 0; turn < 200 && !library.unfinishedRatingWrites().isEmpty(); ++turn) {
        const QSet<QString> noted = notedIn(journal);
        for (const QString& id : ids)
            EXPECT_TRUE(noted.contains(id) || inStep(id)) << qPrintable(id) << " after turn " << turn;
        // Every other turn a held write lands.
        if (turn % 2 == 1)
            service.releaseWrite();
        QTest::qWait(1);
    }
    EXPECT_TRUE(library.unfinishedRatingWrites().isEmpty());
    service.holdWrites = false;
    for (int i = 0; i < 8; ++i)
        service.releaseWrite();
    QCoro::waitFor(library.writesSettled());
    library.flushNativeNow();
    const QHash<QString, int> writes = ratingWritesPerPhoto();
    EXPECT_EQ(writes,
              (QHash<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("c"), 1}, {QStringLiteral("d"), 1}}));
    for (const QString& id : ids)
        EXPECT_TRUE(inStep(id)) << qPrintable(id);
    EXPECT_FALSE(QFile::exists(journal)) << "every photo seen to and kept";
}

// A clock that moves on by a step each time it is read, as a machine that has
// turned slow: the catch-up's slices stop within a part of their share of the
// turn, not at the size the last slice's pace set, and still see to every
// photo, each written once.
class SlowClock final : public Clock::Source
{
public:
    explicit SlowClock(double step)
        : m_step(step)
    {
        Clock::setSource(this);
    }
    ~SlowClock() override { Clock::setSource(nullptr); }
    SlowClock(const SlowClock&) = delete;
    SlowClock& operator=(const SlowClock&) = delete;
    double monotonic() const override { return m_now += m_step; }
    void wakeAt(double, std::function<void()>) override { }

private:
    double m_step;
    mutable double m_now = 0;
};

TEST_F(JudgementsTest, ACatchUpSliceStopsOnceItsTurnIsSpentWhateverItsSize)
{
    const QString journal = folder.filePath(QStringLiteral("unfinished-ratings"));
    QStringList ids;
    QByteArray note;
    for (int i = 0; i < 200; ++i) {
        Asset asset;
        asset.localIdentifier = QStringLiteral("p%1").arg(i);
        asset.path = QStringLiteral("/photos/%1.jpg").arg(asset.localIdentifier);
        asset.creationDate = 1'600'000'000 + i;
        if (i + 1 < 200)
            service.addAsset(asset);
        else
            service.userInserts(asset);
        ids.append(asset.localIdentifier);
        note += asset.localIdentifier.toUtf8() + '\n';
    }
    ASSERT_TRUE(test::waitUntil([&] { return library.assetCount() == 204; }));
    std::optional<StoreError> error;
    Review::rate(ids, 3, context, &error);
    ASSERT_FALSE(error);
    QFile left(journal);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(note);
    left.close();
    library.setWriteJournal(journal);

    // Each part of a slice takes longer than the turn's share: one part a turn.
    const SlowClock slow(0.030);
    judgements->mirrorUnfinishedWrites();
    const qsizetype first = library.intendedRatings().size();
    EXPECT_GT(first, 0) << "a slice takes one part at least";
    EXPECT_LT(first, Judgements::firstUnfinishedSlice) << "cut short by the time spent, not by its size";
    for (int turn = 0; turn < 400 && !library.unfinishedRatingWrites().isEmpty(); ++turn)
        QTest::qWait(1);
    EXPECT_TRUE(library.unfinishedRatingWrites().isEmpty());
    QCoro::waitFor(library.writesSettled());
    const QHash<QString, int> writes = ratingWritesPerPhoto();
    for (const QString& id : ids) {
        EXPECT_EQ(writes.value(id), 1) << qPrintable(id);
        EXPECT_EQ(service.find(id)->rating, 3) << qPrintable(id);
    }
}

TEST_F(JudgementsTest, UnfinishedDeletionMarksAreNotedAndSentAgainWhereTheAlbumDiffers)
{
    const QString journal = folder.filePath(QStringLiteral("unfinished-marks"));
    library.onNativeSnapshot
        = [this](const PhotoLibrary::NativeSnapshot&) { library.rememberedThrough(library.snapshotGeneration()); };
    library.setMarkJournal(journal);
    service.holdWrites = true;
    ASSERT_TRUE(judgements->setMarked(QStringLiteral("a"), true));
    EXPECT_TRUE(QFile::exists(journal)) << "noted while the album write is held";
    service.releaseWrite();
    QCoro::waitFor(library.writesSettled());
    library.flushNativeNow();
    EXPECT_FALSE(QFile::exists(journal));
    service.holdWrites = false;

    // What a killed run left: "b" was marked here and never reached the album,
    // "c" was unmarked here and is still in it, "a" is in step, "gone" is not held.
    stored(QStringLiteral("b"), 0, false, true);
    stored(QStringLiteral("c"), 0, false, false);
    service.addAlbum(PhotoLibrary::deletionAlbumTitle, {QStringLiteral("a"), QStringLiteral("c")});
    QFile left(journal);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("a\nb\nc\ngone\n");
    left.close();
    library.setMarkJournal(journal);
    const size_t before = service.performed.size();
    judgements->mirrorUnfinishedWrites();
    QCoro::waitFor(library.writesSettled());
    library.flushNativeNow();
    EXPECT_EQ(library.deletionAlbumMembers(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(service.performed.size(), before + 2) << "one write to add, one to remove; none for the photo in step";
    EXPECT_FALSE(QFile::exists(journal)) << "everything seen to, and the gone photo dropped";
    EXPECT_TRUE(find(QStringLiteral("b"))->markedForDeletion()) << "the store keeps its mark";
}

TEST_F(JudgementsTest, KeysMadeWhileTheStoresOwnWriterCommitsAreKeptAndStoredInOrderOnceItEnds)
{
    const QString a = QStringLiteral("a"), c = QStringLiteral("c");
    stored(c, 4, true);
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    judgements->setBulkJournal(journal);
    QSignalSpy failures(judgements, &Judgements::saveFailed);
    QSignalSpy saves(judgements, &Judgements::saved);
    test::CommitHold hold;
    std::unique_ptr<test::HeldWriter> writer = holdOwnWriter(hold, QStringLiteral("merged"));

    // Past the GUI thread's wait for the store's lock and back: accepted, not undone.
    EXPECT_TRUE(judgements->rate(a, 5));
    EXPECT_TRUE(judgements->nudge(a, -1));
    EXPECT_EQ(judgements->toggleDeletion(c), std::optional<bool>(true));
    EXPECT_EQ(find(a)->weight(), 4.75);
    EXPECT_TRUE(find(c)->markedForDeletion());
    EXPECT_EQ(failures.size(), 0);
    EXPECT_EQ(saves.size(), 0) << "not stored yet";
    // Noted until stored, in the order made: a run killed now stores them at its next start.
    const std::vector<BulkJournal::Entry> noted = BulkJournal::read(journal);
    ASSERT_EQ(noted.size(), 3u);
    EXPECT_EQ(noted[0].ids, QStringList{a});
    EXPECT_EQ(noted[0].value, 5.0);
    EXPECT_EQ(noted[1].value, 4.75);
    EXPECT_TRUE(!noted[2].rating && noted[2].deleted);
    EXPECT_EQ(noted[2].ids, QStringList{c});
    EXPECT_EQ(libraryRating(a), 0) << "the library hears only of what the store kept";

    hold.release();
    writer->join();
    ASSERT_TRUE(test::waitUntil([&] { return !context->isOwing(); }));
    EXPECT_EQ(failures.size(), 0);
    EXPECT_EQ(saves.size(), 3);
    EXPECT_FALSE(QFile::exists(journal)) << "struck off once stored";
    EXPECT_EQ(libraryRating(a), find(a)->stars());
    EXPECT_GT(libraryRating(a), 0);

    auto other = reread();
    const auto reviews = Review::mapByAssetID(other->mainContext()->fetchAll<Review>().objects);
    ASSERT_TRUE(reviews.contains(a) && reviews.contains(c) && reviews.contains(QStringLiteral("merged")));
    EXPECT_EQ(reviews.value(a)->weight(), 4.75) << "the later key of the photo is the one kept";
    EXPECT_TRUE(reviews.value(c)->markedForDeletion());
    EXPECT_EQ(reviews.value(c)->weight(), 4);
}

TEST_F(JudgementsTest, AKeyMeetingAnotherProgramsLockIsUndoneAndToldWhetherOrNotTheOwnWriterHeldItFirst)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program";
    const QString c = QStringLiteral("c");
    stored(c, 4, true);
    const QString journal = folder.filePath(QStringLiteral("bulk-judgements"));
    judgements->setBulkJournal(journal);
    for (const bool ownWriterFirst : {false, true}) {
        SCOPED_TRACE(ownWriterFirst ? "owed to the own writer first" : "at the key");
        QSignalSpy failures(judgements, &Judgements::saveFailed);
        test::SqliteLockHolder holder;
        if (ownWriterFirst) {
            test::CommitHold hold;
            std::unique_ptr<test::HeldWriter> writer = holdOwnWriter(hold, QStringLiteral("merged"));
            EXPECT_TRUE(judgements->rate(c, 1));
            hold.release();
            writer->join();
            // Another program takes the store before the owed save is made.
            ASSERT_TRUE(holder.start(storePath(), test::SqliteLockHolder::writing())) << holder.error().toStdString();
            ASSERT_TRUE(test::waitUntil([&] { return !context->isOwing(); }));
        } else {
            ASSERT_TRUE(holder.start(storePath(), test::SqliteLockHolder::writing())) << holder.error().toStdString();
            EXPECT_FALSE(judgements->rate(c, 1));
        }
        EXPECT_EQ(failures.size(), 1);
        EXPECT_EQ(find(c)->weight(), 4) << "undone";
        EXPECT_FALSE(context->hasChanges());
        EXPECT_FALSE(QFile::exists(journal)) << "an undone key is not stored at the next start";
        EXPECT_EQ(libraryRating(c), 4);
        holder.stop();
    }
    auto other = reread();
    EXPECT_EQ(Review::upsert(c, other->mainContext(), {})->weight(), 4);
}

} // namespace
} // namespace corvellane
