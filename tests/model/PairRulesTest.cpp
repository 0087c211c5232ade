/*
 * Checks the rules for playing bursts as a series of pairs, where a champion meets one challenger
 * after another: who leads, which bursts are pending, who comes next, what to prefetch and how to
 * lay out the pair. It also checks the tally of rejected bursts. Bursts builds the Series records
 * and owns them, while the rules receive plain pointers and a predicate saying whether a photo is
 * still in the library.
 */
#include "model/PairRules.h"
#include "model/RejectionTally.h"
#include "model/Series.h"

#include <gtest/gtest.h>

#include <QSet>

#include <memory>

namespace corvellane {
namespace {

// Bursts as plain records, in "store order", and a library of named photos.
struct Bursts
{
    // Held by pointer so that a Series stays at its address while the vector grows: the tests keep
    // the pointers from add and compare them later.
    std::vector<std::unique_ptr<Series>> owned;

    // The defaults describe a fresh burst: open, no stored champion, and the second member (index
    // 1) as challenger. The pointer returned is valid as long as this Bursts lives.
    Series* add(const QStringList& members, qint64 challenger = 1, std::optional<QString> champion = {},
                bool resolved = false, bool rejected = false)
    {
        auto series = std::make_unique<Series>(members);
        series->setChallengerIndex(challenger);
        series->setChampionID(champion);
        if (resolved)
            series->setResolvedAt(1000.0);
        series->setWasRejected(rejected);
        owned.push_back(std::move(series));
        return owned.back().get();
    }
    std::vector<Series*> all() const
    {
        std::vector<Series*> list;
        for (const auto& s : owned)
            list.push_back(s.get());
        return list;
    }
};

// The prefix and a number from 0: names("t", 3) is t0, t1, t2.
QStringList names(const QString& prefix, int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(QStringLiteral("%1%2").arg(prefix).arg(i));
    return list;
}

PairRules::InLibrary libraryWithout(const QSet<QString>& gone)
{
    // Captures the set by value, because the predicate outlives the argument, often a temporary.
    return [gone](const QString& id) { return !gone.contains(id); };
}

TEST(PairRules, ChampionChallengerAndPlayability)
{
    struct Case
    {
        const char* what;
        QStringList members;
        qint64 index;
        std::optional<QString> champion;
        QSet<QString> gone;
        std::optional<QString> leader;
        bool playable;
    };
    // Without a stored champion the first member leads. A burst is playable when the leader and
    // the challenger are both in the library and the index falls within the members; the leader is
    // still reported when the burst is not playable.
    const std::vector<Case> cases = {
        {"a new burst: first against second", {"a", "b", "c"}, 1, {}, {}, QStringLiteral("a"), true},
        {"a stored champion leads", {"a", "b", "c"}, 2, QStringLiteral("b"), {}, QStringLiteral("b"), true},
        {"no members", {}, 1, {}, {}, std::nullopt, false},
        {"champion left the library", {"a", "b", "c"}, 1, {}, {"a"}, QStringLiteral("a"), false},
        {"challenger left the library", {"a", "b", "c"}, 1, {}, {"b"}, QStringLiteral("a"), false},
        {"index past the members", {"a", "b"}, 2, {}, {}, QStringLiteral("a"), false},
        {"negative index", {"a", "b"}, -1, {}, {}, QStringLiteral("a"), false},
    };
    for (const Case& c : cases) {
        Bursts bursts;
        Series* s = bursts.add(c.members, c.index, c.champion);
        EXPECT_EQ(PairRules::champion(*s), c.leader) << c.what;
        EXPECT_EQ(PairRules::isPlayable(*s, libraryWithout(c.gone)), c.playable) << c.what;
    }
}

TEST(PairRules, PendingIsOpenPlayableAndLargeEnoughLargestFirstInStoreOrderOtherwise)
{
    Bursts bursts;
    Series* three = bursts.add(names("t", 3));
    Series* fiveA = bursts.add(names("f", 5));
    Series* two = bursts.add(names("w", 2));
    Series* resolved = bursts.add(names("r", 6), 1, {}, true);
    // The largest burst, but g0, its first member and so its champion, is missing from the library
    // below. It must not appear as pending.
    Series* gone = bursts.add(names("g", 7));
    Series* fiveB = bursts.add(names("F", 5));
    const auto inLibrary = libraryWithout({"g0"});

    // The minimum of 3 leaves out the burst of two, and the resolved one is left out despite its
    // six members. The two bursts of five tie and keep their store order.
    EXPECT_EQ(PairRules::pending(bursts.all(), 3, inLibrary), (std::vector<Series*>{fiveA, fiveB, three}));
    EXPECT_EQ(PairRules::pending(bursts.all(), 2, inLibrary), (std::vector<Series*>{fiveA, fiveB, three, two}));
    EXPECT_TRUE(PairRules::pending(bursts.all(), 8, inLibrary).empty());

    // Scope looks at size alone: resolved and unplayable bursts stay in, and the store order is
    // kept instead of largest first.
    const auto scope = PairRules::inScope(bursts.all(), 3);
    EXPECT_EQ(scope, (std::vector<Series*>{three, fiveA, resolved, gone, fiveB}));
    // The burst that cannot be played now is not done: only the resolved one is.
    EXPECT_EQ(PairRules::doneCount(scope), 1);
}

TEST(PairRules, TheChallengerAdvancesPastMembersThatLeftTheLibrary)
{
    Bursts bursts;
    Series* s = bursts.add({"a", "b", "c", "d", "e"});
    struct Case
    {
        qint64 index;
        QSet<QString> gone;
        qint64 next;
    };
    // The search starts after the given index: from 1 with c and d gone, it passes 2 and 3 and
    // stops at 4. A result of 5, the number of members, means no challenger is left.
    const std::vector<Case> cases = {
        {1, {}, 2}, {1, {"c"}, 3}, {1, {"c", "d"}, 4}, {2, {"d", "e"}, 5}, // none left: the burst is finished
        {4, {}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PairRules::nextChallenger(*s, c.index, libraryWithout(c.gone)), c.next) << c.index;
}

TEST(PairRules, PrefetchTakesFourAheadAndTheStartOfTheNextBurst)
{
    Bursts bursts;
    Series* big = bursts.add(names("b", 8), 2);
    Series* next = bursts.add(names("n", 3));
    // The challenger is at 2, so the four ahead are b2 to b5, counting the challenger itself; the
    // next burst adds its first two, the pair it opens with.
    EXPECT_EQ(PairRules::prefetchIDs({big, next}), (QStringList{"b2", "b3", "b4", "b5", "n0", "n1"}));
    big->setChallengerIndex(6);
    // From index 6 only two of the eight members remain, so the list is shorter and does not wrap.
    EXPECT_EQ(PairRules::prefetchIDs({big}), (QStringList{"b6", "b7"}));
    Series* single = bursts.add({"s0"});
    EXPECT_EQ(PairRules::prefetchIDs({big, single}), (QStringList{"b6", "b7", "s0"}));
    EXPECT_TRUE(PairRules::prefetchIDs({}).isEmpty());
}

TEST(PairRules, StackingFollowsTheMeanAspectOfThePhotos)
{
    struct Case
    {
        QSize a, b;
        QSizeF area;
        bool stacked;
    };
    // Photos are stacked when the area's width over height is below the mean of the two aspects.
    // Two 4:3 photos give 1.33: an area of 1.2 stacks, one of 1.78 does not. A portrait and a
    // landscape give (0.75 + 1.33) / 2, about 1.04, so 1.0 stacks and 1.1 does not.
    const std::vector<Case> cases = {
        {{4000, 3000}, {4000, 3000}, {1200, 1000}, true},
        {{4000, 3000}, {4000, 3000}, {1600, 900}, false},
        {{3000, 4000}, {4000, 3000}, {1000, 1000}, true},
        {{3000, 4000}, {4000, 3000}, {1100, 1000}, false},
        {{4000, 0}, {1000, 1000}, {1000, 1000}, false}, // a height of 0 counts as aspect 1; equality does not stack
        {{4000, 0}, {1000, 1000}, {999, 1000}, true},
        {{4000, 3000}, {4000, 3000}, {10, 0}, false}, // an area without height never stacks
    };
    for (const Case& c : cases)
        EXPECT_EQ(PairRules::shouldStack(c.a, c.b, c.area), c.stacked) << c.area.width() << "x" << c.area.height();
}

TEST(PairRules, MinimumSizeStaysWithinTwoToTwelve)
{
    EXPECT_EQ(PairRules::clampMinimumSize(1), 2);
    EXPECT_EQ(PairRules::clampMinimumSize(3), 3);
    EXPECT_EQ(PairRules::clampMinimumSize(13), 12);
}

TEST(RejectionTally, CountsFinishedBurstsAndWarnsAboveThreeInTen)
{
    struct Case
    {
        int resolved, rejected, openRejected;
        bool shown, high;
    };
    // The tally is shown from five resolved bursts on, so 3 of 4 gives no warning despite its high
    // share. In the last case, counting the three open rejections would make 4 of 8 and raise a
    // false warning.
    const std::vector<Case> cases = {
        {4, 3, 0, false, false}, {5, 1, 0, true, false}, {10, 3, 0, true, false}, // exactly 0.3 is no warning
        {10, 4, 0, true, true},  {5, 1, 3, true, false}, // open bursts count in neither number
    };
    for (const Case& c : cases) {
        Bursts bursts;
        // The first c.rejected of the resolved bursts are the rejected ones.
        for (int i = 0; i < c.resolved; ++i)
            bursts.add({"a", "b"}, 1, {}, true, i < c.rejected);
        for (int i = 0; i < c.openRejected; ++i)
            bursts.add({"a", "b"}, 1, {}, false, true);
        const RejectionTally tally = RejectionTally::of(bursts.all());
        EXPECT_EQ(tally.resolved, c.resolved);
        EXPECT_EQ(tally.rejected, c.rejected);
        EXPECT_EQ(tally.isShown(), c.shown) << c.resolved << "/" << c.rejected;
        EXPECT_EQ(tally.isHigh(), c.high) << c.resolved << "/" << c.rejected;
    }
}

} // namespace
} // namespace corvellane
