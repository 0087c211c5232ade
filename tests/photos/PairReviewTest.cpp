#include "support/PairFixture.h"

#include "support/CommitHold.h"
#include "support/TestPhotos.h"

#include "platform/photos/ImageManager.h"
#include "platform/system/Settings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace corvellane::test {
namespace {

class PairReviewTest : public PairFixture
{
protected:
    void makeReview()
    {
        review = std::make_unique<PairReview>(judgements.get(), &focus, &settings);
        processEvents();
    }
    ~PairReviewTest() override { settings.remove(PairReview::minimumSizeKey); }

    QString journal() const { return folder.filePath(QStringLiteral("bulk-judgements")); }
    // The program's own writer of the store (a sync's merge) commits on a
    // thread of its own and holds the store until `hold` lets it go.
    std::unique_ptr<HeldWriter> holdOwnWriter(CommitHold& hold)
    {
        auto writer = std::make_unique<HeldWriter>(hold, [this, &hold] {
            std::unique_ptr<ModelContext> own = container->makeContext();
            own->insert(std::make_unique<Review>(QStringLiteral("merged")))->set(2);
            hold.holdThisThread();
            EXPECT_FALSE(own->save());
        });
        EXPECT_TRUE(hold.waitUntilHeld());
        return writer;
    }
    // The run is killed: what it held in memory goes, its owed save never
    // made; the store file and the journal stay as they are.
    void kill(HeldWriter& writer)
    {
        review.reset();
        judgements.reset();
        std::ignore = context->rollback();
        writer.join();
        container.reset();
    }
    // The next start over the same files.
    void restart()
    {
        container = open();
        ASSERT_TRUE(container);
        context = container->mainContext();
        judgements = std::make_unique<Judgements>(context, &library);
        judgements->setBulkJournal(journal());
        makeReview();
    }
    // The bursts as another program reads them, by their first member.
    QHash<QString, Series::ReviewState> storedBursts() const
    {
        QHash<QString, Series::ReviewState> states;
        auto other = open();
        for (const Series* series : other->mainContext()->fetchAll<Series>().objects)
            states.insert(series->members().front(), series->reviewState());
        return states;
    }

    std::unique_ptr<PairReview> review;
};

// A merge batch of the sync holds the store while the user picks and rejects:
// each is owed, and a kill before the owed save keeps them all, each duel's
// weights with its burst's progress, stored once each at the next start.
TEST_F(PairReviewTest, DuelsAndARejectionOwedToTheStoresOwnWriterOutliveAKill)
{
    addPhotos("a", 3);
    addPhotos("b", 2);
    startLibrary();
    storeBurst("a", 3);
    storeBurst("b", 2);
    judgements->setBulkJournal(journal());
    makeReview();
    review->setMinimumSize(2);
    CommitHold hold;
    std::unique_ptr<HeldWriter> writer = holdOwnWriter(hold);

    ASSERT_TRUE(review->pick(false)); // a-1 over a-0
    ASSERT_TRUE(review->pick(true)); // a-1 over a-2: the burst is done
    ASSERT_TRUE(review->reject()); // "b" is no burst
    ASSERT_TRUE(context->isOwing()) << "the merge holds the store: all three are owed";
    const double champion = reviewOf("a-1")->weight(), first = reviewOf("a-0")->weight(),
                 second = reviewOf("a-2")->weight();
    const Series::ReviewState done = review->all().front()->reviewState();
    kill(*writer);
    restart();

    const QHash<QString, Series::ReviewState> bursts = storedBursts();
    EXPECT_EQ(bursts.value(QStringLiteral("a-0")).championID, QStringLiteral("a-1"));
    EXPECT_EQ(bursts.value(QStringLiteral("a-0")).challengerIndex, 3);
    EXPECT_TRUE(bursts.value(QStringLiteral("a-0")) == done) << "the burst's review stands where the duels left it";
    EXPECT_TRUE(bursts.value(QStringLiteral("b-0")).wasRejected);
    EXPECT_TRUE(bursts.value(QStringLiteral("b-0")).resolvedAt);
    EXPECT_EQ(review->current(), nullptr) << "no duel is offered again";
    struct Expected
    {
        QString id;
        double weight;
        qint64 judged;
    };
    for (const Expected& e : {Expected{QStringLiteral("a-1"), champion, 2},
                              {QStringLiteral("a-0"), first, 1},
                              {QStringLiteral("a-2"), second, 1}}) {
        Review* stored = reviewOf(e.id);
        ASSERT_TRUE(stored) << qPrintable(e.id);
        EXPECT_DOUBLE_EQ(stored->weight(), e.weight) << qPrintable(e.id);
        EXPECT_EQ(stored->judgements(), e.judged) << qPrintable(e.id) << ": each duel counted once";
        EXPECT_EQ(libraryRating(e.id), stored->stars()) << qPrintable(e.id);
    }
    EXPECT_FALSE(QFile::exists(journal())) << "struck off once stored";
}

// A noted duel the next start finds stored already (the run ended between
// its save and the striking of its note), or over a burst whose review moved
// on meanwhile (another installation's verdict), is not stored again: its
// weights would count twice, or apart from the bookkeeping they go with.
TEST_F(PairReviewTest, ANotedDuelIsNotStoredOverTheStateItLeftOrOneThatMovedOn)
{
    addPhotos("a", 4);
    startLibrary();
    storeBurst("a", 4);
    judgements->setBulkJournal(journal());
    makeReview();
    const QString kept = journal() + QStringLiteral(".kept");
    {
        CommitHold hold;
        std::unique_ptr<HeldWriter> writer = holdOwnWriter(hold);
        ASSERT_TRUE(review->pick(false)); // a-1 over a-0
        ASSERT_TRUE(QFile::copy(journal(), kept));
        writer->join();
        ASSERT_TRUE(waitUntil([&] { return !context->isOwing(); }));
        kill(*writer);
    }
    // Killed before the note was struck off.
    QFile::remove(journal());
    ASSERT_TRUE(QFile::copy(kept, journal()));
    restart();
    EXPECT_EQ(reviewOf(QStringLiteral("a-1"))->judgements(), 1) << "stored once";
    EXPECT_EQ(reviewOf(QStringLiteral("a-0"))->judgements(), 1);
    EXPECT_EQ(storedBursts().value(QStringLiteral("a-0")).challengerIndex, 2);
    EXPECT_FALSE(QFile::exists(journal()));

    {
        CommitHold hold;
        std::unique_ptr<HeldWriter> writer = holdOwnWriter(hold);
        ASSERT_TRUE(review->pick(false)); // a-2 over a-1
        kill(*writer);
    }
    rawSql("UPDATE Series SET resolvedAt = 1700000000, championID = 'a-3', challengerIndex = 4");
    restart();
    EXPECT_EQ(reviewOf(QStringLiteral("a-1"))->judgements(), 1) << "not stored apart from its burst's progress";
    EXPECT_EQ(reviewOf(QStringLiteral("a-2")), nullptr);
    EXPECT_EQ(storedBursts().value(QStringLiteral("a-0")).championID, QStringLiteral("a-3"));
    EXPECT_FALSE(QFile::exists(journal()));
}

TEST_F(PairReviewTest, ADuelOfTwoFreshPhotosMovesBothWeightsAndMirrorsTheStars)
{
    addPhotos("a", 3);
    startLibrary();
    Series* burst = storeBurst("a", 3);
    makeReview();

    ASSERT_TRUE(review->pick(false)); // the challenger wins
    Review* winner = reviewOf("a-1");
    Review* loser = reviewOf("a-0");
    ASSERT_TRUE(winner && loser);
    EXPECT_DOUBLE_EQ(winner->weight(), 2.75);
    EXPECT_DOUBLE_EQ(loser->weight(), 2.25);
    EXPECT_EQ(winner->stars(), 3);
    EXPECT_EQ(loser->stars(), 2);
    EXPECT_TRUE(winner->isRated() && loser->isRated());
    EXPECT_EQ(winner->judgements(), 1);
    EXPECT_EQ(burst->championID(), QStringLiteral("a-1"));
    EXPECT_EQ(burst->challengerIndex(), 2);
    EXPECT_FALSE(burst->resolvedAt());
    EXPECT_EQ(libraryRating("a-1"), 3);
    EXPECT_EQ(libraryRating("a-0"), 2);

    // What the store kept, read as another program would.
    auto other = open();
    auto series = other->mainContext()->fetchAll<Series>();
    ASSERT_EQ(series.objects.size(), 1u);
    EXPECT_EQ(series.objects[0]->championID(), QStringLiteral("a-1"));
    EXPECT_EQ(series.objects[0]->challengerIndex(), 2);
}

TEST_F(PairReviewTest, AChampionThatWinsEveryDuelStaysAndTheLastDuelResolvesTheBurst)
{
    addPhotos("a", 5);
    startLibrary();
    Series* burst = storeBurst("a", 5);
    makeReview();
    for (int duel = 1; duel <= 4; ++duel) {
        ASSERT_EQ(review->current(), burst);
        EXPECT_EQ(review->duel()->challenger.localIdentifier, idOf("a", duel));
        ASSERT_TRUE(review->pick(true));
    }
    EXPECT_EQ(burst->championID(), QStringLiteral("a-0"));
    EXPECT_EQ(burst->challengerIndex(), 5);
    EXPECT_TRUE(burst->resolvedAt());
    EXPECT_EQ(review->current(), nullptr);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(reviewOf(idOf("a", i))->judgements(), 1) << "each challenger lost once";
    EXPECT_EQ(reviewOf("a-0")->judgements(), 4);
    EXPECT_FALSE(review->pick(true)) << "nothing left to duel";
}

TEST_F(PairReviewTest, BurstsComeLargestFirstFromTheMinimumSizeUp)
{
    addPhotos("small", 2);
    addPhotos("four", 4);
    addPhotos("six", 6);
    startLibrary();
    Series* small = storeBurst("small", 2);
    Series* four = storeBurst("four", 4);
    Series* six = storeBurst("six", 6);
    makeReview();

    EXPECT_EQ(review->pending(), (std::vector<Series*>{six, four}));
    EXPECT_EQ(review->inScope().size(), 2u);
    review->setMinimumSize(2);
    EXPECT_EQ(review->pending(), (std::vector<Series*>{six, four, small}));
    review->setMinimumSize(1);
    EXPECT_EQ(review->minimumSize(), 2);

    // Raising the minimum above the burst under review moves on without resolving it.
    review->setMinimumSize(3);
    ASSERT_TRUE(review->resolveCurrent()); // the six
    ASSERT_EQ(review->current(), four);
    ASSERT_TRUE(review->pick(true));
    review->setMinimumSize(5);
    EXPECT_EQ(review->current(), nullptr);
    EXPECT_FALSE(four->resolvedAt());
    EXPECT_EQ(four->challengerIndex(), 2);
}

TEST_F(PairReviewTest, SkipAndRejectEndTheBurstKeepingWhatTheDuelsDid)
{
    addPhotos("a", 5);
    addPhotos("b", 4);
    startLibrary();
    Series* a = storeBurst("a", 5);
    Series* b = storeBurst("b", 4);
    makeReview();

    ASSERT_TRUE(review->pick(false));
    ASSERT_TRUE(review->pick(false));
    const double weight = reviewOf("a-2")->weight();
    ASSERT_TRUE(review->reject());
    EXPECT_TRUE(a->wasRejected());
    EXPECT_TRUE(a->resolvedAt());
    EXPECT_DOUBLE_EQ(reviewOf("a-2")->weight(), weight);
    EXPECT_EQ(a->championID(), QStringLiteral("a-2"));

    ASSERT_EQ(review->current(), b);
    ASSERT_TRUE(review->resolveCurrent());
    EXPECT_TRUE(b->resolvedAt());
    EXPECT_FALSE(b->wasRejected());
    EXPECT_EQ(b->challengerIndex(), 1);
    EXPECT_EQ(reviewOf("b-0"), nullptr) << "a skip judges nothing";
    EXPECT_EQ(review->doneCount(), 2);
    EXPECT_FALSE(review->resolveCurrent());
    EXPECT_FALSE(review->reject());
}

TEST_F(PairReviewTest, AWinnerAtTheTopWritesNothingWhenNoStarsChange)
{
    addPhotos("a", 2);
    startLibrary();
    storeBurst("a", 2);
    for (const auto& [id, weight] : {std::pair{"a-0", 5.0}, {"a-1", 1.0}}) {
        Review* r = context->insert(std::make_unique<Review>(QString::fromLatin1(id)));
        r->setWeight(weight);
        r->setIsRated(true);
        r->setJudgements(10);
    }
    ASSERT_FALSE(context->save());
    service.userSetsRating("a-0", 5);
    service.userSetsRating("a-1", 1);
    // Stars another program set are written again by a key until they are kept:
    // the duel below must find them kept to write nothing.
    ASSERT_TRUE(waitUntil([&] {
        return library.heldRating("a-1") == 1 && !library.showsUnkeptChange("a-0") && !library.showsUnkeptChange("a-1");
    }));
    QCoro::waitFor(library.writesSettled());
    service.performed.clear();
    makeReview();
    review->setMinimumSize(2);

    ASSERT_TRUE(review->pick(true));
    EXPECT_DOUBLE_EQ(reviewOf("a-0")->weight(), 5.0);
    EXPECT_EQ(reviewOf("a-1")->stars(), 1);
    EXPECT_EQ(reviewOf("a-0")->judgements(), 11);
    QCoro::waitFor(library.writesSettled());
    EXPECT_TRUE(service.performed.empty());
}

TEST_F(PairReviewTest, ARefusedDuelLeavesTheBurstWhereItWasAndTheLibraryUntouched)
{
    addPhotos("a", 3);
    startLibrary();
    Series* burst = storeBurst("a", 3);
    makeReview();
    refuseReviewWrites();

    EXPECT_FALSE(review->pick(false));
    EXPECT_EQ(burst->challengerIndex(), 1);
    EXPECT_FALSE(burst->championID());
    QCoro::waitFor(library.writesSettled());
    EXPECT_TRUE(service.performed.empty());

    allowReviewWrites();
    EXPECT_TRUE(review->pick(false));
    EXPECT_EQ(burst->challengerIndex(), 2);
}

TEST_F(PairReviewTest, PhotosThatLeftTheLibrary)
{
    addPhotos("a", 5);
    addPhotos("b", 3);
    startLibrary();
    Series* a = storeBurst("a", 5);
    Series* b = storeBurst("b", 3);
    makeReview();

    // A member further on is passed over when the challenger advances.
    removeFromLibrary("a-2");
    ASSERT_EQ(review->current(), a);
    ASSERT_TRUE(review->pick(true));
    EXPECT_EQ(a->challengerIndex(), 3);
    EXPECT_EQ(review->duel()->challenger.localIdentifier, QStringLiteral("a-3"));

    // The champion gone: the burst waits, unresolved and not counted as done.
    removeFromLibrary("a-0");
    EXPECT_EQ(review->current(), b);
    EXPECT_FALSE(a->resolvedAt());
    EXPECT_EQ(review->doneCount(), 0);

    // Back in the library, it is pending again where it stood.
    Asset back;
    back.localIdentifier = QStringLiteral("a-0");
    back.path = QStringLiteral("/nowhere/a-0.jpg");
    service.userInserts(back);
    ASSERT_TRUE(waitUntil([&] { return library.asset(QStringLiteral("a-0")) != nullptr; }));
    EXPECT_EQ(review->current(), a);
    EXPECT_EQ(a->challengerIndex(), 3);

    // The last members gone while the burst is reviewed: the duel finishes it.
    removeFromLibrary("a-4");
    ASSERT_TRUE(review->pick(false));
    EXPECT_TRUE(a->resolvedAt());
    EXPECT_EQ(a->challengerIndex(), 5);
}

TEST_F(PairReviewTest, SettlingFocusesTheChampionAndWarmsTheNextPhotos)
{
    addPhotos("a", 7);
    addPhotos("b", 3);
    startLibrary();
    storeBurst("a", 7);
    storeBurst("b", 3);
    makeReview();

    review->settle(true);
    EXPECT_EQ(focus.id(), QStringLiteral("a-0"));
    ASSERT_TRUE(review->pick(false));
    review->settle();
    EXPECT_EQ(focus.id(), QStringLiteral("a-1"));

    // Nothing pending: no focus.
    ASSERT_TRUE(review->resolveCurrent());
    ASSERT_TRUE(review->resolveCurrent());
    review->settle();
    EXPECT_FALSE(focus.hasID());
}

TEST_F(PairReviewTest, WarmingAheadIsBoundedAndDroppedWithTheCacheAhead)
{
    // Real photo files, so the warming decodes into the memory cache.
    for (const QString& burst : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (int i = 0; i < (burst == QLatin1String("a") ? 8 : 3); ++i) {
            Asset asset = writeTestPhoto(folder.filePath(idOf(burst, i) + QStringLiteral(".jpg")), 600, 400);
            asset.localIdentifier = idOf(burst, i);
            service.addAsset(asset);
        }
    }
    startLibrary();
    storeBurst("a", 8);
    storeBurst("b", 3);
    makeReview();
    MemoryImageCache& memory = library.imageManager().memoryCache();
    ASSERT_EQ(memory.count(), 0);

    review->settle(true);
    // The challenger and three more of this burst, the first two of the next: six.
    ASSERT_TRUE(waitUntil([&] {
        library.imageManager().waitForDecodes();
        return memory.count() == 6;
    }));
    processEvents();
    EXPECT_EQ(memory.count(), 6);

    // What the main window does on every change of mode.
    library.imageManager().stopCachingImagesForAllAssets();
    EXPECT_EQ(memory.count(), 0);
}

} // namespace
} // namespace corvellane::test
