// A write into a folder library that its catalogue refuses (another program
// holds the catalogue's lock): the library keeps what it showed before, which
// is no change of another program's. The store keeps the judgement through the
// snapshots that follow, and the library gets it once it takes writes again,
// in the same run or at the next start.

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "photos/WriteJournal.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContext.h"
#include "platform/store/SqliteConnection.h"
#include "support/FolderProgram.h"
#include "support/QuietTime.h"
#include "support/SqliteLockHolder.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"
#include "sync/NativeMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <signal.h>

namespace corvellane::refusedwrites {
namespace {

// The program over a data folder and a photo folder, with the photo it judges.
struct Program : test::FolderProgram
{
    Program(const QString& data, const QString& photos, int catalogLockWaitMs = SqliteConnection::defaultLockWaitMs)
        : FolderProgram(data, photos)
    {
        service->setCatalogLockWait(catalogLockWaitMs);
        wire();
        QCoro::waitFor(library->start());
        id = idOf(QStringLiteral("judged.jpg"));
        EXPECT_FALSE(id.isEmpty());
    }

    ~Program() { closeWindow(); }

    const Review* review() const
    {
        auto found = context()->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    int storedStars() const
    {
        const Review* found = review();
        return found && found->isRated() ? int(found->stars()) : 0;
    }
    bool storedMark() const
    {
        const Review* found = review();
        return found && found->markedForDeletion();
    }
    bool albumMark() const { return library->deletionAlbumMembers().contains(id); }

    QString id; // the judged photo
};

enum class Judged { rating, mark, unmark };
enum class Shown { reload, photoAdded };
enum class Allowed { inThisRun, atTheNextStart };

struct RefusedCase
{
    const char* name;
    Judged judged;
    Shown shown;
    Allowed allowed;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedLibraryWrite : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedLibraryWrite, KeepsTheJudgementUntilTheLibraryTakesIt)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program to hold the catalogue";
    const RefusedCase c = GetParam();
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    // A photo added to another folder is scanned there alone: the library
    // shows the judged photo as its catalogue holds it.
    ASSERT_TRUE(QDir(photos.path()).mkpath(QStringLiteral("judged"))
                && QDir(photos.path()).mkpath(QStringLiteral("other")));
    const QString judgedPhoto = photos.filePath(QStringLiteral("judged/judged.jpg"));
    test::writeTestPhoto(judgedPhoto, 32, 24);
    test::writeTestPhoto(photos.filePath(QStringLiteral("other/first.jpg")), 32, 24);
    const QString sidecar = XmpSidecar::pathFor(judgedPhoto);
    test::TestClock clock;

    // What the judgement is to leave, and what the library held before it.
    const int stars = c.judged == Judged::rating ? 4 : 2;
    const bool marked = c.judged == Judged::mark;
    {
        Program program(data.path(), photos.path());
        ASSERT_EQ(program.library->assetCount(), 2);
        ASSERT_TRUE(program.judgements->rate(program.id, 2));
        if (c.judged == Judged::unmark) {
            ASSERT_TRUE(program.judgements->setMarked(program.id, true));
        }
        program.settle(clock);
        ASSERT_EQ(XmpSidecar::readRating(sidecar), 2);
        ASSERT_EQ(program.albumMark(), c.judged == Judged::unmark);

        test::SqliteLockHolder holder;
        ASSERT_TRUE(holder.start(data.filePath(QStringLiteral("photos.catalog")), test::SqliteLockHolder::writing()))
            << holder.error().toStdString();
        const bool kept = c.judged == Judged::rating ? program.judgements->rate(program.id, stars)
                                                     : program.judgements->setMarked(program.id, marked);
        ASSERT_TRUE(kept);
        // The catalogue refuses once its wait for the lock is over.
        QCoro::waitFor(program.library->writesSettled());
        holder.stop();
        EXPECT_EQ(program.albumMark(), c.judged == Judged::unmark) << "the album is as it was";

        // Snapshots show the photo as the library kept it.
        const quint64 before = program.library->snapshotGeneration();
        if (c.shown == Shown::reload) {
            program.library->reload();
            ASSERT_TRUE(test::waitUntil([&] { return program.library->snapshotGeneration() > before; }, 60000));
            clock.advance(0.5);
        } else {
            test::writeTestPhoto(photos.filePath(QStringLiteral("other/added.jpg")), 32, 24);
            test::passQuietTime(clock, *program.service);
            ASSERT_TRUE(test::waitUntil([&] { return program.library->assetCount() == 3; }, 60000));
            clock.advance(0.5);
        }
        ASSERT_GT(program.library->snapshotGeneration(), before);
        EXPECT_EQ(program.storedStars(), stars) << "the store keeps the judgement";
        EXPECT_EQ(program.storedMark(), marked);

        if (c.allowed == Allowed::inThisRun) {
            // Sent again a while later, now that the catalogue takes it.
            clock.advance(6);
            program.settle(clock);
            EXPECT_EQ(program.storedStars(), stars);
            EXPECT_EQ(program.storedMark(), marked);
            EXPECT_EQ(XmpSidecar::readRating(sidecar), stars);
            EXPECT_EQ(program.albumMark(), marked) << "the library takes the judgement";
            EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-ratings"))));
            EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-marks"))));
        }
    }

    // The next start reads the library afresh from its catalogue and sidecars.
    Program program(data.path(), photos.path());
    program.settle(clock);
    EXPECT_EQ(program.storedStars(), stars) << "the store keeps the judgement after a restart";
    EXPECT_EQ(program.storedMark(), marked);
    const Asset* shown = program.library->asset(program.id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rating, stars) << "the library holds the judgement";
    EXPECT_EQ(XmpSidecar::readRating(sidecar), stars);
    EXPECT_EQ(program.albumMark(), marked);
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-ratings"))));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-marks"))));
}

// The program ends while a write waits for another program's lock on the
// catalogue: the wait is given up as the ending begins, so the process is gone
// within its bounded wait, and the write, like one behind it, stays owed for
// the next start to send.
TEST(RefusedLibraryWriteAtTheEnd, IsGivenUpAtOnceAndSentAtTheNextStart)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program to hold the catalogue";
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    ASSERT_TRUE(QDir(photos.path()).mkpath(QStringLiteral("judged")));
    const QString judgedPhoto = photos.filePath(QStringLiteral("judged/judged.jpg"));
    test::writeTestPhoto(judgedPhoto, 32, 24);
    const QString sidecar = XmpSidecar::pathFor(judgedPhoto);
    test::TestClock clock;

    QString id;
    {
        // A lock wait far beyond the patience below: ending after it is no ending in time.
        auto program = std::make_unique<Program>(data.path(), photos.path(), 3'600'000);
        id = program->id;
        ASSERT_TRUE(program->judgements->rate(id, 2));
        program->settle(clock);
        ASSERT_EQ(XmpSidecar::readRating(sidecar), 2);

        test::SqliteLockHolder holder;
        ASSERT_TRUE(holder.start(data.filePath(QStringLiteral("photos.catalog")), test::SqliteLockHolder::writing()))
            << holder.error().toStdString();
        ASSERT_TRUE(program->judgements->rate(id, 4));
        ASSERT_TRUE(program->judgements->setMarked(id, true));
        // The sidecar is written before the catalogue: the write goes on to wait for the lock.
        ASSERT_TRUE(test::waitUntil([&] { return XmpSidecar::readRating(sidecar) == 4; }, 60000));

        // Should the ending wait for the lock, the holder is killed after a
        // while (its locks go with it), so the test ends and says so.
        const qint64 holderProcess = holder.processId();
        std::mutex mutex;
        std::condition_variable endedChanged;
        bool ended = false;
        bool holderKilled = false;
        std::thread patience([&] {
            std::unique_lock lock(mutex);
            if (!endedChanged.wait_for(lock, std::chrono::seconds(60), [&] { return ended; })) {
                ::kill(pid_t(holderProcess), SIGKILL);
                holderKilled = true;
            }
        });
        program.reset();
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        endedChanged.notify_all();
        patience.join();
        EXPECT_FALSE(holderKilled) << "the ending waited for the lock on the catalogue";
        holder.stop();
    }

    for (const char* journal : {"unfinished-ratings", "unfinished-marks"}) {
        WriteJournal unfinished(QString::fromLatin1(journal));
        unfinished.open(data.filePath(QString::fromLatin1(journal)));
        EXPECT_TRUE(unfinished.unfinished().contains(id)) << journal;
    }

    // The next start sends both.
    Program program(data.path(), photos.path());
    program.settle(clock);
    EXPECT_EQ(program.storedStars(), 4);
    EXPECT_TRUE(program.storedMark());
    const Asset* shown = program.library->asset(id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rating, 4) << "the library holds the judgement";
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
    EXPECT_TRUE(program.albumMark());
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-ratings"))));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-marks"))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLibraryWrite,
    ::testing::Values(
        RefusedCase{"RatingThenPhotoAddedThenThisRun", Judged::rating, Shown::photoAdded, Allowed::inThisRun},
        RefusedCase{"RatingThenPhotoAddedThenNextStart", Judged::rating, Shown::photoAdded, Allowed::atTheNextStart},
        RefusedCase{"MarkThenReloadThenThisRun", Judged::mark, Shown::reload, Allowed::inThisRun},
        RefusedCase{"MarkThenPhotoAddedThenNextStart", Judged::mark, Shown::photoAdded, Allowed::atTheNextStart},
        RefusedCase{"UnmarkThenPhotoAddedThenThisRun", Judged::unmark, Shown::photoAdded, Allowed::inThisRun},
        RefusedCase{"UnmarkThenReloadThenNextStart", Judged::unmark, Shown::reload, Allowed::atTheNextStart}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvellane::refusedwrites
