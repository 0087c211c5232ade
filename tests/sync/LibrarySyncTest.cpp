#include "sync/LibrarySync.h"

#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"
#include "sync/SyncExport.h"
#include "sync/SyncFolder.h"
#include "sync/SyncReading.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using SyncEntry = SyncReading::Entry;
const QStringList own{QStringLiteral("pindlex-aaaa0000-ratings.pxsync"),
                      QStringLiteral("pindlex-aaaa0000-fingerprints.pxsync"),
                      QStringLiteral("pindlex-aaaa0000-features.pxsync")};

TEST(LibrarySyncPending, TheNewestFileOfAnotherInstallationModifiedSinceItWasRead)
{
    struct Case
    {
        const char* what;
        std::vector<SyncEntry> entries;
        SyncReading::FileDates lastReads;
        std::optional<SyncReading::Pending> expected;
    };
    const std::vector<Case> cases{
        {"empty folder", {}, {}, std::nullopt},
        {"own files never count",
         {{own[0], 50}, {own[1], 60}, {own[2], 70}, {QStringLiteral(".") + own[0] + QStringLiteral(".icloud"), 80}},
         {},
         std::nullopt},
        {"newest of others, whatever the prefix",
         {{QStringLiteral("pindlex-b-ratings.pxsync"), 10},
          {QStringLiteral("other.pxsync"), 30},
          {QStringLiteral("notes.txt"), 99},
          {QStringLiteral("x.PXSYNC"), 98},
          {QStringLiteral("x.pxsync.part"), 97}},
         {},
         SyncReading::Pending{QStringLiteral("other"), 30, {}}},
        {"equal dates: the first listed stays",
         {{QStringLiteral("a.pxsync"), 30}, {QStringLiteral("b.pxsync"), 30}},
         {},
         SyncReading::Pending{QStringLiteral("a"), 30, {}}},
        {"a placeholder stands for its file",
         {{QStringLiteral(".pindlex-1a2b3c4d-ratings.pxsync.icloud"), 40}},
         {},
         SyncReading::Pending{QStringLiteral("pindlex-1a2b3c4d-ratings"), 40, {}}},
        {"as old as its last read is not pending",
         {{QStringLiteral("a.pxsync"), 40}},
         {{QStringLiteral("a.pxsync"), 40}},
         std::nullopt},
        {"a millisecond newer is",
         {{QStringLiteral("a.pxsync"), 40.001}},
         {{QStringLiteral("a.pxsync"), 40.0}},
         SyncReading::Pending{QStringLiteral("a"), 40.001, {}}},
        {"each file against its own date: an older file never read is pending",
         {{QStringLiteral("new.pxsync"), 90}, {QStringLiteral("old.pxsync"), 20}},
         {{QStringLiteral("new.pxsync"), 90}},
         SyncReading::Pending{QStringLiteral("old"), 20, {}}},
        {"no date, no candidate", {{QStringLiteral("a.pxsync"), std::nullopt}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SyncReading::newestOther(c.entries, own, c.lastReads), c.expected);
    }
}

QCoro::Task<> waitFor(LibrarySync* sync, double patience, Cancellation cancellation, std::optional<bool>* result)
{
    auto waiting = sync->waitUntilIdle(patience, cancellation);
    *result = co_await waiting;
}

class LibrarySyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared.isValid());
        Asset asset;
        asset.localIdentifier = QStringLiteral("P0");
        photos.addAsset(asset);
        auto starting = library.start();
        clock.settle();
        ASSERT_EQ(library.assetCount(), 1);
    }

    test::TestClock clock;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryPhotoService photos;
    PhotoLibrary library{&photos};
    QTemporaryDir shared;
};

TEST_F(LibrarySyncTest, WithoutAFolderASyncAsksForOneAndAnUnreachableOneIsReported)
{
    LibrarySync sync(settings);
    auto first = sync.synchronise(nullptr, nullptr, &library, false);
    EXPECT_EQ(sync.summary(), LibrarySync::noFolderText);
    EXPECT_FALSE(sync.isWorking());

    QTemporaryDir gone;
    ASSERT_FALSE(SyncFolder::remember(gone.path(), settings));
    gone.remove();
    auto second = sync.synchronise(nullptr, nullptr, &library, false);
    EXPECT_EQ(sync.summary(), LibrarySync::unreachableText);
    EXPECT_TRUE(sync.folderUnavailable());
    EXPECT_TRUE(SyncFolder::isChosen(settings));
}

TEST_F(LibrarySyncTest, AnExchangeShowsItsStagesAndNotesTheReadTime)
{
    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    LibrarySync sync(settings);
    std::vector<QString> stages;
    QObject::connect(&sync, &LibrarySync::stageChanged, [&] { stages.push_back(sync.stageText()); });
    sync.exchangeStep = [](LibrarySync::Exchange exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
        exchange.report(LibrarySync::mergingStage);
        auto running = Clock::sleep(3);
        co_await running;
        co_return LibrarySync::ExchangeResult{};
    };
    auto syncing = sync.synchronise(nullptr, nullptr, &library, false);
    EXPECT_TRUE(sync.isWorking());
    // Refused while one runs.
    auto again = sync.synchronise(nullptr, nullptr, &library, false);
    clock.advance(3);
    EXPECT_FALSE(sync.isWorking());
    EXPECT_EQ(stages, (std::vector<QString>{LibrarySync::lookingStage, LibrarySync::mergingStage, QString()}));
    EXPECT_EQ(sync.summary(), LibrarySync::noOtherFilesText);
    ASSERT_TRUE(sync.lastRead());
    EXPECT_DOUBLE_EQ(*sync.lastRead(), Clock::now());
    EXPECT_EQ(LibrarySync(settings).lastRead(), sync.lastRead()); // survives a restart
}

TEST_F(LibrarySyncTest, AFailedExchangeKeepsTheFilesUnread)
{
    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    LibrarySync sync(settings);
    sync.exchangeStep = [](LibrarySync::Exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
        co_return LibrarySync::ExchangeResult{true, std::nullopt, QStringLiteral("Couldn't write the shared file.")};
    };
    auto syncing = sync.synchronise(nullptr, nullptr, &library, false);
    clock.settle();
    EXPECT_EQ(sync.summary(), QStringLiteral("Couldn't write the shared file."));
    EXPECT_FALSE(sync.lastRead());
}

TEST_F(LibrarySyncTest, WaitingUntilIdle)
{
    LibrarySync sync(settings);
    // Idle: at once, without sleeping.
    auto idle = sync.waitUntilIdle(0);
    EXPECT_TRUE(idle.isReady());

    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    sync.exchangeStep = [](LibrarySync::Exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
        auto running = Clock::sleep(10);
        co_await running;
        co_return LibrarySync::ExchangeResult{};
    };
    auto syncing = sync.synchronise(nullptr, nullptr, &library, false);
    std::optional<bool> noPatience, cancelled;
    auto first = waitFor(&sync, 0, Cancellation(), &noPatience);
    Cancellation cancellation;
    auto second = waitFor(&sync, 30, cancellation, &cancelled);
    clock.settle();
    EXPECT_EQ(noPatience, false);
    clock.advance(2);
    cancellation.cancel();
    clock.settle();
    EXPECT_EQ(cancelled, false);
}

TEST_F(LibrarySyncTest, AWriteThatFoundTheObjectBusyIsWrittenAtTheNextCheck)
{
    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    LibrarySync sync(settings);
    int ratingsWrites = 0;
    sync.exportRatingsStep = [&ratingsWrites](ModelContext*, QString) -> QCoro::Task<std::optional<QString>> {
        ++ratingsWrites;
        co_return std::nullopt;
    };
    sync.exportFingerprintsStep = [](ModelContext*, QString) -> QCoro::Task<std::optional<QString>> {
        auto running = Clock::sleep(10);
        co_await running;
        co_return std::nullopt;
    };
    auto fingerprints = sync.writeFingerprints(nullptr, &library);
    ASSERT_TRUE(sync.isWriting());
    auto ratings = sync.writeOwnDecisions(nullptr, &library, 5);
    clock.advance(6);
    EXPECT_TRUE(ratings.isReady());
    EXPECT_EQ(ratingsWrites, 0);
    EXPECT_TRUE(sync.owesRatings());
    EXPECT_FALSE(sync.writeProblem()) << "being busy is no problem to show";

    auto early = sync.autoSync(nullptr, nullptr, &library); // still writing: the check does nothing
    clock.advance(5);
    EXPECT_EQ(ratingsWrites, 0);
    QCoro::waitFor(sync.autoSync(nullptr, nullptr, &library));
    EXPECT_EQ(ratingsWrites, 1);
    EXPECT_FALSE(sync.owesRatings());
    QCoro::waitFor(sync.autoSync(nullptr, nullptr, &library));
    EXPECT_EQ(ratingsWrites, 1) << "written once";
}

// The read bound grows with the library: a fingerprints file of a million
// photos (about 1.7 GB) is read, a small library keeps the 1 GiB floor.
TEST(LibrarySyncLimits, TheFileBoundGrowsWithTheLibrary)
{
    EXPECT_EQ(SyncReading::readLimitsFor(0).fileBytes, qint64(1) << 30);
    EXPECT_EQ(SyncReading::readLimitsFor(50'000).fileBytes, qint64(1) << 30);
    EXPECT_GE(SyncReading::readLimitsFor(1'000'000).fileBytes, qint64(2) * 1'000'000 * 1700);
}

TEST(LibrarySyncDevice, TheDeviceNameIsTheHostNameOrThisComputer)
{
    EXPECT_EQ(SyncExport::deviceName(QStringLiteral(" studio ")), QStringLiteral("studio"));
    EXPECT_EQ(SyncExport::deviceName(QString()), QStringLiteral("this computer"));
    EXPECT_EQ(SyncExport::deviceName(QStringLiteral("  ")), QStringLiteral("this computer"));
}

} // namespace
} // namespace corvellane
