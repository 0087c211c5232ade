

/*
 * Drives the content search of the filter model and the counts shown beside its filters. A query
 * is typed, a test clock lets the pause pass, a worker matches the folded query against folded
 * terms, and the base list is rebuilt from the result. Tests that need a search to stay unfinished
 * block the worker pool, then change the query, clear it or destroy the model. The last tests
 * compare the tally with what apply() really lists and follow grades through changes to the
 * reviews. Stamps taken before each change tell a fresh base from the old one.
 */
#include "FiltersTestSupport.h"
#include "model/Filters.h"
#include "model/JudgementJournal.h"
#include "support/TestClock.h"
#include "support/WaitUntil.h"

#include "model/Review.h"
#include "platform/system/LogCapture.h"
#include "platform/system/Settings.h"
#include "platform/system/WorkerPool.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <memory>

namespace corvellane {
namespace {

using test::waitUntil;

using namespace std::chrono_literals;
using Grade = Filters::Grade;
using Feature = Filters::Feature;

constexpr quint8 searchSharpCode = 1; // continuous, higher is better
constexpr quint8 searchFlagCode = 40; // flag
// Compared word for word with the note shown when a query meets no terms at all.
const QString exporterNote
    = QStringLiteral("Content search needs Corvellane Exporter running on the computer that holds your photos.");

using test::FiltersFixture;
using test::idOf;
using test::keyOf;

// Runs the event loop until `done` holds; false after two seconds.
// Holds every thread of the worker pool, so a search started meanwhile stays
// "matching" until the test lets go.
class PoolBlocker
{
public:
    // Starts one waiting task per pool thread and returns only when each has begun. Without that
    // wait, a search started next could still find a free thread.
    PoolBlocker()
    {
        m_threads = workerPool()->maxThreadCount();
        for (int i = 0; i < m_threads; ++i)
            workerPool()->start([this] {
                m_started.release();
                m_gate.acquire();
            });
        m_started.acquire(m_threads);
    }
    // Must end the tasks before the semaphores they use are destroyed.
    ~PoolBlocker() { release(); }
    void release()
    {
        // One permit for each waiting task. Setting the count to 0 afterwards makes a second call,
        // such as the one from the destructor, release nothing.
        m_gate.release(m_threads);
        m_threads = 0;
        // Also waits for searches queued behind the blockers. Whatever they hand to the main
        // thread still needs the event loop.
        workerPool()->waitForDone();
    }

private:
    int m_threads = 0;
    QSemaphore m_started;
    QSemaphore m_gate;
};

// Holds a model with six photos, numbered 1 to 6, and helpers that give it terms, type a query and
// wait for the outcome.
class FiltersSearchTest : public FiltersFixture
{
protected:
    // Declared before the model, so it is destroyed after it.
    test::TestClock clock;
    std::unique_ptr<Filters> filters;

    FiltersSearchTest()
        : FiltersFixture("test-filters-search-")
    {
        filters = std::make_unique<Filters>(settings);
        auto list = std::make_shared<AssetList>();
        for (int i = 1; i <= 6; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            // One day apart, from 1 to 6 January 2020. Qt gives milliseconds and the asset takes
            // seconds.
            asset.creationDate = double(QDate(2020, 1, i).startOfDay().toMSecsSinceEpoch()) / 1000.0;
            list->push_back(asset);
        }
        filters->setAll(list);
    }

    // Replaces all terms. The stamp is read first because the base may be rebuilt within the call,
    // and settled() would then wait for a change that had already happened.
    void adopt(std::initializer_list<std::pair<int, const char*>> texts)
    {
        QHash<QString, QString> terms;
        for (const auto& [n, text] : texts)
            terms.insert(keyOf(n), QString::fromUtf8(text));
        pendingStamp = filters->baseStamp();
        filters->adoptTerms(terms);
    }

    // Lets the pause before a search pass, then waits until base was rebuilt
    // since the last adopt() or type() and no search runs.
    bool settled()
    {
        // Equals the default search delay of 300 ms, so the pause is over after this one step.
        clock.advance(0.3);
        return waitUntil([this] { return filters->baseStamp() != pendingStamp && !filters->isSearching(); });
    }
    qint64 pendingStamp = -1;

    // Reads the stamp before the query for the same reason as adopt(): a query that is too short
    // rebuilds at once.
    void type(const QString& query)
    {
        pendingStamp = filters->baseStamp();
        filters->setQuery(query);
    }

    // Reads the photo number back from the last group of the UUID, which starts at offset 24 and
    // has 12 digits. The order is that of the base.
    std::vector<int> baseNumbers() const
    {
        std::vector<int> out;
        for (const QString& id : filters->baseIDs())
            out.push_back(id.mid(24, 12).toInt());
        return out;
    }
};

TEST(FiltersSearch, FoldingFindsAccentCaseAndApostropheVariants)
{
    struct Case
    {
        const char* query;
        const char* text;
        bool found;
    };
    // A match may lie anywhere in the text, so "ete" is found in "l'ete". Apostrophes are made
    // alike but not dropped, which is why "l'ete" does not match "lete".
    const Case cases[] = {
        {"Café", "cafe au lait", true},
        {"Café", "CAFÉ DU PORT", true},
        {"cafe", "Café", true},
        {"l’été", "l'ete a la plage", true},
        {"l'ete", "L’ÉTÉ", true},
        {"lʼété", "l`ete", true},
        {"Straße", "STRASSE", true}, // case folding, not lower-casing
        {"ﬁsh", "fish market", true}, // compatibility decomposition of a ligature
        {"xǖx", "XUX", true}, // both marks of "ü" + macron dropped
        {"𝐀b", "ab", true}, // a letter outside the basic plane
        {"cafe", "coffee", false},
        {"l'ete", "lete", false},
        {"ete", "l'ete", true},
    };
    for (const Case& c : cases) {
        const QString key = keyOf(1);
        // Terms have to be folded before the search, while the query goes in as typed and is
        // folded by the search.
        const QHash<QString, QString> terms{{key, ContentSearch::fold(QString::fromUtf8(c.text))}};
        const QSet<QString> found = ContentSearch::search(QString::fromUtf8(c.query), terms);
        EXPECT_EQ(found.contains(key), c.found) << c.query << " in " << c.text;
    }
}

TEST(FiltersSearch, CancelledWalkGivesNothing)
{
    QHash<QString, QString> terms;
    for (int i = 0; i < 5000; ++i)
        terms.insert(keyOf(i), QStringLiteral("beach"));
    // Set before the walk begins. A cancelled search returns an empty set and not the matches
    // found so far, and the same call gives all 5000 once the flag is off.
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(ContentSearch::search(QStringLiteral("beach"), terms, &cancelled).isEmpty());
    cancelled = false;
    EXPECT_EQ(ContentSearch::search(QStringLiteral("beach"), terms, &cancelled).size(), 5000);
}

TEST_F(FiltersSearchTest, AccentedQueryNarrowsBaseToAccentedTerms)
{
    adopt({{1, "Café de Flore"}, {2, "cafe"}, {3, "tea room"}, {4, "l’été indien"}});
    // Spaces around the query are ignored, and the folded form finds both the accented and the
    // plain spelling.
    type(QStringLiteral("  CAFÉ "));
    ASSERT_TRUE(settled());
    EXPECT_EQ(baseNumbers(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(filters->searchNote());

    type(QStringLiteral("l'ete"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(baseNumbers(), (std::vector<int>{4}));
}

TEST_F(FiltersSearchTest, ShortQueryAndMissingTermsLeaveBaseUnnarrowed)
{
    type(QStringLiteral("beach"));
    // The note is there at once, without moving the clock, and the list stays complete instead of
    // going empty.
    EXPECT_EQ(filters->searchNote(), exporterNote) << "no terms at all";
    EXPECT_EQ(baseNumbers().size(), 6u);

    // The query typed above is still in place, so the arrival of terms is enough to search for it.
    adopt({{1, "beach"}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(baseNumbers(), (std::vector<int>{1}));

    type(QStringLiteral(" b  "));
    // No result at all, as opposed to an empty one: the base is not narrowed and shows all six
    // photos.
    EXPECT_FALSE(filters->matches());
    EXPECT_FALSE(filters->searchNote());
    EXPECT_EQ(baseNumbers().size(), 6u);
}

TEST_F(FiltersSearchTest, NothingMatchesEmptiesBaseWithANote)
{
    adopt({{1, "beach"}});
    type(QStringLiteral(" zebra "));
    ASSERT_TRUE(settled());
    // The note quotes the query without the spaces around it.
    EXPECT_EQ(filters->searchNote(), QStringLiteral("Nothing matches: zebra"));
    EXPECT_TRUE(baseNumbers().empty());
}

TEST_F(FiltersSearchTest, KeystrokesWithinTheDelayRunOneSearchForTheFinalText)
{
    adopt({{1, "sunset"}, {2, "sun"}});
    EXPECT_EQ(filters->searchDelay(), 300ms);
    QSignalSpy searching(filters.get(), &Filters::isSearchingChanged);
    QSignalSpy rebuilt(filters.get(), &Filters::baseChanged);
    for (const char* text : {"s", "su", "sun", "suns", "sunse"}) {
        type(QString::fromLatin1(text));
        // Just short of the 0.3 seconds, so each keystroke arrives in time to restart the pause.
        clock.advance(0.29);
    }
    // "s" is too short and rebuilds at once; the rest waits for quiet.
    const qsizetype rebuildsWhileTyping = rebuilt.count();
    EXPECT_EQ(searching.count(), 0);
    // Completes the pause after "sunse", since 0.29 and 0.01 make 0.3.
    clock.advance(0.01);
    // Waits on the signal count and not on settled(), which would move the clock a further 0.3
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return rebuilt.count() > rebuildsWhileTyping; }));
    EXPECT_EQ(baseNumbers(), (std::vector<int>{1}));
    // Delivers anything still queued, so that a second search or rebuild would be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(searching.count(), 2) << "one search: on, then off";
    EXPECT_EQ(rebuilt.count(), rebuildsWhileTyping + 1);
}

TEST_F(FiltersSearchTest, WhileTheNextSearchWaitsTheLastOneStillShows)
{
    adopt({{1, "beach"}, {2, "forest"}});
    type(QStringLiteral("zebra"));
    ASSERT_TRUE(settled());
    type(QStringLiteral("beach"));
    // Leaves 0.1 seconds of the pause, so the search for "beach" has not started.
    clock.advance(0.2);
    EXPECT_EQ(filters->searchNote(), QStringLiteral("Nothing matches: zebra"));
    // An empty set, not a missing one: the search for "zebra" ran and found nothing.
    EXPECT_EQ(filters->matches(), QSet<QString>{});
    ASSERT_TRUE(settled());
    EXPECT_EQ(filters->matches(), QSet<QString>{keyOf(1)});
    EXPECT_FALSE(filters->searchNote());

    // A search still matching when the query changes: the flag stays on
    // through the next pause instead of blinking off.
    filters->setSearchDelay(0ms);
    {
        PoolBlocker blocker;
        // With no delay the search starts at once, but finds each pool thread taken and stays
        // unfinished.
        type(QStringLiteral("forest"));
        ASSERT_TRUE(filters->isSearching());
        // Restores the pause before the next query, so that "fores" has to wait while "forest" is
        // abandoned.
        filters->setSearchDelay(300ms);
        // Created after the flag went on, so a count of 0 means that it did not change even for a
        // moment.
        QSignalSpy searching(filters.get(), &Filters::isSearchingChanged);
        type(QStringLiteral("fores"));
        EXPECT_TRUE(filters->isSearching());
        // Still the result for "beach", the last search that was completed.
        EXPECT_EQ(filters->matches(), QSet<QString>{keyOf(1)});
        EXPECT_EQ(searching.count(), 0);
    }
    // The blocker is gone at the end of the block above; only now can the pool take up a search.
    ASSERT_TRUE(settled());
    EXPECT_FALSE(filters->isSearching());
    EXPECT_EQ(filters->matches(), QSet<QString>{keyOf(2)});
}

TEST_F(FiltersSearchTest, TheTwoCharacterMinimumCountsWhatAReaderSees)
{
    struct Case
    {
        const char* text;
        bool searches;
    };
    // Length is measured in visible characters, not in code points or UTF-16 units. The flag is
    // two code points and four units yet counts as one, while two ideographs count as two.
    const Case cases[] = {
        {"a", false},
        {" a ", false},
        {"ab", true},
        {"e\u0301", false}, // e with a combining acute accent: two code points
        {"e\u0301\u0327", false}, // two combining marks on one letter
        {"\u00e9t", true}, // precomposed é, then t
        {"\U0001F436", false}, // dog face: two UTF-16 units
        {"\U0001F1EB\U0001F1F7", false}, // a flag: two regional indicators
        {"\U0001F44D\U0001F3FD", false}, // thumbs up with a skin tone
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", false}, // a family joined by zero-width joiners
        {"\U0001F436\U0001F436", true},
        {"\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7", true},
        {"\u6D77", false}, // one ideograph
        {"\u6D77\u6D0B", true},
    };
    // There must be terms, or each longer query would end in the exporter note and never be
    // searched.
    adopt({{1, "\U0001F436 park"}, {2, "\U0001F436\U0001F436 twice"}, {3, "caf\u00e9 e\u0301"}});
    for (const Case& c : cases) {
        type(QString::fromUtf8(c.text));
        if (!c.searches) {
            // Too short: nothing narrowed, nothing said, nothing waiting.
            EXPECT_FALSE(filters->matches()) << c.text;
            EXPECT_FALSE(filters->searchNote()) << c.text;
            // Lets a full pause go by, to show that no delayed search was left behind.
            clock.advance(0.3);
            EXPECT_FALSE(filters->matches()) << c.text;
        } else {
            ASSERT_TRUE(settled()) << c.text;
            EXPECT_TRUE(filters->matches()) << c.text;
        }
    }
    // Photo 1 has a single dog face and so does not match two in a row.
    type(QString::fromUtf8("\U0001F436\U0001F436"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(baseNumbers(), (std::vector<int>{2}));
}

TEST_F(FiltersSearchTest, IsSearchingFallsBackOnEveryEndingPath)
{
    struct Case
    {
        const char* name;
        std::function<void()> end;
        bool searchingAfter; // right after the ending step, before the pool is let go
    };
    // Each step is applied to a search held in the pool. "finished" does nothing, so its search
    // ends in the normal way once the pool is free.
    const Case cases[] = {
        {"finished", [] {}, true},
        // The next search takes over at once (no pause here): still searching.
        {"new query", [this] { type(QStringLiteral("dog")); }, true},
        {"too short", [this] { type(QStringLiteral("d")); }, false},
        {"cleared", [this] { filters->clear(); }, false},
        {"terms gone", [this] { filters->adoptTerms(QHash<QString, QString>{}); }, false},
    };
    for (const Case& c : cases) {
        // Removes what the previous case left behind, above all its query, before the terms
        // change.
        filters->clear();
        adopt({{1, "beach dog"}});
        filters->setSearchDelay(0ms);
        PoolBlocker blocker;
        type(QStringLiteral("beach"));
        ASSERT_TRUE(waitUntil([this] { return filters->isSearching(); })) << c.name;
        c.end();
        // Checked while the pool is still blocked, so a flag that is off was switched off by the
        // step and not by a finished search.
        EXPECT_EQ(filters->isSearching(), c.searchingAfter) << c.name;
        blocker.release();
        ASSERT_TRUE(settled()) << c.name;
        // The ended search writes nothing later either.
        QCoreApplication::processEvents();
        EXPECT_FALSE(filters->isSearching()) << c.name;
        const std::string name = c.name;
        // The other three cases end without a query that can be searched, so there must be no
        // result either.
        if (name != "finished" && name != "new query") {
            EXPECT_FALSE(filters->matches()) << c.name;
        }
    }
}

TEST_F(FiltersSearchTest, CancelledSearchNeverWritesItsResult)
{
    adopt({{1, "beach"}, {2, "forest"}});
    filters->setSearchDelay(0ms);
    PoolBlocker blocker;
    type(QStringLiteral("beach"));
    ASSERT_TRUE(waitUntil([this] { return filters->isSearching(); }));
    // Replaces the query while the first search is held; both are let go together below.
    type(QStringLiteral("forest"));
    blocker.release();
    ASSERT_TRUE(settled());
    QCoreApplication::processEvents();
    // A late result for "beach" would leave photo 1 here.
    EXPECT_EQ(baseNumbers(), (std::vector<int>{2}));
}

TEST_F(FiltersSearchTest, NewTermsSearchTheQueryAgain)
{
    adopt({{1, "beach"}});
    type(QStringLiteral("beach"));
    ASSERT_TRUE(settled());
    pendingStamp = filters->baseStamp();
    // The new terms take the place of the old ones, so photo 1 drops out although the query was
    // not typed again.
    adopt({{3, "Beach"}, {5, "BEACH"}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(baseNumbers(), (std::vector<int>{3, 5}));
}

TEST_F(FiltersSearchTest, DestroyedModelIgnoresARunningSearch)
{
    adopt({{1, "beach"}});
    filters->setSearchDelay(0ms);
    PoolBlocker blocker;
    type(QStringLiteral("beach"));
    ASSERT_TRUE(waitUntil([this] { return filters->isSearching(); }));
    // The search is still queued here and outlives the model that started it.
    filters.reset();
    blocker.release();
    QCoreApplication::processEvents(); // must not reach the gone model
}

TEST_F(FiltersSearchTest, CountsEqualWhatApplyShows)
{
    // 1: 3 stars, blurry, flag set   2: 2 stars, dark, sharp 0.9   3: marked (3 stars), eyes closed
    // 4: unrated screenshot           5: no row                       6: 5 stars, NaN values
    review(1, 3);
    review(2, 2);
    review(3, 3, true);
    review(6, 5);
    row(1).sharpness = 0.2;
    row(1).values[size_t(Measure::slotOf(searchFlagCode))] = 1;
    row(1).values[size_t(Measure::slotOf(searchSharpCode))] = 0.1f;
    row(2).exposure = 0.3;
    row(2).values[size_t(Measure::slotOf(searchSharpCode))] = 0.9f;
    row(3).eyesClosed = 1;
    row(3).values[size_t(Measure::slotOf(searchSharpCode))] = 0.5f;
    row(4).isScreenshot = true;
    // Creates the row and sets nothing in it, so its measures read as missing.
    row(6);
    for (const quint8 code : {searchSharpCode, searchFlagCode})
        index.available.push_back(*Measure::byCode(code));
    // The range lets through the 0.1 of photo 1 and the 0.5 of photo 3 but not the 0.9 of photo 2.
    filters->setMeasureRanges({{searchSharpCode, {0.0, 0.6}}});

    // Both helpers get the same reviews, rows and slots, so a difference can only come from the
    // counting.
    const auto shown = [this] { return qint64(filters->apply(reviews, index, measureSlots).size()); };
    const auto counts = [this] { return FilterTally::count(filters->tallyInput(reviews, index, measureSlots)); };

    struct Setup
    {
        const char* name;
        Filters::Grades grades;
        Feature feature;
        std::optional<quint8> measure;
    };
    const Setup setups[] = {
        {"nothing chosen", {}, Feature::any, std::nullopt},
        {"blurry", {}, Feature::blurry, std::nullopt},
        {"measure", {}, Feature::any, searchSharpCode},
        {"grades and flag", {Grade::three, Grade::deleted}, Feature::any, searchFlagCode},
        {"grades and dark", {Grade::two, Grade::unrated}, Feature::dark, std::nullopt},
    };
    for (const Setup& s : setups) {
        filters->setGrades(s.grades);
        filters->setFeature(s.feature);
        filters->setMeasure(s.measure);
        // Taken once per setup. The loops below then choose each option in turn and compare what
        // is listed with the number this tally promised.
        const Filters::Tally tally = counts();
        EXPECT_EQ(tally.total, shown()) << s.name;

        for (const Grade grade : FilterChoice::allGrades()) {
            // The number beside a grade is what choosing that grade alone would show, whatever
            // grades the setup has chosen, with its other condition kept.
            filters->setGrades({grade});
            EXPECT_EQ(tally.gradeCount(grade), shown()) << s.name << " grade " << int(grade);
        }
        // Puts the grades of the setup back, because the counts for conditions and measures depend
        // on them.
        filters->setGrades(s.grades);
        for (const Feature feature : FilterChoice::allFeatures()) {
            if (feature == Feature::any)
                continue;
            filters->setFeature(feature);
            EXPECT_EQ(tally.featureCount(feature), shown()) << s.name << " condition " << int(feature);
        }
        for (const quint8 code : {searchSharpCode, searchFlagCode}) {
            // The condition from the loop above is not reset, so a measure has to take its place
            // for the counts to agree.
            filters->setMeasure(code);
            EXPECT_EQ(tally.measureCount(code), shown()) << s.name << " measure " << int(code);
        }
        filters->setMeasure(std::nullopt);
        filters->setFeature(Feature::any);
        EXPECT_EQ(tally.feature.at(Feature::any), shown()) << s.name << " any";
    }

    // The marked photo counts as deleted whatever its stars; a photo without a row only under any.
    filters->setGrades({});
    const Filters::Tally all = counts();
    // Photo 3 has three stars but is marked, and is counted once, under deleted.
    EXPECT_EQ(all.grades.at(Grade::deleted), 1);
    EXPECT_FALSE(all.grades.contains(Grade::zero));
    EXPECT_EQ(all.feature.at(Feature::any), 6);
    EXPECT_EQ(all.measures.at(searchSharpCode), 2) << "photos 1 and 3; 2 is out of range, 6 NaN";
}

TEST_F(FiltersSearchTest, ReratingKeysTheRecountButNotTheOrder)
{
    review(1, 2);
    review(2, 4);
    filters->setOrder(Filters::Order::best);
    const auto order = [this] {
        std::vector<int> out;
        const Filters::Photos photos = filters->apply(reviews, index, measureSlots);
        // Only the first two places are compared, as the other four photos have no rating.
        for (qsizetype i = 0; i < 2; ++i)
            out.push_back(photos[i].localIdentifier.mid(24, 12).toInt());
        return out;
    };
    // Four stars come before two under this order.
    EXPECT_EQ(order(), (std::vector<int>{2, 1}));
    const Filters::Tally before = FilterTally::count(filters->tallyInput(reviews, index, measureSlots));

    // Same number of Reviews, different judgements.
    QSignalSpy revised(filters.get(), &Filters::reviewRevisionChanged);
    reviews[idOf(1)]->setWeight(5);
    reviews[idOf(2)]->setMarkedForDeletion(true);
    // Read after the two changes and before they are announced, so the difference below comes from
    // noteReviewsChanged().
    const qint64 revision = filters->reviewRevision();
    filters->noteReviewsChanged();
    // One announcement covers both changed reviews.
    EXPECT_EQ(revised.count(), 1);
    EXPECT_NE(filters->reviewRevision(), revision);
    EXPECT_EQ(order(), (std::vector<int>{2, 1})) << "a rating never moves a photo under the cursor";
    const Filters::Tally after = FilterTally::count(filters->tallyInput(reviews, index, measureSlots));
    EXPECT_NE(after, before);
    EXPECT_EQ(after.grades.at(Grade::deleted), 1);
    EXPECT_EQ(after.grades.at(Grade::five), 1);
}

// Grades are kept per photo and updated from the changes noted since the last
// draw; these are the paths where that bookkeeping could go stale.
TEST_F(FiltersSearchTest, GradesStayCurrentThroughEveryKindOfChange)
{
    // With only five stars listed, a grade that is out of date shows at once as a photo too many
    // or too few.
    filters->setGrades({Grade::five});
    const auto shown = [this] {
        std::vector<int> out;
        const Filters::Photos photos = filters->apply(reviews, index, measureSlots);
        for (qsizetype i = 0; i < photos.size(); ++i)
            out.push_back(photos[i].localIdentifier.mid(24, 12).toInt());
        return out;
    };
    const auto fives = [this] {
        const Filters::Tally t = FilterTally::count(filters->tallyInput(reviews, index, measureSlots));
        return t.grades.contains(Grade::five) ? t.grades.at(Grade::five) : 0;
    };
    review(1, 5);
    EXPECT_EQ(shown(), (std::vector<int>{1}));
    EXPECT_EQ(fives(), 1);

    // One setter between two draws.
    reviews[idOf(1)]->setWeight(4);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(fives(), 0);

    // More changes than the journal keeps: everything is read again.
    for (quint64 i = 0; i <= JudgementJournal::capacity; ++i)
        reviews[idOf(1)]->setWeight(i % 2 ? 5.0 : 3.0);
    reviews[idOf(1)]->setWeight(5);
    EXPECT_EQ(shown(), (std::vector<int>{1}));
    EXPECT_EQ(fives(), 1);

    // A Review dropped from the list without any setter: unrated again.
    reviews.remove(idOf(1));
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(fives(), 0);

    // A Review destroyed while listed elsewhere (the list changed by swapping
    // in another Review of the same photo).
    {
        // Lives only until the end of this block and is taken out of the list before that, so the
        // list does not keep a pointer to a destroyed review.
        Review other(idOf(2));
        other.setWeight(5);
        other.setIsRated(true);
        reviews.insert(idOf(2), &other);
        EXPECT_EQ(shown(), (std::vector<int>{2}));
        reviews.remove(idOf(2));
    }
    // Photo 2 must not keep the five stars of the review that is gone.
    EXPECT_TRUE(shown().empty());

    // A rebuild (new base) keeps the grades.
    review(3, 5);
    // Rebuilds the base right after a new rating, with no draw in between; the rating must still
    // be seen.
    filters->rebuild();
    EXPECT_EQ(shown(), (std::vector<int>{3}));
    EXPECT_EQ(fives(), 1);
}

} // namespace
} // namespace corvellane
