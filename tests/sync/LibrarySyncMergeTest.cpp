#include "sync/LibrarySync.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "platform/system/Clock.h"
#include "platform/system/HalfFloat.h"
#include "platform/vision/VisualFingerprint.h"
#include "support/StoreTestSupport.h"
#include "sync/BatchedSave.h"
#include "sync/SyncExport.h"
#include "sync/SyncFolder.h"
#include "sync/SyncMerge.h"
#include "sync/SyncReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace corvellane {
namespace {

// A packed fingerprint of ours, of the current version, that differs by `seed`.
QByteArray ourVector(int seed)
{
    std::vector<float> values(VisualFingerprint::valueCount, 0.0f);
    values[size_t(seed % VisualFingerprint::valueCount)] = 1.0f;
    return HalfFloat::pack(VisualFingerprint::stored(values));
}

// Local identifiers L<n> and cloud identifiers c<n> for photos 0 … count-1.
CloudIdentity::Map cloudMap(int count)
{
    CloudIdentity::Map map;
    for (int i = 0; i < count; ++i)
        map.insert(QStringLiteral("L%1").arg(i), QStringLiteral("c%1").arg(i));
    return map;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LibrarySyncMergeTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        test::StoreTest::SetUp();
        Clock::setOverride([this] { return now; });
        background = container->makeContext();
    }
    void TearDown() override { Clock::clearOverride(); }

    Review* review(const QString& id)
    {
        auto found = background->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    Review* makeReview(const QString& id, double weight, bool rated, qint64 judgements, double updatedAt)
    {
        auto* made = context->insert(std::make_unique<Review>(id));
        made->setWeight(weight);
        made->setIsRated(rated);
        made->setJudgements(judgements);
        made->setUpdatedAt(updatedAt);
        return made;
    }
    qint64 count(const char* table)
    {
        std::optional<qint64> n;
        if (QByteArray(table) == "Review")
            n = context->count<Review>();
        else if (QByteArray(table) == "Fingerprint")
            n = context->count<Fingerprint>();
        else
            n = context->count<Series>();
        return n.value_or(-1);
    }

    double now = 1'750'000'000.0;
    std::unique_ptr<ModelContext> background;
    const CloudIdentity::Map toCloud = cloudMap(8);
};

TEST_F(LibrarySyncMergeTest, RatingsTheNewerSideWins)
{
    makeReview(QStringLiteral("L0"), 3, true, 7, 100);
    makeReview(QStringLiteral("L1"), 3, true, 1, 100);
    makeReview(QStringLiteral("L2"), 3, true, 1, 100);
    makeReview(QStringLiteral("L3"), 3, true, 1, 100);
    ASSERT_FALSE(context->save());

    SyncFile::Payload payload;
    payload.ratings = {
        {QStringLiteral("c0"), 4.5, true, 2, 200}, // newer: adopted, judgements stay 7
        {QStringLiteral("c1"), 1.0, true, 5, 100}, // same time: unchanged
        {QStringLiteral("c2"), 1.0, false, 0, 900}, // never judged: ignored however new
        {QStringLiteral("c3"), 1.5, false, 3, 200}, // unrated but judged: clears the rating
        {QStringLiteral("c4"), 5.5, true, 1, 50}, // no Review yet: made, weight as given
        {QStringLiteral("c99"), 5, true, 1, 900}, // no photo here
    };
    const SyncMerge::Merged merged = SyncMerge::mergeIncoming({payload}, toCloud, std::nullopt, background.get());
    ASSERT_FALSE(merged.error);
    EXPECT_EQ(merged.ratings, 3);
    test::StoreTest::processEvents();

    Review* r0 = review(QStringLiteral("L0"));
    EXPECT_EQ(r0->weight(), 4.5);
    EXPECT_EQ(r0->judgements(), 7);
    EXPECT_EQ(r0->updatedAt(), 200);
    EXPECT_EQ(review(QStringLiteral("L1"))->weight(), 3);
    EXPECT_EQ(review(QStringLiteral("L2"))->weight(), 3);
    EXPECT_FALSE(review(QStringLiteral("L3"))->isRated());
    EXPECT_EQ(review(QStringLiteral("L3"))->weight(), 1.5);
    EXPECT_EQ(review(QStringLiteral("L3"))->judgements(), 3);
    ASSERT_TRUE(review(QStringLiteral("L4")));
    EXPECT_EQ(review(QStringLiteral("L4"))->weight(), 5.5);
    EXPECT_EQ(count("Review"), 5);
}

// The merge decides on the Reviews it read; a rating the user saves before
// the merge saves is newer, and stays.
TEST_F(LibrarySyncMergeTest, ARatingSavedWhileAMergeRunsIsNotOverwritten)
{
    Review* mine = makeReview(QStringLiteral("L0"), 3, true, 1, 100);
    makeReview(QStringLiteral("L1"), 3, true, 1, 100);
    ASSERT_FALSE(context->save());

    // The merge reads both Reviews and takes the peer's older rows over them…
    std::optional<StoreError> error;
    const std::vector<SyncFile::Rating> rows{{QStringLiteral("c0"), 1.0, true, 2, 200},
                                             {QStringLiteral("c1"), 1.0, true, 2, 200}};
    ASSERT_EQ(SyncMerge::mergeRatings(rows, SyncMerge::localMap(toCloud), background.get(), &error), 2);
    ASSERT_FALSE(error);
    // …while the user rates one photo, later, and saves first.
    now = 300;
    ASSERT_TRUE(mine->set(5));
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(background->save());
    test::StoreTest::processEvents();

    for (ModelContext* side : {context, background.get()}) {
        auto found = side->fetchWhere<Review>(Review::AssetID, QStringLiteral("L0")).objects;
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front()->weight(), 5.0);
        EXPECT_EQ(found.front()->updatedAt(), 300);
        EXPECT_EQ(found.front()->judgements(), 2);
    }
    EXPECT_EQ(review(QStringLiteral("L1"))->weight(), 1.0) << "the photo not rated meanwhile takes the peer's row";
    EXPECT_EQ(review(QStringLiteral("L1"))->updatedAt(), 200);
}

// The same on the main context: a star value from the library, applied on a
// Review the main context has not yet seen changed, never replaces the newer
// rating saved meanwhile; a change of another column is kept all the same.
TEST_F(LibrarySyncMergeTest, AnOlderChangeOnAStaleReviewLeavesTheNewerStoredOne)
{
    Review* seen = makeReview(QStringLiteral("L0"), 3, true, 1, 100);
    ASSERT_FALSE(context->save());
    Review* there = review(QStringLiteral("L0"));
    ASSERT_TRUE(there);
    now = 300;
    ASSERT_TRUE(there->set(1));
    ASSERT_FALSE(background->save());
    // Not yet told of that save: the main context still holds 3 from t=100.
    ASSERT_EQ(seen->weight(), 3);
    ASSERT_TRUE(seen->adoptNativeStars(4));
    seen->setMarkedForDeletion(true);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(seen->weight(), 1.0) << "it shows what the store kept";
    EXPECT_EQ(seen->updatedAt(), 300);
    EXPECT_TRUE(seen->markedForDeletion());
    test::StoreTest::processEvents();
    Review* stored = review(QStringLiteral("L0"));
    EXPECT_EQ(stored->weight(), 1.0);
    EXPECT_TRUE(stored->markedForDeletion());
}

// A judgement made here counts as newer than the value it replaces, even
// when that value came stamped from a clock that runs ahead.
TEST_F(LibrarySyncMergeTest, AJudgementBeatsAValueStampedAheadOfTheClock)
{
    Review* mine = makeReview(QStringLiteral("L0"), 3, true, 1, now + 3600);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(mine->set(5));
    EXPECT_GT(mine->updatedAt(), now + 3600);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(mine->weight(), 5.0);
}

TEST_F(LibrarySyncMergeTest, FeaturesNeverClearAndTheLaterFileWins)
{
    makeReview(QStringLiteral("L0"), 2.5, false, 0, 100)->setSharpness(0.7);
    ASSERT_FALSE(context->save());

    SyncFile::Features measuresOnly{QStringLiteral("c0"), 0, 0, 0, 0, 0, false, QByteArray("m1"), {}, {}};
    SyncFile::Features eyesOnly{QStringLiteral("c1"), 0, 0, 0, 2, 1, false, {}, {}, {}};
    SyncFile::Features withFaces{QStringLiteral("c2"), 0, 0, 1, 2, 1, false, {}, QStringLiteral("dog"), {}};
    SyncFile::Payload early, late;
    early.writtenAt = 10;
    late.writtenAt = 20;
    early.features = {measuresOnly, eyesOnly, withFaces};
    late.features = {{QStringLiteral("c2"), 0, 0, 1, 2, 1, false, {}, QStringLiteral("cat"), {}}};
    // A rating row for the photo the features made a Review for: any rating is newer.
    late.ratings = {{QStringLiteral("c2"), 4, true, 1, 5}};

    // Given latest first: the earlier written file is merged first all the same.
    const SyncMerge::Merged merged = SyncMerge::mergeIncoming({late, early}, toCloud, std::nullopt, background.get());
    ASSERT_FALSE(merged.error);
    EXPECT_EQ(merged.features, 2); // L0 and L2, the latter counted once
    EXPECT_EQ(merged.ratings, 1);
    Review* r0 = review(QStringLiteral("L0"));
    EXPECT_EQ(r0->measures(), QByteArray("m1"));
    EXPECT_EQ(r0->sharpness(), 0.7);
    EXPECT_FALSE(review(QStringLiteral("L1")));
    Review* r2 = review(QStringLiteral("L2"));
    EXPECT_EQ(r2->faces(), 1);
    EXPECT_EQ(r2->eyesClosed(), 2);
    EXPECT_EQ(r2->searchTerms(), QStringLiteral("cat"));
    EXPECT_EQ(r2->weight(), 4);
    EXPECT_TRUE(r2->isRated());

    // The last file's rows again change nothing.
    const SyncMerge::Merged again = SyncMerge::mergeIncoming({late}, toCloud, std::nullopt, background.get());
    EXPECT_EQ(again.features, 0);
    EXPECT_EQ(again.ratings, 0);
}

TEST_F(LibrarySyncMergeTest, FingerprintsAreAddedOnceAndOnlyOfOurKind)
{
    auto* kept = context->insert(std::make_unique<Fingerprint>(QStringLiteral("L0")));
    kept->setVector(ourVector(1));
    auto* stale = context->insert(std::make_unique<Fingerprint>(QStringLiteral("L1")));
    stale->setVector(QByteArray(64, '\1')); // an older kind: counts as missing
    ASSERT_FALSE(context->save());

    CloudIdentity::Map map = toCloud;
    map.insert(QStringLiteral("L5"), QStringLiteral("c5b")); // L5 has a second cloud identifier
    SyncFile::Payload first, second;
    first.writtenAt = 1;
    second.writtenAt = 2;
    first.prints = {{QStringLiteral("c0"), ourVector(2), 5}, // ours stays
                    {QStringLiteral("c1"), ourVector(3), 6}, // replaces the stale one
                    {QStringLiteral("c2"), QByteArray(1518, '\0'), 7}, // untagged: another kind
                    {QStringLiteral("c3"), ourVector(4), 8},           {QStringLiteral("c5"), ourVector(5), 9},
                    {QStringLiteral("c5b"), ourVector(6), 9}};
    second.prints = {{QStringLiteral("c3"), ourVector(7), 8}}; // the first file supplied it
    const SyncMerge::Merged merged = SyncMerge::mergeIncoming({second, first}, map, std::nullopt, background.get());
    ASSERT_FALSE(merged.error);
    EXPECT_EQ(merged.prints, 3);
    test::StoreTest::processEvents();

    auto all = context->fetchAll<Fingerprint>();
    QHash<QString, QByteArray> vectors;
    for (Fingerprint* print : all.objects) {
        EXPECT_FALSE(vectors.contains(print->assetID())) << "one fingerprint per photo";
        vectors.insert(print->assetID(), print->vector());
    }
    EXPECT_EQ(vectors.value(QStringLiteral("L0")), ourVector(1));
    EXPECT_EQ(vectors.value(QStringLiteral("L1")), ourVector(3));
    EXPECT_FALSE(vectors.contains(QStringLiteral("L2")));
    EXPECT_EQ(vectors.value(QStringLiteral("L3")), ourVector(4));
    EXPECT_TRUE(vectors.value(QStringLiteral("L5")) == ourVector(5)
                || vectors.value(QStringLiteral("L5")) == ourVector(6));
}

TEST_F(LibrarySyncMergeTest, OrphansGoOnlyAgainstACompleteListing)
{
    for (const char* id : {"L0", "L1", "gone"})
        context->insert(std::make_unique<Fingerprint>(QString::fromLatin1(id)))->setVector(ourVector(1));
    context->insert(std::make_unique<Series>(QStringList{QStringLiteral("L0"), QStringLiteral("L1")}));
    context->insert(std::make_unique<Series>(QStringList{QStringLiteral("L1"), QStringLiteral("gone")}));
    ASSERT_FALSE(context->save());

    // A library still loading gives no listing; an empty one neither.
    EXPECT_EQ(SyncMerge::mergeIncoming({}, toCloud, std::nullopt, background.get()).orphans, 0);
    EXPECT_EQ(SyncMerge::mergeIncoming({}, toCloud, QSet<QString>(), background.get()).orphans, 0);
    EXPECT_EQ(count("Fingerprint"), 3);

    const SyncMerge::Merged merged = SyncMerge::mergeIncoming(
        {}, toCloud, QSet<QString>{QStringLiteral("L0"), QStringLiteral("L1")}, background.get());
    EXPECT_EQ(merged.orphans, 1);
    test::StoreTest::processEvents();
    EXPECT_EQ(count("Fingerprint"), 2);
    EXPECT_EQ(count("Series"), 1) << "a burst with a member gone is removed, uncounted";
}

TEST_F(LibrarySyncMergeTest, AFailedSaveFailsTheMergeAndAFailedReadMakesNoDuplicate)
{
    makeReview(QStringLiteral("L0"), 3, true, 1, 100);
    ASSERT_FALSE(context->save());
    SyncFile::Payload payload;
    payload.ratings = {{QStringLiteral("c0"), 5, true, 1, 200}, {QStringLiteral("c1"), 5, true, 1, 200}};

    refuseReviewWrites();
    const SyncMerge::Merged refused = SyncMerge::mergeIncoming({payload}, toCloud, std::nullopt, background.get());
    EXPECT_TRUE(refused.error);
    allowReviewWrites();

    // The Review table cannot be read: nothing is made over the unseen rows.
    auto blind = container->makeContext();
    rawSql("ALTER TABLE Review RENAME TO ReviewAway;");
    std::optional<StoreError> error;
    EXPECT_EQ(SyncMerge::mergeRatings(payload.ratings, SyncMerge::localMap(toCloud), blind.get(), &error), 0);
    EXPECT_TRUE(error);
    EXPECT_FALSE(blind->hasChanges());
    rawSql("ALTER TABLE ReviewAway RENAME TO Review;");
}

TEST_F(LibrarySyncMergeTest, BigMergesSaveInShortBatches)
{
    SyncFile::Payload payload;
    CloudIdentity::Map map;
    for (int i = 0; i < 250; ++i) {
        map.insert(QStringLiteral("L%1").arg(i), QStringLiteral("c%1").arg(i));
        payload.ratings.push_back({QStringLiteral("c%1").arg(i), 3, true, 1, 10});
    }
    const SyncMerge::Merged merged = SyncMerge::mergeIncoming({payload}, map, std::nullopt, background.get(), 100);
    ASSERT_FALSE(merged.error);
    EXPECT_EQ(merged.ratings, 250);
    EXPECT_EQ(count("Review"), 250);
    EXPECT_FALSE(background->hasChanges());
}

// A merge that ends part way (a save refused, or stopped between files) still
// names what its saved batches rated, and noted each batch's photos before
// the batch committed: their stars are owed to the library.
TEST_F(LibrarySyncMergeTest, AMergeEndedPartWayNamesWhatItsSavedBatchesRated)
{
    CloudIdentity::Map map;
    SyncFile::Payload first, second;
    first.writtenAt = 100;
    second.writtenAt = 200;
    for (int i = 0; i < 10; ++i) {
        map.insert(QStringLiteral("L%1").arg(i), QStringLiteral("c%1").arg(i));
        (i < 6 ? first : second).ratings.push_back({QStringLiteral("c%1").arg(i), 3, true, 1, 10});
    }
    const auto storedIDs = [this] {
        QSet<QString> ids;
        for (const Review* review : context->fetchAll<Review>().objects)
            ids.insert(review->assetID());
        return ids;
    };

    // The second batch is refused.
    rawSql("CREATE TRIGGER refuseLate BEFORE INSERT ON Review WHEN (SELECT count(*) FROM Review) >= 4 "
           "BEGIN SELECT RAISE(ABORT, 'full'); END;");
    QSet<QString> noted;
    std::vector<qint64> storedAtNote;
    const auto note = [&](const QStringList& ids) {
        storedAtNote.push_back(count("Review"));
        noted.unite(QSet<QString>(ids.cbegin(), ids.cend()));
    };
    const SyncMerge::Merged refused
        = SyncMerge::mergeIncoming({first, second}, map, std::nullopt, background.get(), 4, nullptr, note);
    ASSERT_TRUE(refused.error);
    ASSERT_EQ(storedIDs().size(), 4);
    EXPECT_TRUE(refused.rated.contains(storedIDs())) << refused.rated.size();
    EXPECT_TRUE(noted.contains(storedIDs()));
    EXPECT_EQ(storedAtNote, (std::vector<qint64>{0, 4})) << "each note comes before its batch commits";
    rawSql("DROP TRIGGER refuseLate; DELETE FROM Review;");

    // Stopped as the first batch commits: the first file is merged whole, the second not.
    background = container->makeContext();
    std::atomic<bool> stopped = false;
    noted.clear();
    const SyncMerge::Merged stoppedEarly = SyncMerge::mergeIncoming(
        {second, first}, map, std::nullopt, background.get(), 4, &stopped, [&](const QStringList& ids) {
            stopped = true;
            noted.unite(QSet<QString>(ids.cbegin(), ids.cend()));
        });
    ASSERT_TRUE(stoppedEarly.error);
    EXPECT_EQ(storedIDs().size(), 6);
    EXPECT_EQ(stoppedEarly.rated, storedIDs());
    EXPECT_EQ(noted, storedIDs());
}

TEST_F(LibrarySyncMergeTest, VerdictsByTheBurstsKeyOverCloudIdentifiers)
{
    const QStringList pair{QStringLiteral("L0"), QStringLiteral("L1")};
    const QStringList three{QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("L4")};
    const QString threeKey = *SyncMerge::cloudKey(three, toCloud);
    EXPECT_FALSE(SyncMerge::cloudKey({QStringLiteral("L0"), QStringLiteral("nowhere")}, toCloud));

    struct Case
    {
        const char* what;
        std::optional<double> localResolved;
        qint64 localIndex;
        SyncFile::Verdict incoming;
        bool adopted;
        std::optional<double> resolvedAfter;
        qint64 indexAfter;
        std::optional<QString> championAfter;
    };
    const std::optional<QString> none;
    const std::vector<Case> cases{
        {"open here, resolved there as no burst",
         std::nullopt,
         1,
         {threeKey, 600, true, QStringLiteral("c3"), 3},
         true,
         600,
         3,
         QStringLiteral("L3")},
        {"resolved at the same instant", 600, 3, {threeKey, 600, false, none, 2}, false, 600, 3, none},
        {"resolved later there", 600, 3, {threeKey, 660, false, QStringLiteral("c9"), 2}, true, 660, 2, none},
        {"resolved there, index past the end kept out",
         std::nullopt,
         1,
         {threeKey, 700, false, none, 9},
         true,
         700,
         1,
         none},
        {"resolved here, open there",
         600,
         3,
         {threeKey, std::nullopt, false, QStringLiteral("c3"), 2},
         false,
         600,
         3,
         none},
        {"both open: progress taken",
         std::nullopt,
         1,
         {threeKey, std::nullopt, false, QStringLiteral("c4"), 2},
         true,
         std::nullopt,
         2,
         QStringLiteral("L4")},
        {"both open: challenger beyond the members",
         std::nullopt,
         1,
         {threeKey, std::nullopt, false, QStringLiteral("c4"), 3},
         false,
         std::nullopt,
         1,
         none},
        {"both open: champion no member",
         std::nullopt,
         1,
         {threeKey, std::nullopt, false, QStringLiteral("c0"), 2},
         false,
         std::nullopt,
         1,
         none},
        {"both open: first duel not fought there",
         std::nullopt,
         1,
         {threeKey, std::nullopt, false, QStringLiteral("c4"), 1},
         false,
         std::nullopt,
         1,
         none},
        {"no burst of those photos here",
         std::nullopt,
         1,
         {Series::key({QStringLiteral("c2"), QStringLiteral("c3")}), 600, true, none, 2},
         false,
         std::nullopt,
         1,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto local = container->makeContext();
        for (Series* old : local->fetchAll<Series>().objects)
            local->remove(old);
        local->insert(std::make_unique<Series>(pair));
        Series* series = local->insert(std::make_unique<Series>(three));
        series->setResolvedAt(c.localResolved);
        series->setChallengerIndex(c.localIndex);
        ASSERT_FALSE(local->save());

        std::optional<StoreError> error;
        const int adopted
            = SyncMerge::mergeVerdicts({c.incoming}, toCloud, SyncMerge::localMap(toCloud), local.get(), &error);
        EXPECT_FALSE(error);
        EXPECT_EQ(adopted, c.adopted ? 1 : 0);
        EXPECT_EQ(series->resolvedAt(), c.resolvedAfter);
        EXPECT_EQ(series->challengerIndex(), c.indexAfter);
        EXPECT_EQ(series->championID(), c.championAfter);
        EXPECT_EQ(local->fetchAll<Series>().objects.size(), 2u) << "no burst is made";
    }
}

TEST_F(LibrarySyncMergeTest, ChampionsThatNameNoMemberAreRepaired)
{
    const QStringList members{QStringLiteral("L0"), QStringLiteral("L1"), QStringLiteral("L2")};
    Series* byCloud = context->insert(std::make_unique<Series>(members));
    byCloud->setChampionID(QStringLiteral("c1"));
    byCloud->setChallengerIndex(2);
    Series* lostOpen = context->insert(std::make_unique<Series>(members));
    lostOpen->setChampionID(QStringLiteral("stranger"));
    lostOpen->setChallengerIndex(2);
    Series* lostResolved = context->insert(std::make_unique<Series>(members));
    lostResolved->setChampionID(QStringLiteral("stranger"));
    lostResolved->setResolvedAt(500);
    lostResolved->setChallengerIndex(3);
    ASSERT_FALSE(context->save());

    std::optional<StoreError> error;
    SyncMerge::repairChampions(SyncMerge::localMap(toCloud), context, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(byCloud->championID(), QStringLiteral("L1"));
    EXPECT_EQ(byCloud->challengerIndex(), 2);
    EXPECT_EQ(lostOpen->championID(), std::nullopt);
    EXPECT_EQ(lostOpen->challengerIndex(), 1);
    EXPECT_EQ(lostResolved->championID(), std::nullopt);
    EXPECT_EQ(lostResolved->challengerIndex(), 3);
}

class LibrarySyncExportTest : public LibrarySyncMergeTest
{
protected:
    void SetUp() override
    {
        LibrarySyncMergeTest::SetUp();
        ASSERT_TRUE(shared.isValid());
        state.ratingsFile = QStringLiteral("pindlex-0000aaaa-ratings.pxsync");
        state.fingerprintsFile = QStringLiteral("pindlex-0000aaaa-fingerprints.pxsync");
        state.deviceName = QStringLiteral("Studio");
    }
    QString ratingsPath() const { return QDir(shared.path()).filePath(state.ratingsFile); }
    QString printsPath() const { return QDir(shared.path()).filePath(state.fingerprintsFile); }

    QTemporaryDir shared;
    SyncExport::ExportState state;
};

TEST_F(LibrarySyncExportTest, TheRatingsFileHoldsJudgedPhotosAndDecidedBurstsAndIsRewrittenOnlyOnChange)
{
    makeReview(QStringLiteral("L0"), 4, true, 1, 100);
    makeReview(QStringLiteral("L1"), 1.5, false, 2, 110); // cleared, judged before
    makeReview(QStringLiteral("L2"), 2.5, false, 0, 120); // never judged
    makeReview(QStringLiteral("unmatched"), 5, true, 1, 130);
    context->insert(std::make_unique<Series>(QStringList{QStringLiteral("L0"), QStringLiteral("L1")})); // open, no duel
    Series* duelled = context->insert(
        std::make_unique<Series>(QStringList{QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("L4")}));
    duelled->setChallengerIndex(2);
    duelled->setChampionID(QStringLiteral("unmatched"));
    Series* resolved
        = context->insert(std::make_unique<Series>(QStringList{QStringLiteral("L5"), QStringLiteral("unmatched")}));
    resolved->setResolvedAt(300);
    ASSERT_FALSE(context->save());

    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    const std::optional<SyncFile::Payload> file = SyncFile::read(ratingsPath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->deviceName, QStringLiteral("Studio"));
    EXPECT_EQ(file->ratings,
              (std::vector<SyncFile::Rating>{{QStringLiteral("c0"), 4, true, 1, 100},
                                             {QStringLiteral("c1"), 1.5, false, 2, 110}}));
    ASSERT_EQ(file->verdicts.size(), 1u);
    EXPECT_EQ(file->verdicts[0].key, *SyncMerge::cloudKey(duelled->members(), toCloud));
    EXPECT_EQ(file->verdicts[0].championID, std::nullopt);
    EXPECT_EQ(state.ratingsDigest, SyncExport::digest(*file));

    // Unchanged rows: the file written stays as it is.
    now += 10;
    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    ASSERT_TRUE(SyncFile::read(ratingsPath()));
    EXPECT_EQ(SyncFile::read(ratingsPath())->writtenAt, file->writtenAt);
    // A file that is not the one written (a stand-in) is written again, and so is a file gone.
    QFile::remove(ratingsPath());
    ASSERT_TRUE(QFile(ratingsPath()).open(QIODevice::WriteOnly));
    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    EXPECT_TRUE(SyncFile::read(ratingsPath()));
    QFile::remove(ratingsPath());
    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    EXPECT_TRUE(SyncFile::read(ratingsPath()));

    // A change: a new digest, a new file.
    const QString before = state.ratingsDigest;
    auto* r0 = context->fetchWhere<Review>(Review::AssetID, QStringLiteral("L0")).objects.front();
    r0->setUpdatedAt(101);
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    EXPECT_NE(state.ratingsDigest, before);
}

TEST_F(LibrarySyncExportTest, AnExportThatCannotSeeItsRowsNeverReplacesAGoodFile)
{
    makeReview(QStringLiteral("L0"), 4, true, 1, 100);
    context->insert(std::make_unique<Fingerprint>(QStringLiteral("L0")))->setVector(ourVector(1));
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    ASSERT_FALSE(SyncExport::exportFingerprints(background.get(), shared.path(), toCloud, state));

    state.ratingsDigest.clear();
    state.fingerprintsDigest.clear();
    EXPECT_TRUE(SyncExport::exportRatings(background.get(), shared.path(), {}, state)) << "no cloud identifiers";
    EXPECT_TRUE(SyncExport::exportFingerprints(background.get(), shared.path(), {}, state));
    rawSql("ALTER TABLE Review RENAME TO ReviewAway; ALTER TABLE Fingerprint RENAME TO FingerprintAway;");
    auto blind = container->makeContext();
    EXPECT_TRUE(SyncExport::exportRatings(blind.get(), shared.path(), toCloud, state)) << "the reviews cannot be read";
    EXPECT_TRUE(SyncExport::exportFingerprints(blind.get(), shared.path(), toCloud, state));
    rawSql("ALTER TABLE ReviewAway RENAME TO Review; ALTER TABLE FingerprintAway RENAME TO Fingerprint;");

    EXPECT_EQ(SyncFile::read(ratingsPath())->ratings.size(), 1u);
    EXPECT_EQ(SyncFile::read(printsPath())->prints.size(), 1u);
    EXPECT_TRUE(state.ratingsDigest.isEmpty()) << "nothing written, nothing remembered";
}

TEST_F(LibrarySyncExportTest, TheFingerprintsFileFollowsItsContentNotOnlyItsCount)
{
    auto* print = context->insert(std::make_unique<Fingerprint>(QStringLiteral("L0"), std::vector<float>(), 5));
    print->setVector(ourVector(1));
    context->insert(std::make_unique<Fingerprint>(QStringLiteral("L1")))->setVector(QByteArray(10, '\2')); // not ours
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(SyncExport::exportFingerprints(background.get(), shared.path(), toCloud, state));
    auto file = SyncFile::read(printsPath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->prints, (std::vector<SyncFile::Print>{{QStringLiteral("c0"), ourVector(1), 5}}));
    EXPECT_EQ(state.fingerprintCount, 1);

    const QString first = state.fingerprintsDigest;
    ASSERT_FALSE(SyncExport::exportFingerprints(background.get(), shared.path(), toCloud, state));
    EXPECT_EQ(state.fingerprintsDigest, first);

    print->setVector(ourVector(2)); // computed anew: the same count, another file
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(SyncExport::exportFingerprints(background.get(), shared.path(), toCloud, state));
    EXPECT_NE(state.fingerprintsDigest, first);
    EXPECT_EQ(SyncFile::read(printsPath())->prints.front().vector, ourVector(2));
}

// With no record of the last write (an earlier version kept none, or the
// settings came from the program this one took over from), the own file is
// told by what it holds: this computer's name and the rows kept of the last
// write, or for the fingerprints without a kept digest their kept count.
TEST_F(LibrarySyncExportTest, WithNoRecordOfTheWriteTheFileIsToldByItsComputerAndItsRows)
{
    makeReview(QStringLiteral("L0"), 4, true, 1, 100);
    context->insert(std::make_unique<Fingerprint>(QStringLiteral("L0")))->setVector(ourVector(1));
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
    ASSERT_FALSE(SyncExport::exportFingerprints(background.get(), shared.path(), toCloud, state));
    SyncExport::ExportState unrecorded = state;
    unrecorded.ratingsWritten.clear();
    unrecorded.fingerprintsWritten.clear();
    unrecorded.fingerprintCountKept = true;
    const SyncFile::Payload ratings = *SyncFile::read(ratingsPath());
    const SyncFile::Payload prints = *SyncFile::read(printsPath());
    // Since then: a new rating and a fingerprint computed anew.
    makeReview(QStringLiteral("L1"), 2, true, 1, 200);
    context->fetchWhere<Fingerprint>(Fingerprint::AssetID, QStringLiteral("L0"))
        .objects.front()
        ->setVector(ourVector(2));
    ASSERT_FALSE(context->save());

    struct Case
    {
        const char* name;
        bool fingerprints;
        QString device;
        std::function<void(SyncExport::ExportState&)> kept;
        bool ours;
    };
    const auto none = [](SyncExport::ExportState&) {};
    const std::vector<Case> cases{
        {"ratings of this computer with the kept rows", false, QStringLiteral("Studio"), none, true},
        {"ratings of another computer", false, QStringLiteral("Attic"), none, false},
        {"ratings with rows not kept here", false, QStringLiteral("Studio"),
         [](SyncExport::ExportState& s) { s.ratingsDigest = QString(64, QLatin1Char('0')); }, false},
        {"ratings with no digest kept", false, QStringLiteral("Studio"),
         [](SyncExport::ExportState& s) { s.ratingsDigest.clear(); }, false},
        {"fingerprints with the kept digest", true, QStringLiteral("Studio"), none, true},
        {"fingerprints with the kept count, no digest", true, QStringLiteral("Studio"),
         [](SyncExport::ExportState& s) { s.fingerprintsDigest.clear(); }, true},
        {"fingerprints of another computer", true, QStringLiteral("Attic"),
         [](SyncExport::ExportState& s) { s.fingerprintsDigest.clear(); }, false},
        {"fingerprints with another count", true, QStringLiteral("Studio"),
         [](SyncExport::ExportState& s) {
             s.fingerprintsDigest.clear();
             s.fingerprintCount = 2;
         },
         false},
        {"fingerprints with no count kept", true, QStringLiteral("Studio"),
         [](SyncExport::ExportState& s) {
             s.fingerprintsDigest.clear();
             s.fingerprintCountKept = false;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncFile::Payload standing = c.fingerprints ? prints : ratings;
        standing.deviceName = c.device;
        const QString path = c.fingerprints ? printsPath() : ratingsPath();
        ASSERT_FALSE(SyncFile::write(standing, path));
        const QByteArray before = contentOf(path);
        state = unrecorded;
        c.kept(state);
        now += 10;
        ASSERT_FALSE(c.fingerprints ? SyncExport::exportFingerprints(background.get(), shared.path(), toCloud, state)
                                    : SyncExport::exportRatings(background.get(), shared.path(), toCloud, state));
        EXPECT_EQ(state.foreignOwnFile, !c.ours);
        EXPECT_EQ(contentOf(path) != before, c.ours);
        EXPECT_EQ((c.fingerprints ? state.fingerprintsWritten : state.ratingsWritten).isEmpty(), !c.ours);
    }
}

TEST_F(LibrarySyncExportTest, TheFinalStepExportsNothingItCouldNotSave)
{
    makeReview(QStringLiteral("L0"), 4, true, 1, 100);
    Series* series = context->insert(std::make_unique<Series>(QStringList{QStringLiteral("L0"), QStringLiteral("L1")}));
    ASSERT_FALSE(context->save());
    SyncFile::Payload payload;
    payload.verdicts = {{*SyncMerge::cloudKey(series->members(), toCloud), 900, false, QStringLiteral("c1"), 2}};

    rawSql("CREATE TRIGGER refuseSeries BEFORE UPDATE ON Series BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    SyncExport::Finished refused = SyncExport::finish({payload}, toCloud, true, shared.path(), background.get(), state);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), SyncError::Code::notSaved);
    EXPECT_FALSE(QFileInfo::exists(ratingsPath()));
    rawSql("DROP TRIGGER refuseSeries;");

    auto fresh = container->makeContext();
    SyncExport::Finished finished = SyncExport::finish({payload}, toCloud, false, shared.path(), fresh.get(), state);
    EXPECT_FALSE(finished.error);
    EXPECT_EQ(finished.verdicts, 1);
    EXPECT_TRUE(QFileInfo::exists(ratingsPath()));
    EXPECT_FALSE(QFileInfo::exists(printsPath())) << "a changed-only sync leaves the fingerprints file";
    EXPECT_EQ(SyncFile::read(ratingsPath())->verdicts.size(), 1u);
}

// The counter words stay plural for every number, one included; only the
// number of files takes the singular.
TEST(LibrarySyncSummary, ThreeLinesWithPluralCounterWordsAndTheOrphansOnlyWhenThereAreSome)
{
    struct Case
    {
        const char* name;
        QString device;
        std::array<int, 4> rows; // counted ratings, fingerprints, verdicts, measures
        SyncMerge::Merged merged;
        SyncExport::Finished finished;
        QString text;
    };
    const std::vector<Case> cases{
        {"one file, some ones",
         QStringLiteral("Studio"),
         {1, 40, 3, 0},
         {2, 0, 40, 5, std::nullopt, 0, {}},
         {1, 900, std::nullopt},
         QStringLiteral("From 1 file (Studio): 1 ratings, 40 fingerprints, 3 bursts, 0 measures.\n"
                        "Changed here: 2 ratings, 40 fingerprints, 1 bursts, 0 photos' measures.\n"
                        "900 fingerprints in total, removed 5 orphans.")},
        {"one of everything",
         QStringLiteral("Attic"),
         {1, 1, 1, 1},
         {1, 1, 1, 1, std::nullopt, 0, {}},
         {1, 1, std::nullopt},
         QStringLiteral("From 1 file (Attic): 1 ratings, 1 fingerprints, 1 bursts, 1 measures.\n"
                        "Changed here: 1 ratings, 1 fingerprints, 1 bursts, 1 photos' measures.\n"
                        "1 fingerprints in total, removed 1 orphans.")},
        {"no orphans, a name with markers",
         QStringLiteral("%1 %2 Mac"),
         {0, 0, 0, 2},
         {0, 2, 0, 0, std::nullopt, 0, {}},
         {0, 0, std::nullopt},
         QStringLiteral("From 1 file (%1 %2 Mac): 0 ratings, 0 fingerprints, 0 bursts, 2 measures.\n"
                        "Changed here: 0 ratings, 0 fingerprints, 0 bursts, 2 photos' measures.\n"
                        "0 fingerprints in total.")},
    };
    for (const Case& c : cases) {
        SyncReading::FileRead file;
        file.payload.deviceName = c.device;
        for (int i = 0; i < c.rows[0]; ++i)
            file.payload.ratings.push_back({QStringLiteral("rated%1").arg(i), 3, true, 0, 1});
        // Neither rated nor judged: not counted.
        file.payload.ratings.push_back({QStringLiteral("untouched"), 3, false, 0, 1});
        file.payload.prints.resize(size_t(c.rows[1]));
        file.payload.verdicts.resize(size_t(c.rows[2]));
        file.payload.features.resize(size_t(c.rows[3]));
        EXPECT_EQ(LibrarySync::summaryText({file}, c.merged, c.finished), c.text) << c.name;
    }

    // A device's two files (ratings, fingerprints) name it once.
    SyncReading::FileRead file;
    file.payload.deviceName = QStringLiteral("Attic");
    SyncReading::FileRead studio = file;
    studio.payload.deviceName = QStringLiteral("Studio");
    EXPECT_TRUE(LibrarySync::summaryText({file, file, studio}, cases[0].merged, cases[0].finished)
                    .startsWith(QStringLiteral("From 3 files (Attic, Studio):")));
}

} // namespace
} // namespace corvellane
