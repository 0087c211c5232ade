/*
 * Checks how Review records ratings, deletion marks, duels and stars taken over from the library,
 * with short checks of Series and SeriesStamp. Single-object tests work on a Review on the stack,
 * while upsert, rate and mark go through the store context that StoreTest provides. Time comes
 * from a clock the fixture overrides, so updatedAt can be compared exactly.
 */
#include "support/StoreTestSupport.h"

#include "model/Review.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"
#include "platform/system/Clock.h"

#include <cmath>
#include <limits>

namespace corvellane {
namespace {

using test::StoreTest;

class ReviewTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The lambda reads now at each call, so a test moves time just by changing the member.
        Clock::setOverride([this] { return now; });
    }
    // The override captures this fixture and must not outlive it.
    void TearDown() override { Clock::clearOverride(); }

    // Stores a Review in a given state through the plain setters, which unlike set() count no
    // judgement. The context takes ownership and the returned pointer is borrowed. save() returns
    // something that tests true on failure, hence EXPECT_FALSE.
    Review* saved(const QString& id, double weight, bool rated, qint64 judgements = 0)
    {
        Review* review = context->insert(std::make_unique<Review>(id));
        review->setWeight(weight);
        review->setIsRated(rated);
        review->setJudgements(judgements);
        EXPECT_FALSE(context->save());
        return review;
    }

    double now = 1'700'000'000.0;
};

TEST_F(ReviewTest, NewReviewHasTheDefaults)
{
    Review review(QStringLiteral("A/L0/001"));
    EXPECT_EQ(review.weight(), 2.5);
    EXPECT_FALSE(review.isRated());
    EXPECT_EQ(review.judgements(), 0);
    EXPECT_FALSE(review.markedForDeletion());
    EXPECT_EQ(review.updatedAt(), now);
    // The default weight of 2.5 would round to 3 stars, but an unrated Review shows 0.
    EXPECT_EQ(review.stars(), 0);
    EXPECT_FALSE(review.hasFeatures());
}

TEST_F(ReviewTest, StarsRoundHalfAwayFromZeroAndStayInRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double weight;
        bool rated;
        qint64 stars;
    };
    // Unrated gives 0 whatever the weight. Otherwise the weight is rounded and held to 0...5, so
    // 2.5 becomes 3 and 7.2 becomes 5. NaN and the infinities need an answer of their own, because
    // converting them to an integer is undefined in C++.
    for (const Case& c : {Case{2.5, true, 3},
                          {0.49, true, 0},
                          {0.5, true, 1},
                          {4.5, true, 5},
                          {5, false, 0},
                          {7.2, true, 5},
                          {-3, true, 0},
                          {nan, true, 0},
                          {inf, true, 5},
                          {-inf, true, 0}}) {
        Review review;
        review.setWeight(c.weight);
        review.setIsRated(c.rated);
        EXPECT_EQ(review.stars(), c.stars) << c.weight << " rated " << c.rated;
    }
}

TEST_F(ReviewTest, FeaturesComeFromAnalysisOnly)
{
    Review smiles;
    smiles.setSmiles(2);
    smiles.setEyesClosed(1);
    smiles.setPanel(QStringLiteral("{}"));
    EXPECT_FALSE(smiles.hasFeatures());
    Review measured;
    // A single zero byte is enough: what counts is that measures are present, not what they hold.
    measured.setMeasures(QByteArray(1, '\0'));
    EXPECT_TRUE(measured.hasFeatures());
    Review screenshot;
    screenshot.setIsScreenshot(true);
    EXPECT_TRUE(screenshot.hasFeatures());
}

TEST_F(ReviewTest, StampMatchesWithinTolerance)
{
    // The first value must be equal. The second may be off by 0.00005 but not by 0.0002, and the
    // third is refused at 0.0002 too.
    SeriesStamp stamp(10, 0.42, 300);
    EXPECT_TRUE(stamp.matches(10, 0.42005, 300));
    EXPECT_FALSE(stamp.matches(10, 0.4202, 300));
    EXPECT_FALSE(stamp.matches(11, 0.42, 300));
    EXPECT_FALSE(stamp.matches(9, 0.42, 300));
    EXPECT_FALSE(stamp.matches(10, 0.42, 300.0002));
}

TEST_F(ReviewTest, NewSeriesStartsWithTheSecondMemberAsChallenger)
{
    Series series(QStringList{});
    EXPECT_TRUE(series.members().isEmpty());
    // The index is 1 even with no members, so it has to be checked against the list before use.
    EXPECT_EQ(series.challengerIndex(), 1);
    EXPECT_FALSE(series.resolvedAt());
    EXPECT_FALSE(series.championID());
    EXPECT_EQ(series.builtAt(), now);
}

TEST_F(ReviewTest, SetClampsCountsAndStamps)
{
    struct Case
    {
        double value;
        double stored;
    };
    for (const Case& c : {Case{-3, 0}, {7.2, 5}, {3.3, 3.3}, {0, 0}, {5, 5}}) {
        Review review;
        // Moved after construction, so the updatedAt check below passes only if set() stamps the
        // Review itself.
        now += 1;
        EXPECT_TRUE(review.set(c.value));
        EXPECT_EQ(review.weight(), c.stored);
        EXPECT_TRUE(review.isRated());
        EXPECT_EQ(review.judgements(), 1);
        EXPECT_EQ(review.updatedAt(), now);
    }
    Review review;
    review.set(3);
    review.set(3);
    EXPECT_EQ(review.judgements(), 2) << "every call is a judgement";
}

TEST_F(ReviewTest, SetRefusesValuesThatAreNotNumbers)
{
    Review review;
    review.set(4);
    // Infinity is refused here rather than clamped to 5, and a refused value leaves weight and
    // count as they were.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(review.set(bad));
        EXPECT_EQ(review.weight(), 4);
        EXPECT_EQ(review.judgements(), 1);
    }
}

TEST_F(ReviewTest, UpsertInsertsOnceAndReusesTheFirst)
{
    int calls = 0;
    Review* made = Review::upsert(QStringLiteral("a"), context, [&](Review& r) {
        ++calls;
        r.set(4);
    });
    ASSERT_TRUE(made);
    EXPECT_EQ(calls, 1);
    // An empty callback is allowed and makes upsert a plain lookup, as later tests use it. It
    // still inserts a record when none is found.
    EXPECT_EQ(Review::upsert(QStringLiteral("a"), context, {}), made) << "unsaved inserts are found";
    ASSERT_FALSE(context->save());
    EXPECT_EQ(Review::upsert(QStringLiteral("a"), context, {}), made);
    EXPECT_EQ(*context->count<Review>(), 1);

    // Two records of one photo in a context: the first the fetch returns is used.
    Review* second = context->insert(std::make_unique<Review>(QStringLiteral("a")));
    EXPECT_NE(second, made);
    EXPECT_EQ(Review::upsert(QStringLiteral("a"), context, {}), made);
}

TEST_F(ReviewTest, UpsertDoesNothingWhenTheFetchFails)
{
    // The new table lacks the columns a Review is read from, so the fetch fails. That must not be
    // taken for "no record yet", or upsert would insert a second Review for a photo that may
    // already have one.
    rawSql("DROP TABLE Review; CREATE TABLE Review (id INTEGER PRIMARY KEY)");
    EXPECT_EQ(Review::upsert(QStringLiteral("a"), context, [](Review& r) { r.set(5); }), nullptr);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(Review::rate({QStringLiteral("a")}, 3.0, context).isEmpty());
    EXPECT_EQ(Review::mark({QStringLiteral("a")}, true, context), 0);
    EXPECT_FALSE(context->hasChanges());
}

// The map only points at the Reviews it is given and does not own them.
TEST_F(ReviewTest, MapKeepsTheFirstReviewOfAnIdentifier)
{
    Review first(QStringLiteral("x")), other(QStringLiteral("y")), third(QStringLiteral("x"));
    const auto map = Review::mapByAssetID({&first, &other, &third});
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(QStringLiteral("x")), &first);
    EXPECT_EQ(map.value(QStringLiteral("y")), &other);
}

TEST_F(ReviewTest, RateReportsOnlyChangedStars)
{
    saved(QStringLiteral("four"), 4, true);
    saved(QStringLiteral("zero"), 0, true);
    saved(QStringLiteral("unrated"), 3, false);

    // "four" already shows 4 stars and is left out of the result; "a" goes from no record, counted
    // as 0 stars, to 4.
    auto changed = Review::rate({QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("four")}, 4.0, context);
    EXPECT_EQ(changed, (QHash<QString, qint64>{{QStringLiteral("a"), 4}}));
    Review* a = Review::upsert(QStringLiteral("a"), context, {});
    EXPECT_EQ(a->judgements(), 1) << "a duplicate id is rated once";
    EXPECT_FALSE(context->hasChanges()) << "rate saves";

    // A rating of 0.0 is a judgement and creates a rated record, whereas std::nullopt below takes
    // a rating away.
    changed = Review::rate({QStringLiteral("new")}, 0.0, context);
    EXPECT_TRUE(changed.isEmpty()) << "0 stars before and after";
    Review* fresh = Review::upsert(QStringLiteral("new"), context, {});
    EXPECT_TRUE(fresh->isRated());
    EXPECT_EQ(fresh->weight(), 0);

    now += 10;
    changed
        = Review::rate({QStringLiteral("zero"), QStringLiteral("four"), QStringLiteral("none")}, std::nullopt, context);
    // "zero" loses its rating but shows 0 stars before and after, so it is not reported, though it
    // is stamped. "none" has no record and gets none.
    EXPECT_EQ(changed, (QHash<QString, qint64>{{QStringLiteral("four"), 0}}));
    Review* zero = Review::upsert(QStringLiteral("zero"), context, {});
    EXPECT_FALSE(zero->isRated());
    EXPECT_EQ(zero->updatedAt(), now);
    EXPECT_EQ(zero->weight(), 0) << "unrating keeps the weight";
    // The three saved at the start, plus "a" and "new".
    EXPECT_EQ(*context->count<Review>(), 5) << "unrating creates nothing";
}

TEST_F(ReviewTest, MarkCountsChangesAndCreatesOnlyWhenMarking)
{
    const QStringList ids{QStringLiteral("p"), QStringLiteral("q"), QStringLiteral("p")};
    EXPECT_EQ(Review::mark(ids, false, context), 0);
    EXPECT_EQ(*context->count<Review>(), 0);
    // Two, not three: the repeated "p" is already marked when its turn comes again.
    EXPECT_EQ(Review::mark(ids, true, context), 2);
    EXPECT_EQ(Review::mark(ids, true, context), 0);
    Review* p = Review::upsert(QStringLiteral("p"), context, {});
    EXPECT_TRUE(p->markedForDeletion());
    EXPECT_FALSE(p->isRated());
    EXPECT_EQ(p->updatedAt(), now);
    EXPECT_EQ(Review::mark({QStringLiteral("p")}, false, context), 1);
    EXPECT_FALSE(p->markedForDeletion());
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ReviewTest, DuelMovesWeightsByTheirOwnJudgements)
{
    struct Case
    {
        double winner, loser;
        qint64 jWinner, jLoser;
        double expectWinner, expectLoser;
    };
    // The winner's expected score is p = 1 / (1 + 10^(loser - winner)). Each weight moves by K *
    // (1 - p), with K = 0.5 / (1 + judgements / 10) from that Review's own count before the duel.
    // Equal weights give p = 0.5, so new Reviews move by 0.25, while counts of 5 and 20 give 0.25
    // / 1.5 and 0.25 / 3. Both moves use the weights from before the duel, and results stay within
    // 0...5: a winner at 5 gains nothing.
    for (const Case& c : {Case{2.5, 2.5, 0, 0, 2.75, 2.25},
                          {5.0, 1.0, 0, 0, 5.0, 1.0 - 0.5 / 10001.0},
                          {1.0, 4.0, 0, 0, 1.0 + 0.5 * 1000.0 / 1001.0, 4.0 - 0.5 * 1000.0 / 1001.0},
                          {3.0, 3.0, 5, 20, 3.0 + 0.25 / 1.5, 3.0 - 0.25 / 3.0}}) {
        Review winner, loser;
        winner.setWeight(c.winner);
        winner.setJudgements(c.jWinner);
        loser.setWeight(c.loser);
        loser.setJudgements(c.jLoser);
        ASSERT_TRUE(Review::settleDuel(&winner, &loser));
        EXPECT_NEAR(winner.weight(), c.expectWinner, 1e-9);
        EXPECT_NEAR(loser.weight(), c.expectLoser, 1e-9);
        EXPECT_EQ(winner.judgements(), c.jWinner + 1);
        EXPECT_EQ(loser.judgements(), c.jLoser + 1);
        EXPECT_TRUE(winner.isRated() && loser.isRated());
    }
}

TEST_F(ReviewTest, DuelRefusesItselfAndWeightsThatAreNotNumbers)
{
    Review a, b;
    EXPECT_FALSE(Review::settleDuel(&a, &a));
    a.setWeight(std::nan(""));
    EXPECT_FALSE(Review::settleDuel(&a, &b));
    // Both weights are checked before either Review is written, so a refused duel leaves the other
    // side untouched.
    EXPECT_EQ(b.weight(), 2.5);
    EXPECT_EQ(b.judgements(), 0);
}

// Not a judgement, but a change made in the library is stamped just above the
// Review's previous time: other installations take it up over the value it
// replaced, but never over a judgement made before it was seen.
TEST_F(ReviewTest, AdoptingNativeStarsIsNotAJudgementButIsStampedJustAfterThePreviousTime)
{
    struct Case
    {
        double weight;
        bool rated;
        qint64 native;
        double weightAfter;
        bool ratedAfter;
        bool changes;
    };
    // Stars are compared, not weights: 3.4 already shows 3, so adopting 3 keeps the finer weight.
    // When they differ, the weight becomes the native count, except that a native 0 only removes
    // the rating and keeps the weight of 4.
    for (const Case& c : {Case{3.4, true, 3, 3.4, true, false},
                          {3.4, false, 3, 3, true, true},
                          {0.3, true, 0, 0.3, true, false},
                          {4, true, 0, 4, false, true},
                          {2, true, 5, 5, true, true},
                          {2, false, 0, 2, false, false}}) {
        Review review;
        review.setWeight(c.weight);
        review.setIsRated(c.rated);
        const double stamp = review.updatedAt();
        // Moves the clock away from the Review's stamp, so that a stamp with the current time
        // would show.
        now += 5;
        EXPECT_EQ(review.adoptNativeStars(c.native), c.changes);
        EXPECT_EQ(review.weight(), c.weightAfter) << c.weight << "/" << c.native;
        EXPECT_EQ(review.isRated(), c.ratedAfter) << c.weight << "/" << c.native;
        EXPECT_EQ(review.judgements(), 0);
        // The next double above the old stamp, at this clock value about 0.24 microseconds later.
        EXPECT_EQ(review.updatedAt(),
                  c.changes ? std::nextafter(stamp, std::numeric_limits<double>::infinity()) : stamp)
            << c.weight << "/" << c.native;
        EXPECT_LT(review.updatedAt(), now) << "never stamped with the current time";
    }
}

} // namespace
} // namespace corvellane
