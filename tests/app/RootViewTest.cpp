/*
 * Drives a RootView on a clock that moves only when a test moves it, and checks when saves,
 * exchanges, threshold moves, activation and closing lead to work. The fixture swaps three steps
 * of LibrarySync for recorders that note the clock's time, so most tests compare times in vectors
 * instead of looking at files. What the window should find at its start, such as the shared folder
 * or a stored burst, is set up before startLoaded(); saves and user actions come after it. Library
 * writes run off this clock, so tests that depend on them also wait in real time with qWaitFor.
 */
#include "app/RootView.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Clock.h"
#include "platform/system/Settings.h"
#include "platform/vision/VisualFingerprint.h"
#include "support/StoreTestSupport.h"
#include "support/TestClock.h"
#include "sync/LibrarySync.h"
#include "sync/NativeMemory.h"
#include "sync/SyncFile.h"
#include "sync/SyncFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

Asset photo(const QString& id, double created)
{
    Asset asset;
    asset.localIdentifier = id;
    asset.path = QStringLiteral("/photos/%1.jpg").arg(id);
    asset.creationDate = created;
    return asset;
}

// One main window over a real store and a library in memory, on a clock the
// test drives. The wall clock starts long before any real file date, so a
// file written by the test is always newer than the last read.
class RootViewTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(shared.isValid());
        for (int i = 0; i < 3; ++i)
            photos.addAsset(photo(QStringLiteral("P%1").arg(i), 1'600'000'000.0 + i));
    }

    // The window goes first, while the container, photos and settings it was given still exist.
    // Settling then lets work it left queued run out before the fixture's members are destroyed.
    void TearDown() override
    {
        root.reset();
        clock.settle();
    }

    // Builds the window without starting it, so a test can still attach spies or look at the hook.
    // The steps are replaced before start(), so no real write or exchange runs. They capture the
    // fixture and must not run once it is gone.
    void makeRoot()
    {
        root = std::make_unique<RootView>(container.get(), &photos, settings);
        LibrarySync& sync = root->sync();
        sync.exportRatingsStep = [this](ModelContext*, QString) -> QCoro::Task<std::optional<QString>> {
            ratingsWrites.push_back(Clock::monotonic());
            co_return std::nullopt;
        };
        sync.exportFingerprintsStep = [this](ModelContext*, QString) -> QCoro::Task<std::optional<QString>> {
            fingerprintWrites.push_back(Clock::monotonic());
            co_return std::nullopt;
        };
        sync.exchangeStep = [this](LibrarySync::Exchange exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
            // Recorded before the sleep, so the vector counts exchanges that began, also those cut
            // off before their end.
            exchanges.push_back({Clock::monotonic(), exchange.onlyChanged});
            // The length is read when an exchange begins, so a test may change exchangeSeconds
            // after startLoaded() as long as it does so before that exchange.
            auto running = Clock::sleep(exchangeSeconds);
            co_await running;
            co_return LibrarySync::ExchangeResult{};
        };
    }

    // A failed ASSERT in a helper like this one ends the helper but not the test that called it;
    // the test goes on and is reported as failed.
    void startLoaded()
    {
        makeRoot();
        root->start();
        clock.settle();
        ASSERT_EQ(root->library().assetCount(), 3);
    }

    // The folder is kept in the settings the window is built with. A result that converts to true
    // means that remembering it failed.
    void chooseSharedFolder() { ASSERT_FALSE(SyncFolder::remember(shared.path(), settings)); }

    // A file of another installation, newer than any last read here.
    void dropOtherFile()
    {
        const QString path = QDir(shared.path()).filePath(QStringLiteral("pindlex-0badf00d-ratings.pxsync"));
        SyncFile::Payload payload;
        payload.deviceName = QStringLiteral("Studio");
        ASSERT_FALSE(SyncFile::write(payload, path));
        // A new modification time for each drop, however fast they come.
        QFile file(path);
        // setFileTime needs an open file. ReadWrite keeps the payload just written, where
        // WriteOnly alone would truncate it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The first drop is dated 1'600'000'001 and the second 1'600'000'002, so two drops within
        // the same real second still differ.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1'600'000'000 + ++drops),
                                     QFileDevice::FileModificationTime));
    }

    // Settling after the save lets the window react at the current clock time, so the 20 s wait
    // for the ratings write counts from this call.
    void saveJudgement(const QString& id, double stars)
    {
        Review::upsert(id, context, [stars](Review& review) { review.set(stars); });
        ASSERT_FALSE(context->save());
        clock.settle();
    }

    // Two stored fingerprints and one stored burst, so bursts are shown.
    void storeBurst()
    {
        // Both photos get the same vector, so nothing sets their fingerprints apart and they form
        // one group. Called before startLoaded(), so that the window finds them in the store when
        // it first loads.
        const std::vector<float> same
            = VisualFingerprint::stored(std::vector<float>(VisualFingerprint::valueCount, 0.0f));
        context->insert(std::make_unique<Fingerprint>(QStringLiteral("P0"), same));
        context->insert(std::make_unique<Fingerprint>(QStringLiteral("P1"), same));
        ASSERT_FALSE(context->save());
    }

    // One call of the replaced exchange step, with the monotonic time at which it began. That time
    // starts at 0 for each test, which is why tests can compare it with plain numbers such as 120.
    struct ExchangeStart
    {
        double at;
        bool onlyChanged;
    };

    test::TestClock clock{1'000'000'000.0};
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryPhotoService photos;
    QTemporaryDir shared;
    // Declared after the clock, settings and photos it uses, so it is destroyed before them even
    // if a test ends early.
    std::unique_ptr<RootView> root;
    std::vector<double> ratingsWrites;
    std::vector<double> fingerprintWrites;
    std::vector<ExchangeStart> exchanges;
    // Seconds on the test clock that a replaced exchange stays running.
    double exchangeSeconds = 10;
    int drops = 0;
};

TEST_F(RootViewTest, StartSetsTheHookBeforeTheLibraryStartsAndAdoptsTheListWhenItArrives)
{
    makeRoot();
    // The spy is attached between construction and start(), so it also sees the change made by the
    // empty list. At least two are expected: the empty list, then the three photos.
    QSignalSpy bases(&root->filters(), &Filters::baseChanged);
    root->start();
    // The hook is in place before the first load, which delivers the first full snapshot.
    EXPECT_TRUE(bool(root->library().onNativeSnapshot));
    // The window opens on the list of that moment: empty.
    EXPECT_TRUE(root->filters().all()->empty());
    clock.settle();
    ASSERT_EQ(root->library().assetCount(), 3);
    EXPECT_EQ(root->filters().all()->size(), 3u);
    EXPECT_GE(bases.count(), 2);
}

TEST_F(RootViewTest, WithoutAccessTheChainStillRunsAndTheListArrivesOnceAccessIsGiven)
{
    // Set before the window exists, so its first start already meets a library it may not read.
    photos.status = PhotoAuthorization::notDetermined;
    makeRoot();
    QSignalSpy loads(&root->features(), &FeatureIndex::revisionChanged);
    root->start();
    clock.settle();
    EXPECT_EQ(root->library().assetCount(), 0);
    EXPECT_EQ(loads.count(), 1); // the index refresh ran once
    EXPECT_TRUE(root->filters().all()->empty());

    auto asking = root->library().requestAccess();
    clock.settle();
    EXPECT_EQ(root->filters().all()->size(), 3u);
}

TEST_F(RootViewTest, SeveralSavesGiveOneWriteTwentySecondsAfterTheLast)
{
    chooseSharedFolder();
    startLoaded();
    saveJudgement(QStringLiteral("P0"), 3); // t = 0
    clock.advance(5);
    saveJudgement(QStringLiteral("P1"), 4); // t = 5
    clock.advance(7);
    saveJudgement(QStringLiteral("P2"), 5); // t = 12
    // Reaches t = 31.9, just short of 12 + 20 = 32. The waits begun at t = 0 and t = 5 would have
    // ended at 20 and 25, so an empty list here shows that each later save cancelled the one
    // before.
    clock.advance(19.9);
    EXPECT_TRUE(ratingsWrites.empty());
    clock.advance(0.2);
    ASSERT_EQ(ratingsWrites.size(), 1u);
    EXPECT_DOUBLE_EQ(ratingsWrites.front(), 32.0);
    clock.advance(120);
    EXPECT_EQ(ratingsWrites.size(), 1u);
}

struct PatienceCase
{
    // How long the exchange runs, in seconds, counted from the moment of the save.
    double exchange;
    // Ratings writes expected after 100 s: 1 if the exchange ends before the write's patience does
    // at 50 s, otherwise 0.
    int writes;
};

class RootViewPatienceTest : public RootViewTest, public ::testing::WithParamInterface<PatienceCase>
{
};

// The write is due at 20 s and polls every 0.4 s until 50 s.
INSTANTIATE_TEST_SUITE_P(Exchanges, RootViewPatienceTest,
                         ::testing::Values(PatienceCase{25, 1}, PatienceCase{49, 1}, PatienceCase{60, 0}));

TEST_P(RootViewPatienceTest, AWriteWaitsForARunningExchangeWithinItsPatience)
{
    const PatienceCase c = GetParam();
    chooseSharedFolder();
    startLoaded();
    exchangeSeconds = c.exchange;
    const double t0 = Clock::monotonic();
    // Begun before the save and at the same clock time, so the exchange is already running when
    // the write falls due.
    auto syncing = root->sync().synchronise(context, &root->similarity(), &root->library(), false);
    saveJudgement(QStringLiteral("P0"), 3);
    clock.advance(100);
    ASSERT_EQ(int(ratingsWrites.size()), c.writes);
    if (c.writes) {
        EXPECT_GE(ratingsWrites.front() - t0, c.exchange);
        // The write notices the end at its next poll. For an exchange of 25 s the polls at 20,
        // 20.4 and so on first pass the end at 25.2, within 25 to 25.4. The 1e-9 allows for
        // rounding in the added steps.
        EXPECT_LE(ratingsWrites.front() - t0, c.exchange + LibrarySync::pollSeconds + 1e-9);
    }
    // Nothing retries a dropped write; the next save schedules a new one.
    saveJudgement(QStringLiteral("P1"), 2);
    clock.advance(21);
    EXPECT_EQ(int(ratingsWrites.size()), c.writes + 1);
}

TEST_F(RootViewTest, ASaveDuringTheWaitForAnExchangeReplacesTheWaitingWrite)
{
    chooseSharedFolder();
    startLoaded();
    exchangeSeconds = 40;
    auto syncing = root->sync().synchronise(context, &root->similarity(), &root->library(), false);
    saveJudgement(QStringLiteral("P0"), 3); // due at 20, waiting for the exchange
    clock.advance(25);
    saveJudgement(QStringLiteral("P1"), 3); // cancels that wait; due at 45
    // Reaches t = 44.9. The exchange ended at 40, so the first write would have landed shortly
    // after that had its wait not been cancelled; the second is due at 25 + 20 = 45.
    clock.advance(19.9);
    EXPECT_TRUE(ratingsWrites.empty());
    clock.advance(0.2);
    ASSERT_EQ(ratingsWrites.size(), 1u);
    EXPECT_DOUBLE_EQ(ratingsWrites.front(), 45.0);
}

TEST_F(RootViewTest, PeriodicChecksComeEveryHundredTwentySecondsAfterThePreviousEnded)
{
    chooseSharedFolder();
    dropOtherFile();
    startLoaded();
    clock.advance(119.9);
    EXPECT_TRUE(exchanges.empty());
    clock.advance(0.1);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_DOUBLE_EQ(exchanges[0].at, 120.0);
    EXPECT_TRUE(exchanges[0].onlyChanged);
    dropOtherFile();
    // 120 + 10 + 120 = 250: the pause counts from the end of a check, not from its start. A fixed
    // beat would have given the second check at 240.
    clock.advance(130); // the check took 10 s: the next comes at 250
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_DOUBLE_EQ(exchanges[1].at, 250.0);
}

TEST_F(RootViewTest, ActivationChecksDoNothingWhileAnExchangeRuns)
{
    chooseSharedFolder();
    dropOtherFile();
    startLoaded();
    // The first activation starts an exchange of 10 s; those at 1 s and 2 s fall inside it and
    // start nothing, nor are they kept for later.
    for (int i = 0; i < 3; ++i) {
        root->sceneBecameActive();
        clock.advance(1);
    }
    EXPECT_EQ(exchanges.size(), 1u);
    // Reaches t = 13, past the end of the exchange but well before the periodic check at 120, so a
    // second exchange can come only from the activation below.
    clock.advance(10);
    dropOtherFile();
    root->sceneBecameActive();
    clock.settle();
    EXPECT_EQ(exchanges.size(), 2u);
}

TEST_F(RootViewTest, NoCheckRunsWithoutPhotosOrWithoutASharedFolder)
{
    dropOtherFile();
    startLoaded();
    root->sceneBecameActive();
    // Long enough to pass two periodic checks. The file lies in the folder all the while, but the
    // settings never name that folder.
    clock.advance(250);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_FALSE(root->sync().pending());
}

TEST_F(RootViewTest, ClosingTheWindowEndsThePeriodicLoopAndThePendingWrite)
{
    chooseSharedFolder();
    dropOtherFile();
    startLoaded();
    saveJudgement(QStringLiteral("P0"), 3);
    clock.advance(60);
    ratingsWrites.clear(); // the write from t = 20
    saveJudgement(QStringLiteral("P1"), 3);
    root.reset();
    // The library's observer went with the window.
    photos.userInserts(photo(QStringLiteral("P7"), 1'600'000'200.0));
    photos.userSetsRating(QStringLiteral("P0"), 4);
    // Runs to t = 460, past the write that was due at 80 and the periodic check that was due at
    // 120.
    clock.advance(400);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_TRUE(ratingsWrites.empty());
}

TEST_F(RootViewTest, FinishingRunsTheWaitingWriteAtOnceAndLetsQueuedLibraryWritesLand)
{
    chooseSharedFolder();
    startLoaded();
    saveJudgement(QStringLiteral("P0"), 3); // t = 0
    clock.advance(5);
    // Keeps the library's write in its queue until releaseWrite(), so finish() has something left
    // to wait for once the ratings write is done.
    photos.holdWrites = true;
    root->library().setRating(3, QStringLiteral("P0"));
    QCoro::Task<> finishing = root->finish(2);
    clock.settle();
    ASSERT_EQ(ratingsWrites.size(), 1u) << "the write does not wait out its 20 s";
    EXPECT_DOUBLE_EQ(ratingsWrites.front(), 5.0);
    EXPECT_FALSE(finishing.isReady()) << "the library's write is still queued";
    photos.releaseWrite();
    // The released write lands off the test clock, so real time has to pass. The small advance
    // after it gives finish() the chance to notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !root->library().hasPendingWrites(); }, 2000));
    clock.advance(0.1);
    EXPECT_TRUE(finishing.isReady());
    EXPECT_EQ(photos.find(QStringLiteral("P0"))->rating, 3);
    // Passes t = 20, when the write would have come had finish() not brought it forward.
    clock.advance(30);
    EXPECT_EQ(ratingsWrites.size(), 1u) << "the write cut short runs once";
}

// The window's hook carries the library's own changes into the store, and
// the end writes the remembered state instead of losing it to its wait.
TEST_F(RootViewTest, LibraryRatingsReachTheStoreAndTheirStateIsWrittenAtTheEnd)
{
    // Copied before the removal, so the same photo can be put back with its stars before the
    // window first loads the library.
    Asset rated = *photos.find(QStringLiteral("P0"));
    rated.rating = 2; // another program's stars, there before the start
    photos.removeAsset(rated.localIdentifier);
    photos.addAsset(rated);
    startLoaded();
    const QString state = folder.filePath(NativeMemory::fileName);
    EXPECT_EQ(root->nativeMemory().path(), state);
    // Gives -1 when the store has no Review for the photo, which keeps that apart from a Review
    // with 0 stars.
    auto stars = [this](const QString& id) {
        auto found = context->fetchWhere<Review>(Review::AssetID, id).objects;
        return found.empty() ? qint64(-1) : found.front()->stars();
    };
    EXPECT_EQ(stars(QStringLiteral("P0")), 2);
    photos.userSetsRating(QStringLiteral("P1"), 5);
    clock.advance(0.3); // the library's quiet spell before it reports a change
    ASSERT_TRUE(QTest::qWaitFor([&] { return stars(QStringLiteral("P1")) == 5; }, 3000));
    // Any write under way is let finish first, so a missing file means that none was begun and not
    // that one was slow.
    NativeMemory::waitForWrites();
    EXPECT_FALSE(QFile::exists(state)) << "two seconds have not passed on the clock";

    QCoro::Task<> finishing = root->finish(1);
    // Within its bound, whatever work off the clock it waits for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The clock moves a little at each turn while qWaitFor runs the event loop, so timed
            // waits and work off the clock both progress.
            clock.advance(0.05);
            return finishing.isReady();
        },
        5000));
    NativeMemory::waitForWrites();
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto written = NativeMemory::decode(file.readAll());
    ASSERT_TRUE(written);
    // P2 has no stars and is absent from the remembered ratings, not held there as 0.
    EXPECT_EQ(written->ratings, (QHash<QString, int>{{QStringLiteral("P0"), 2}, {QStringLiteral("P1"), 5}}));
}

// Two things hold finish() up at once: the ratings write waits for a 60 s exchange, and the
// library's own write is held in its queue. Neither may keep it beyond the bound of 3 s by more
// than a poll.
TEST_F(RootViewTest, FinishingGivesUpAfterItsBound)
{
    chooseSharedFolder();
    startLoaded();
    exchangeSeconds = 60;
    auto syncing = root->sync().synchronise(context, &root->similarity(), &root->library(), false);
    saveJudgement(QStringLiteral("P0"), 3);
    photos.holdWrites = true;
    root->library().setRating(3, QStringLiteral("P0"));
    QCoro::Task<> finishing = root->finish(3);
    clock.advance(2.9);
    EXPECT_FALSE(finishing.isReady());
    // Within one poll of the exchange past the bound.
    clock.advance(LibrarySync::pollSeconds + 0.1);
    EXPECT_TRUE(finishing.isReady());
    EXPECT_TRUE(ratingsWrites.empty()) << "the exchange outlasted the bound: the write is dropped";
    // Lets the held write end while the window and the library still exist.
    photos.releaseWrite();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !root->library().hasPendingWrites(); }, 2000));
}

// The write of this installation's decisions can wait on the library (its
// photos' identifiers queue behind a long batch of sidecar writes): the end
// gives it up at its bound like the rest, and the process goes.
TEST_F(RootViewTest, FinishingGivesUpAWriteOfDecisionsThatOutlastsItsBound)
{
    chooseSharedFolder();
    startLoaded();
    // Captures nothing: the step outlives the window that holds it.
    root->sync().exportRatingsStep = [](ModelContext*, QString) -> QCoro::Task<std::optional<QString>> {
        auto waiting = Clock::sleep(60);
        co_await waiting;
        co_return std::nullopt;
    };
    saveJudgement(QStringLiteral("P0"), 3);
    auto log = std::make_shared<CapturingLogSink>();
    // The sink is shared by the whole process, so the previous one is kept and put back once
    // finish() has logged.
    const std::shared_ptr<LogSink> previous = Log::setSink(log);
    QCoro::Task<> finishing = root->finish(3);
    clock.advance(2.9);
    EXPECT_FALSE(finishing.isReady());
    clock.advance(RootView::finishPoll + 0.1);
    EXPECT_TRUE(finishing.isReady());
    Log::setSink(previous);
    EXPECT_TRUE(
        log->lines(QStringLiteral("app")).join(QLatin1Char('\n')).contains(QStringLiteral("outlasted the wait")));
    // The write left behind ends with the window gone, touching none of it.
    root.reset();
    // Lets the 60 s sleep run out, so the abandoned step resumes and ends after its window is
    // destroyed.
    clock.advance(60);
}

TEST_F(RootViewTest, TheEndOfAnExchangeReloadsTheIndexAndTheFolderState)
{
    chooseSharedFolder();
    startLoaded();
    // Attached after the start, so the index load made by the start itself is not counted.
    QSignalSpy loads(&root->features(), &FeatureIndex::revisionChanged);
    Review::upsert(QStringLiteral("P0"), context,
                   [](Review& review) { review.setSearchTerms(QStringLiteral("Harbour")); });
    ASSERT_FALSE(context->save());
    auto syncing = root->sync().synchronise(context, &root->similarity(), &root->library(), false);
    clock.advance(5);
    EXPECT_EQ(loads.count(), 0); // nothing reloads while the exchange runs
    // Dropped halfway through the 10 s exchange. The folder shows as pending afterwards only
    // because its state is read again at the end.
    dropOtherFile();
    clock.advance(5);
    EXPECT_FALSE(root->sync().isWorking());
    EXPECT_EQ(loads.count(), 1);
    EXPECT_FALSE(root->filters().terms().isEmpty());
    EXPECT_TRUE(root->sync().pending()); // the folder state was looked at afresh
}

TEST_F(RootViewTest, EveryRebuildReachesTheFiltersAndTheBurstsAlsoWhenTheCountStays)
{
    storeBurst();
    startLoaded();
    EXPECT_EQ(root->similarity().groups().size(), 1);
    QSignalSpy loads(&root->similarity(), &Similarity::loadFinished);

    // One photo leaves and another comes, so the count stays at 3 and a comparison of counts alone
    // would miss the change.
    photos.removeAsset(QStringLiteral("P2"));
    photos.addAsset(photo(QStringLiteral("P9"), 1'600'000'100.0));
    root->reloadLibrary();
    clock.settle();
    ASSERT_EQ(root->library().assetCount(), 3);
    QStringList ids;
    for (const Asset& asset : *root->filters().all())
        ids << asset.localIdentifier;
    EXPECT_TRUE(ids.contains(QStringLiteral("P9")));
    EXPECT_FALSE(ids.contains(QStringLiteral("P2")));
    EXPECT_EQ(loads.count(), 1); // one reload
}

class RootViewThresholdTest : public RootViewTest, public ::testing::WithParamInterface<bool>
{
};

INSTANTIATE_TEST_SUITE_P(BurstsShown, RootViewThresholdTest, ::testing::Bool());

// Five moves 0.2 s apart, each of which restarts the quiet wait. A wait counted from the first
// move would have ended within the loop.
TEST_P(RootViewThresholdTest, ThresholdMovesLeadToOneRegroupingAfterQuiet)
{
    const bool bursts = GetParam();
    if (bursts)
        storeBurst();
    startLoaded();
    QSignalSpy groupings(&root->similarity(), &Similarity::isGroupingChanged);
    for (int i = 1; i <= 5; ++i) {
        root->similarity().setThreshold(0.42f + 0.01f * float(i));
        clock.advance(0.2);
    }
    EXPECT_EQ(groupings.count(), 0);
    // Now 0.39 s after the last move; the next advance brings it to 0.41 s, and the regrouping
    // comes between the two.
    clock.advance(0.19);
    EXPECT_EQ(groupings.count(), 0);
    clock.advance(0.02);
    // isGroupingChanged fires when grouping begins and again when it ends, so one regrouping
    // counts as 2. Without bursts shown, the threshold moves start none.
    EXPECT_EQ(groupings.count(), bursts ? 2 : 0);
    clock.advance(5);
    EXPECT_EQ(groupings.count(), bursts ? 2 : 0);
}

TEST_F(RootViewTest, OnlyTheEndOfFingerprintingWritesTheFingerprintsFile)
{
    chooseSharedFolder();
    startLoaded();
    root->similarity().setWorking(true);
    clock.settle();
    EXPECT_TRUE(fingerprintWrites.empty());
    root->similarity().setWorking(false);
    // No time passes on the clock here: unlike the ratings, fingerprints are written without a 20
    // s wait.
    clock.settle();
    EXPECT_EQ(fingerprintWrites.size(), 1u);
}

TEST_F(RootViewTest, ModesHaveTheirRawValuesAndLabels)
{
    EXPECT_EQ(RootView::rawValue(RootView::Mode::cull), QStringLiteral("cull"));
    // The label shown can differ from the raw value: the mode cull reads "rate".
    EXPECT_EQ(RootView::label(RootView::Mode::cull), QStringLiteral("rate"));
    EXPECT_EQ(RootView::label(RootView::Mode::pair), QStringLiteral("pair up"));
    EXPECT_EQ(RootView::modeFromRaw(QStringLiteral("pair")), RootView::Mode::pair);
    // Text that matches no raw value gives an empty result, not a default mode.
    EXPECT_FALSE(RootView::modeFromRaw(QStringLiteral("Grid")));
}

} // namespace
} // namespace corvellane
