/*
 * Exercises the judgement store through its contexts: what a save writes, how unsaved changes show
 * in fetches, how two contexts meet on one row, and what happens when the file is locked or is not
 * a usable store. The fixture supplies an open container and its main context. Tests that must
 * know what reached the disk open the store again and read it there. Background contexts come from
 * the same container and tell the main one of their saves through the event loop, while locks of
 * other programs are played by an sqlite3 process.
 */
#include "support/CommitHold.h"
#include "support/SqliteLockHolder.h"
#include "support/StoreTestSupport.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"
#include "platform/store/LiveQuery.h"
#include "platform/system/Clock.h"
#include "support/RawSqlite.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <thread>

namespace corvellane {
namespace {

using test::StoreTest;
using ModelContextTest = StoreTest;

// Writes values that a careless column type or conversion would alter, then compares them exactly
// after the container has been opened again.
TEST_F(ModelContextTest, EveryFieldSurvivesAReopenBitForBit)
{
    auto* review = context->insert(std::make_unique<Review>(QStringLiteral("ÄBC/L0/001")));
    // The sum is 0.30000000000000004 as a double, so a trip through shortened decimal text would
    // come back as 0.3 and fail the exact comparison.
    review->setWeight(0.1 + 0.2);
    review->setIsRated(true);
    // Too large for 32 bits, so a narrowing conversion on the way would lose it.
    review->setJudgements(1LL << 40);
    review->setMarkedForDeletion(true);
    review->setUpdatedAt(1'700'000'000.123456789);
    review->setPanel(QStringLiteral("{\"people\":[\"Zoë\"]}"));
    review->setSharpness(0.75);
    review->setExposure(-1.5);
    review->setFaces(3);
    review->setEyesClosed(1);
    review->setSmiles(2);
    review->setIsScreenshot(true);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    review->setMeasures(QByteArray("\x01\x00\x00\x80\x3f", 5));
    review->setSearchTerms(QStringLiteral("beach dog"));
    context->insert(std::make_unique<Fingerprint>(QStringLiteral("f"), std::vector<float>{1.0f, -2.0f}));
    auto* series = context->insert(std::make_unique<Series>(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    series->setResolvedAt(12.5);
    series->setChampionID(QStringLiteral("b"));
    context->insert(std::make_unique<Series>(QStringList{}));
    context->insert(std::make_unique<SeriesStamp>(7, double(0.42f), 300));
    // save() returns an optional error, so false means success, here and in the tests below.
    ASSERT_FALSE(context->save());

    // The old container goes first, so the values below are read from the file and not from
    // objects still in memory.
    container.reset();
    container = open();
    ASSERT_TRUE(container);
    ModelContext* fresh = container->mainContext();
    auto reviews = fresh->fetchAll<Review>();
    ASSERT_EQ(reviews.objects.size(), 1u);
    const Review* r = reviews.objects[0];
    EXPECT_EQ(r->assetID(), QStringLiteral("ÄBC/L0/001"));
    EXPECT_EQ(r->weight(), 0.1 + 0.2);
    EXPECT_TRUE(r->isRated());
    EXPECT_EQ(r->judgements(), 1LL << 40);
    EXPECT_TRUE(r->markedForDeletion());
    EXPECT_EQ(r->updatedAt(), 1'700'000'000.123456789);
    EXPECT_EQ(r->panel(), QStringLiteral("{\"people\":[\"Zoë\"]}"));
    EXPECT_EQ(r->exposure(), -1.5);
    EXPECT_EQ(r->faces(), 3);
    EXPECT_EQ(r->eyesClosed(), 1);
    EXPECT_EQ(r->smiles(), 2);
    EXPECT_TRUE(r->isScreenshot());
    EXPECT_EQ(r->measures(), QByteArray("\x01\x00\x00\x80\x3f", 5));
    EXPECT_EQ(r->searchTerms(), QStringLiteral("beach dog"));

    auto prints = fresh->fetchAll<Fingerprint>().objects;
    ASSERT_EQ(prints.size(), 1u);
    // The floats are stored as little-endian half precision, two bytes each: 1.0 is 0x3C00 and
    // gives 00 3C, -2.0 is 0xC000 and gives 00 C0.
    EXPECT_EQ(prints[0]->vector(), QByteArray("\x00\x3c\x00\xc0", 4));
    EXPECT_EQ(prints[0]->takenAt(), Fingerprint::distantPast);

    auto allSeries = fresh->fetchAll<Series>().objects;
    ASSERT_EQ(allSeries.size(), 2u);
    EXPECT_EQ(allSeries[0]->members(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(allSeries[0]->resolvedAt(), 12.5);
    EXPECT_EQ(allSeries[0]->championID(), QStringLiteral("b"));
    EXPECT_EQ(allSeries[1]->members(), QStringList{});
    // The second series never had these two set, so they must come back as absent and not as zero
    // or an empty string.
    EXPECT_FALSE(allSeries[1]->resolvedAt());
    EXPECT_FALSE(allSeries[1]->championID());
    EXPECT_EQ(allSeries[1]->challengerIndex(), 1);

    auto stamps = fresh->fetchAll<SeriesStamp>().objects;
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_TRUE(stamps[0]->matches(7, double(0.42f), 300));
}

// A context hands out the same object for a row however it is fetched, which is why the results
// can be compared by pointer. The steps move objects into and out of a filtered result without
// saving.
TEST_F(ModelContextTest, OneObjectPerRowAndFetchesSeeUnsavedChanges)
{
    context->insert(std::make_unique<Review>(QStringLiteral("a")));
    ASSERT_FALSE(context->save());
    Review* a = context->fetchWhere<Review>(Review::AssetID, QStringLiteral("a")).objects.at(0);
    EXPECT_EQ(context->fetchAll<Review>().objects.at(0), a);

    auto rated = [this] {
        // The filter is given twice, as SQL and as a predicate on the object. The two must mean
        // the same, because stored rows do not yet hold the unsaved values that the results have
        // to reflect.
        return context->fetch<Review>("isRated = 1", {}, [](const Review& r) { return r.isRated(); }).objects;
    };
    EXPECT_TRUE(rated().empty());
    a->setIsRated(true);
    EXPECT_EQ(rated(), std::vector<Review*>{a}) << "an unsaved change moves the object into the result";
    auto* b = context->insert(std::make_unique<Review>(QStringLiteral("b")));
    b->setIsRated(true);
    EXPECT_EQ(rated(), (std::vector<Review*>{a, b})) << "an unsaved insert joins after the stored rows";
    ASSERT_FALSE(context->save());
    a->setIsRated(false);
    EXPECT_EQ(rated(), std::vector<Review*>{b}) << "and an unsaved change moves one out";
}

TEST_F(ModelContextTest, SelectionLookupFindsAwkwardIdentifiersInStoreOrder)
{
    // Identifiers travel to SQLite as a JSON list: quotes, backslashes, control
    // characters and text beyond ASCII must all come back as they went in.
    const QStringList awkward{QStringLiteral("q\"uote"),     QStringLiteral("back\\slash"),
                              QStringLiteral("tab\tline\n"), QStringLiteral("Zoë/日本/😀"),
                              QString(QChar(0x01)),          QStringLiteral("plain")};
    std::vector<Review*> inserted;
    for (const QString& id : awkward)
        inserted.push_back(context->insert(std::make_unique<Review>(id)));
    context->insert(std::make_unique<Review>(QStringLiteral("not asked")));
    ASSERT_FALSE(context->save());

    // A set has no order of its own, so the order expected below can only come from the store. One
    // identifier asked for has no row and one row is not asked for; neither may show up in the
    // result.
    QSet<QString> asked(awkward.begin(), awkward.end());
    asked.insert(QStringLiteral("missing"));
    const auto found = context->fetchWhereIn<Review>(Review::AssetID, asked);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.objects, inserted) << "every match, once, in the order of the store";
}

// Commits 3000 rows twice, then a small update, and checks the sums and lengths through a separate
// read-only connection before the store itself is closed and opened again.
TEST_F(ModelContextTest, LargeCommitsReachTheLogWholeForEveryReader)
{
    // Thousands of log frames per commit, far more than one buffered write
    // holds; another program reads them while the store is still open.
    const QString panel(1500, QLatin1Char('p'));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) {
            auto* review = context->insert(std::make_unique<Review>(QStringLiteral("%1-%2").arg(round).arg(i)));
            review->setPanel(panel);
            review->setJudgements(i);
        }
        ASSERT_FALSE(context->save());
    }
    // One row from early in the first commit and the very last row of the second, so the update
    // touches pages written by both.
    for (Review* review :
         context->fetchWhereIn<Review>(Review::AssetID, {QStringLiteral("0-7"), QStringLiteral("1-2999")}).objects)
        review->set(4);
    ASSERT_FALSE(context->save());

    test::RawSqlite db(storePath(), test::RawSqlite::Mode::readOnly);
    ASSERT_TRUE(db.isOpen());
    // A query that fails gives an empty value, which then differs from the expected text instead
    // of being dereferenced.
    const auto scalar = [&db](const char* sql) { return db.scalar(sql).value_or(QByteArray()); };
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar("SELECT count(*) FROM Review WHERE length(panel) = 1500"), "6000");
    // Each round adds 0 to 2999, which is 4,498,500, so two rounds make 8,997,000. The two set(4)
    // calls count one judgement each, for 8,997,002 in all.
    EXPECT_EQ(scalar("SELECT sum(judgements) FROM Review"), QByteArray::number(2 * 2999 * 3000 / 2 + 2));
    EXPECT_EQ(scalar("SELECT group_concat(assetID) FROM (SELECT assetID FROM Review WHERE isRated ORDER BY assetID)"),
              "0-7,1-2999");
    db.close();

    container.reset();
    container = open();
    ASSERT_TRUE(container);
    EXPECT_EQ(*container->mainContext()->count<Review>(), 6000);
}

// Covers both kinds of removal: an object that never had a row simply must not get one, while a
// stored object leaves the fetches at once and its row goes with the next save.
TEST_F(ModelContextTest, DeletedObjectsLeaveTheStore)
{
    auto* series = context->insert(std::make_unique<Series>(QStringList{QStringLiteral("a")}));
    auto* unsaved = context->insert(std::make_unique<Series>(QStringList{QStringLiteral("b")}));
    context->remove(unsaved);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(context->fetchAll<Series>().objects, std::vector<Series*>{series});
    context->remove(series);
    EXPECT_TRUE(context->fetchAll<Series>().objects.empty());
    ASSERT_FALSE(context->save());
    EXPECT_EQ(*context->count<Series>(), 0);
    // The pointer is still used after the delete was saved: the context keeps the object, marked
    // as deleted.
    EXPECT_TRUE(series->isDeleted());
}

// A batch is all or nothing in the file, and the changes of a failed batch stay pending in the
// context, so that saving again is enough once the cause is gone.
TEST_F(ModelContextTest, AFailedSaveRollsBackAndKeepsTheChangesPending)
{
    auto* kept = context->insert(std::make_unique<Review>(QStringLiteral("kept")));
    ASSERT_FALSE(context->save());
    // The trigger refuses just this one identifier, so the update of "kept" in the same batch
    // would be accepted on its own and can only be missing because the batch was rolled back.
    rawSql("CREATE TRIGGER refuse BEFORE INSERT ON Review WHEN NEW.assetID = 'poison' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    kept->set(4);
    context->insert(std::make_unique<Review>(QStringLiteral("poison")));
    auto error = context->save();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(QStringLiteral("refused")));
    EXPECT_TRUE(context->hasChanges());

    // A second container shows what the file holds; the object in the first context still carries
    // its unsaved rating.
    auto other = open();
    EXPECT_FALSE(other->mainContext()->fetchAll<Review>().objects.at(0)->isRated()) << "nothing of the batch landed";

    rawSql("DROP TRIGGER refuse");
    // Nothing is set again before this save: the rating and the insert are still pending from the
    // failed one.
    EXPECT_FALSE(context->save());
    EXPECT_FALSE(context->hasChanges());
    // This context loaded "kept" before it was rated, so the second fetch must also bring the
    // newer stored values into what it already holds.
    auto reread = other->mainContext()->fetchAll<Review>().objects;
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_TRUE(reread[0]->isRated());
}

// Mixes a changed, a removed and a newly inserted object in one rollback. The first two return to
// their rows; the third has none and ends up deleted.
TEST_F(ModelContextTest, RollbackReturnsEveryObjectToItsStoredValues)
{
    auto* changed = context->insert(std::make_unique<Review>(QStringLiteral("changed")));
    auto* removed = context->insert(std::make_unique<Review>(QStringLiteral("removed")));
    changed->set(2);
    ASSERT_FALSE(context->save());
    int notified = 0;
    // Connected after the first save, so it hears two changes: 2 to 5 from set(5), and 5 back to 2
    // from the rollback.
    QObject::connect(changed, &Review::weightChanged, [&] { ++notified; });

    changed->set(5);
    changed->setMarkedForDeletion(true);
    removed->setWeight(1);
    context->remove(removed);
    auto* fresh = context->insert(std::make_unique<Review>(QStringLiteral("fresh")));
    ASSERT_FALSE(context->rollback());

    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(changed->weight(), 2);
    EXPECT_FALSE(changed->markedForDeletion());
    EXPECT_EQ(changed->judgements(), 1);
    EXPECT_EQ(notified, 2) << "observers hear the value come back";
    EXPECT_FALSE(removed->isDeleted());
    // The weight a Review starts with, since the value 1 was set after the save and is rolled back
    // along with the removal.
    EXPECT_EQ(removed->weight(), 2.5);
    EXPECT_TRUE(fresh->isDeleted());
    const auto all = context->fetchAll<Review>().objects;
    EXPECT_EQ(all, (std::vector<Review*>{changed, removed}));
    // Nothing of it reaches a later save.
    removed->setSearchTerms(QStringLiteral("kept"));
    ASSERT_FALSE(context->save());
    auto other = open();
    auto reread = other->mainContext()->fetchAll<Review>().objects;
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[0]->weight(), 2);
    EXPECT_EQ(reread[1]->searchTerms(), QStringLiteral("kept"));
}

// The other context saves the identifier first, so this one's insert meets a taken unique key. It
// has to become an update of that row, and the object takes over the row's id.
TEST_F(ModelContextTest, InsertingAnIdentifierAnotherContextSavedUpdatesItsRow)
{
    // One insert before and one after the clash show that the rest of the batch is not lost: three
    // rows in the end, not four and not two.
    context->insert(std::make_unique<Review>(QStringLiteral("before")));
    auto* mine = context->insert(std::make_unique<Review>(QStringLiteral("same")));
    mine->set(5);
    auto* after = context->insert(std::make_unique<Review>(QStringLiteral("after")));
    auto background = container->makeContext();
    auto* theirs = background->insert(std::make_unique<Review>(QStringLiteral("same")));
    theirs->setSearchTerms(QStringLiteral("dog"));
    ASSERT_FALSE(background->save());
    ASSERT_FALSE(context->save()) << "the unique identifier must not fail the batch";
    EXPECT_EQ(*context->count<Review>(), 3);
    EXPECT_EQ(context->fetchWhere<Review>(Review::AssetID, QStringLiteral("after")).objects.at(0), after)
        << "the inserts after the taken identifier land too";
    EXPECT_EQ(mine->persistentID(), theirs->persistentID());
    // The context that made the row sees the weight the other one folded into it.
    EXPECT_EQ(background->fetchWhere<Review>(Review::AssetID, QStringLiteral("same")).objects.at(0)->weight(), 5);
}

// A photo judged here while a merge on another context makes its Review too:
// whichever save comes second, the newer judgement stays, and what only one
// side brought (features, a mark) is kept.
TEST_F(ModelContextTest, ReviewsMadeMeanwhileFoldWithTheNewerJudgementWinning)
{
    struct Case
    {
        const char* name;
        double incomingAt; // the merge's rating time, against a judgement made now
        bool mergeSavesFirst;
        double weight; // expected in the row
    };
    const double now = Clock::now();
    const Case cases[] = {
        {"older incoming saved last", now - 3600, false, 4},
        {"older incoming saved first", now - 3600, true, 4},
        {"newer incoming saved last", now + 3600, false, 1},
        {"newer incoming saved first", now + 3600, true, 1},
    };
    auto background = container->makeContext();
    int n = 0;
    for (const Case& c : cases) {
        // Both contexts live through all the cases, so each case needs an identifier of its own to
        // start without a row.
        const QString id = QStringLiteral("photo-%1").arg(n++);
        Review* here = context->insert(std::make_unique<Review>(id));
        here->set(4);
        here->setMarkedForDeletion(true);
        Review* merged = background->insert(std::make_unique<Review>(id));
        merged->setWeight(1);
        merged->setIsRated(true);
        merged->setJudgements(1);
        // States the rating time outright, whereas set(4) above dates its judgement by the clock.
        // These two times decide which weight wins.
        merged->setUpdatedAt(c.incomingAt);
        merged->setSharpness(0.5);
        if (c.mergeSavesFirst) {
            ASSERT_FALSE(background->save()) << c.name;
            ASSERT_FALSE(context->save()) << c.name;
        } else {
            ASSERT_FALSE(context->save()) << c.name;
            ASSERT_FALSE(background->save()) << c.name;
        }
        auto reopened = open();
        const auto rows = reopened->mainContext()->fetchWhere<Review>(Review::AssetID, id).objects;
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0]->weight(), c.weight) << c.name;
        EXPECT_EQ(rows[0]->updatedAt(), std::max(here->updatedAt(), c.incomingAt)) << c.name;
        EXPECT_TRUE(rows[0]->markedForDeletion()) << c.name << ": the mark made here stays";
        EXPECT_EQ(rows[0]->sharpness(), 0.5) << c.name << ": the merge's features stay";
        // The context whose insert was folded reads the row as it stands.
        Review* folded = c.mergeSavesFirst ? here : merged;
        EXPECT_EQ(folded->weight(), c.weight) << c.name;
        EXPECT_EQ(folded->persistentID(), rows[0]->persistentID()) << c.name;
    }
}

// A save on a worker thread changes objects that the GUI thread holds. Fields changed in the store
// are taken over, but one with an unsaved local change keeps it.
TEST_F(ModelContextTest, BackgroundSavesReachTheMainContextOnTheNextTurn)
{
    auto* review = context->insert(std::make_unique<Review>(QStringLiteral("a")));
    ASSERT_FALSE(context->save());
    // Delivers the notice of the save above first, so that the spies count only the one from the
    // background.
    processEvents();
    review->setSmiles(9); // an unsaved local change wins over the store
    QSignalSpy saves(container.get(), &ModelContainer::didSave);
    QSignalSpy weights(review, &Review::weightChanged);

    QThread* guiThread = QThread::currentThread();
    QThread* deliveredOn = nullptr;
    QObject::connect(container.get(), &ModelContainer::didSave, container.get(),
                     [&] { deliveredOn = QThread::currentThread(); });
    // The context is made, used and destroyed on the worker thread; only the container is shared
    // between the two threads.
    std::thread worker([this] {
        auto background = container->makeContext();
        Review* theirs = background->fetchAll<Review>().objects.at(0);
        theirs->set(1);
        theirs->setSmiles(1);
        ASSERT_FALSE(background->save());
    });
    worker.join();
    EXPECT_EQ(saves.count(), 0) << "delivered through the event loop, not during the save";
    processEvents();
    ASSERT_EQ(saves.count(), 1);
    EXPECT_EQ(deliveredOn, guiThread);
    const auto changes = saves.at(0).at(0).value<ModelChanges>();
    // The changes name rows by entity and persistent id, which is how the main context finds the
    // objects to refresh.
    EXPECT_EQ(changes.entities.value("Review").updated, QSet<qint64>{review->persistentID()});
    EXPECT_EQ(review->weight(), 1);
    EXPECT_EQ(weights.count(), 1);
    // The worker stored 1 for the same field, so the object and its row differ until the local 9
    // is saved.
    EXPECT_EQ(review->smiles(), 9);
    EXPECT_TRUE(context->hasChanges());
}

// A live query must follow inserts, changes that bring a row in and changes that take one out,
// from the main context and from another one alike.
TEST_F(ModelContextTest, LiveQueryFollowsSavesOfEveryContext)
{
    auto* rated = context->insert(std::make_unique<Review>(QStringLiteral("rated")));
    rated->set(3);
    context->insert(std::make_unique<Review>(QStringLiteral("plain")));
    ASSERT_FALSE(context->save());
    processEvents();

    std::unique_ptr<LiveQuery> judged(
        LiveQuery::make<Review>(context, "isRated = 1 OR markedForDeletion = 1",
                                [](const Review& r) { return r.isRated() || r.markedForDeletion(); }));
    EXPECT_EQ(judged->results<Review>(), std::vector<Review*>{rated});
    QSignalSpy changed(judged.get(), &LiveQuery::changed);
    processEvents();
    // Drops whatever was announced while the query was set up, so the count below covers only the
    // saves that follow.
    changed.clear();

    // "new" has no Review yet, so marking it has to make one.
    Review::mark({QStringLiteral("plain"), QStringLiteral("new")}, true, context);
    rated->setIsRated(false);
    ASSERT_FALSE(context->save());
    auto background = container->makeContext();
    // No save follows here because Review::rate stores its result itself. Together with the save
    // above that makes two saves in one turn, yet one signal.
    Review::rate({QStringLiteral("far")}, 4.0, background.get());
    processEvents();
    EXPECT_EQ(changed.count(), 1) << "one change per turn";
    QStringList ids;
    for (Review* r : judged->results<Review>())
        ids << r->assetID();
    // In the order of the store: "plain" was there from the start, "new" came with the first save
    // and "far" with the second.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("plain"), QStringLiteral("new"), QStringLiteral("far")}));
    EXPECT_FALSE(judged->contains(rated));
}

// Each case puts a different wrong file in place and expects the open to fail with the kind
// `unusable`, which sets it apart from a store that is only locked.
TEST_F(ModelContextTest, OpenRefusesFilesThatAreNotOurStore)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> make;
    };
    const std::vector<Case> cases{
        {"not a database",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Two pages' worth of bytes without the header that a SQLite file begins with.
             file.write(QByteArray(8192, 'x'));
         }},
        {"newer schema", [](const QString& path) { test::RawSqlite(path).exec("PRAGMA user_version = 20000"); }},
        {"missing column",
         [](const QString& path) {
             // The table has the right name and an identifier but lacks the other columns, so
             // checking for the table alone would let it through.
             test::RawSqlite(path).exec("CREATE TABLE Review (id INTEGER PRIMARY KEY, assetID TEXT)");
         }},
    };
    for (const Case& c : cases) {
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        c.make(path);
        StoreError error;
        EXPECT_FALSE(ModelContainer::open(JudgementSchema::schema(), {path, false}, &error)) << c.name;
        EXPECT_EQ(error.kind, StoreError::Kind::unusable) << c.name << ": " << error.message.toStdString();
    }
}

// Rating through a background context and counting through the main one shows that both see one
// database. A second in-memory container must start empty, although it is opened with the same
// configuration.
TEST_F(ModelContextTest, InMemoryStoresAreSharedByTheirContextsOnly)
{
    auto memory = ModelContainer::open(JudgementSchema::schema(), {QString(), true});
    ASSERT_TRUE(memory);
    auto background = memory->makeContext();
    Review::rate({QStringLiteral("m")}, 2.0, background.get());
    EXPECT_EQ(*memory->mainContext()->count<Review>(), 1);
    auto other = ModelContainer::open(JudgementSchema::schema(), {QString(), true});
    EXPECT_EQ(*other->mainContext()->count<Review>(), 0);
}

// An exclusive lock keeps even readers out, so the open cannot look at the file at all. It must
// give up after its wait and report the store as unavailable, not as unusable.
TEST_F(ModelContextTest, OpenGivesUpOnAStoreAnotherProgramHoldsWhole)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program";
    Review::rate({QStringLiteral("kept")}, 3.0, context);
    // The container must let go of the store first, or its own connections could keep the other
    // program from taking the exclusive lock.
    container.reset();
    test::SqliteLockHolder holder;
    ASSERT_TRUE(holder.start(storePath(), test::SqliteLockHolder::exclusive())) << holder.error().toStdString();

    ModelContainer::Configuration configuration{storePath(), false};
    // Shortens the wait so that the expected failure comes quickly.
    configuration.openLockWaitMs = 200;
    StoreError error;
    EXPECT_FALSE(ModelContainer::open(JudgementSchema::schema(), configuration, &error));
    EXPECT_TRUE(error.isLocked()) << error.message.toStdString();
    EXPECT_EQ(error.kind, StoreError::Kind::unavailable) << "a locked store is not a damaged one";

    holder.stop();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->mainContext()->count<Review>().value_or(-1), 1);
}

// The lock belongs to another program, so the save fails with an error and leaves the change
// pending. Compare the next test, where the writer is the program's own and the save is owed
// instead.
TEST_F(ModelContextTest, ASaveOnTheMainContextGivesUpSoonOnALockHeldElsewhere)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program";
    test::SqliteLockHolder holder;
    ASSERT_TRUE(holder.start(storePath(), test::SqliteLockHolder::writing())) << holder.error().toStdString();

    context->insert(std::make_unique<Review>(QStringLiteral("pressed")))->set(4);
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<StoreError> error = context->save();
    // A judgement key on the GUI thread: a tenth of a second, not the
    // five seconds a background context may wait.
    EXPECT_LT(elapsed.elapsed(), 2000);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isLocked()) << error->message.toStdString();
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(context->fetchAll<Review>().objects.size(), 1u) << "reads go on beside a writer";

    holder.stop();
    // The same pending insert goes through as soon as the lock is gone.
    EXPECT_FALSE(context->save());
    EXPECT_EQ(open()->mainContext()->count<Review>().value_or(-1), 1);
}

// When the program's own background writer holds the lock, save() reports no error and the context
// owes the write, which lands by itself after that writer has committed. Both saves made in the
// meantime are covered by one landing.
TEST_F(ModelContextTest, ASaveMeetingTheProgramsOwnWriterIsOwedNotFailedAndLandsOnceItCommits)
{
    QSignalSpy landed(context, &ModelContext::owedSaved);
    QSignalSpy failed(context, &ModelContext::owedFailed);
    test::CommitHold hold;
    // Written on the writer's thread and read here only after join(), which is what makes the
    // unguarded access correct.
    std::optional<StoreError> merged;
    // The program's own background writer, held while it commits: it holds
    // the store's write lock for as long as the test says.
    test::HeldWriter writer(hold, [&] {
        std::unique_ptr<ModelContext> own = container->makeContext();
        own->insert(std::make_unique<Review>(QStringLiteral("merged")))->set(2);
        // Asks for the hold just before saving, so that the save stops during its commit with the
        // write lock taken.
        hold.holdThisThread();
        merged = own->save();
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_TRUE(container->backgroundWriting());

    // Past the main context's lock wait and back, without waiting for it.
    context->insert(std::make_unique<Review>(QStringLiteral("pressed")))->set(4);
    EXPECT_FALSE(context->save()) << "the program's own writer never fails a save";
    EXPECT_TRUE(context->isOwing());
    // The held row is not committed and so not visible here, which makes "pressed" the only Review
    // in the result.
    context->fetchAll<Review>().objects.front()->set(5); // a later change of the same photo
    EXPECT_FALSE(context->save());
    EXPECT_TRUE(context->isOwing());
    processEvents();
    EXPECT_TRUE(context->isOwing()) << "nothing lands while the writer holds the store";

    hold.release();
    writer.join();
    ASSERT_FALSE(merged) << merged->message.toStdString();
    // The owed save lands some time after the writer's end, not within join(), so it has to be
    // waited for.
    ASSERT_TRUE(test::waitUntil([&] { return !context->isOwing(); }));
    EXPECT_EQ(landed.size(), 1);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_FALSE(context->hasChanges());

    container.reset();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    const auto reviews = Review::mapByAssetID(reopened->mainContext()->fetchAll<Review>().objects);
    ASSERT_EQ(reviews.size(), 2);
    EXPECT_EQ(reviews.value(QStringLiteral("pressed"))->weight(), 5) << "the later change is the one kept";
    EXPECT_EQ(reviews.value(QStringLiteral("merged"))->weight(), 2);
}

// An owed save can still fail if another program gets in first. Its caller was already told that
// the save went well, so the failure arrives through owedFailed and the change is undone, unlike a
// direct failure, which leaves it pending.
TEST_F(ModelContextTest, AnOwedSaveThatMeetsAnotherProgramsLockFailsAndIsUndone)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program";
    // The row is stored with weight 1 beforehand, which gives the undo a value to return to.
    Review* kept = Review::upsert(QStringLiteral("kept"), context, {});
    kept->set(1);
    ASSERT_FALSE(context->save());
    QSignalSpy failed(context, &ModelContext::owedFailed);
    test::CommitHold hold;
    test::HeldWriter writer(hold, [&] {
        std::unique_ptr<ModelContext> own = container->makeContext();
        own->insert(std::make_unique<Review>(QStringLiteral("merged")))->set(2);
        hold.holdThisThread();
        std::ignore = own->save();
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    kept->set(4);
    EXPECT_FALSE(context->save());
    ASSERT_TRUE(context->isOwing());
    hold.release();
    writer.join();

    // Another program takes the store between the writer's end and the owed save.
    test::SqliteLockHolder holder;
    // The lock must be in place before the wait below lets the owed save run; otherwise that save
    // would land and nothing would fail.
    ASSERT_TRUE(holder.start(storePath(), test::SqliteLockHolder::writing())) << holder.error().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !context->isOwing(); }));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.front().front().value<StoreError>().isLocked());
    EXPECT_EQ(kept->weight(), 1) << "undone: the object shows what the store holds";
    EXPECT_FALSE(context->hasChanges());
    holder.stop();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    // upsert finds the stored row, so weight 1 shows that the 4 never reached the file. A newly
    // made Review would have 2.5.
    EXPECT_EQ(Review::upsert(QStringLiteral("kept"), reopened->mainContext(), {})->weight(), 1);
}

} // namespace
} // namespace corvellane
