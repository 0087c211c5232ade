/*
 * Checks the texts, marks and fades of the status strip against a LibrarySync and a Similarity
 * that the tests drive by hand, with time taken from a test clock. Work is simulated through the
 * setters of Similarity or through an exchange step swapped for a short sleep, and the strip's
 * accessors are then read back. make() has to run before startExchange(), which uses the sync it
 * creates; advancing the clock then ends that exchange.
 */
#include "support/TestClock.h"

#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFolder.h"
#include "ui/window/StatusStrip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVariantAnimation>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace corvellane {
namespace {

// Member order matters: the clock is built first and destroyed last, and the strip is declared
// after the sync and the similarity whose pointers it holds, so it is gone before either of them.
class StatusStripTest : public ::testing::Test
{
protected:
    // Called from the test bodies rather than from SetUp, so a test can prepare other objects
    // first, as the last one does with its photo library.
    void make()
    {
        sync = std::make_unique<LibrarySync>(settings);
        strip = std::make_unique<StatusStrip>(&similarity, sync.get(), [this] { ++reads; });
        strip->show();
    }

    // An exchange that reports `stage` (if any) and runs until the clock passes 10 s.
    void startExchange(std::optional<QString> stage)
    {
        // A value here would mean failure, hence ASSERT_FALSE. A failed ASSERT leaves only this
        // helper; the calling test goes on.
        ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
        sync->exchangeStep = [stage](LibrarySync::Exchange exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
            if (stage)
                exchange.report(*stage);
            // The sleep runs on the test clock, so the exchange stays open until a test advances
            // far enough; clock.advance(11) ends it without real waiting.
            auto nap = Clock::sleep(10);
            co_await nap;
            co_return LibrarySync::ExchangeResult{true, QStringLiteral("done"), std::nullopt};
        };
        // Null pointers will do, as the step set above uses none of these objects. The returned
        // task is dropped and the exchange runs on by itself.
        sync->synchronise(nullptr, nullptr, nullptr, false);
        test::TestClock::settle();
        ASSERT_TRUE(sync->isWorking());
    }

    test::TestClock clock;
    // A fresh name for each fixture keeps a folder remembered by one test out of the next.
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    QTemporaryDir shared;
    Similarity similarity;
    std::unique_ptr<LibrarySync> sync;
    std::unique_ptr<StatusStrip> strip;
    int reads = 0;
};

TEST(StatusStripRelative, RunningDurationsInWords)
{
    // Fractions are cut, not rounded: 59.9 stays at 59 seconds. A second unit appears for 1 day
    // and 2 hours, yet 30 days and 1 hour reads just "30 days". Negative and NaN input both read
    // as zero.
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0 seconds"},
        {1, "1 second"},
        {59.9, "59 seconds"},
        {60, "1 minute"},
        {600, "10 minutes"},
        {3600, "1 hour"},
        {3600 + 300, "1 hour, 5 minutes"},
        {2 * 86400, "2 days"},
        {86400 + 7200, "1 day, 2 hours"},
        {30 * 86400 + 3600, "30 days"},
        {-5, "0 seconds"},
        {std::nan(""), "0 seconds"},
    };
    for (const auto& [seconds, words] : cases)
        EXPECT_EQ(StatusStrip::relative(seconds), QString::fromUtf8(words)) << seconds;
}

TEST_F(StatusStripTest, TheLeftPartSaysWhatLongWorkRuns)
{
    make();
    EXPECT_EQ(strip->progressText(), QString());
    EXPECT_FALSE(strip->showsBar() || strip->showsSpinner() || strip->showsCheck());

    // Fingerprints with nothing to do yet: 0 / 0 and an empty bar.
    similarity.setWorking(true);
    EXPECT_EQ(strip->progressText().toStdString(), std::string("computing visual fingerprints 0 / 0"));
    EXPECT_TRUE(strip->showsBar());
    // With a total of 0 the fraction must still be a plain 0, not the NaN that 0 / 0 would give.
    EXPECT_DOUBLE_EQ(strip->fraction(), 0);
    similarity.setTotal(5400);
    similarity.setProgress(1350);
    EXPECT_EQ(strip->progressText().toStdString(), std::string("computing visual fingerprints 1350 / 5400"));
    // 1350 / 5400 = 0.25.
    EXPECT_DOUBLE_EQ(strip->fraction(), 0.25);

    // An exchange under way: the fingerprints keep the left part.
    startExchange(QStringLiteral("merging ratings and fingerprints\u2026"));
    EXPECT_EQ(strip->progressText().toStdString(), std::string("computing visual fingerprints 1350 / 5400"));
    similarity.setWorking(false);
    // The stage reported earlier was held back, not lost: it shows as soon as the fingerprints
    // give up the left part.
    EXPECT_EQ(strip->progressText().toStdString(), std::string("merging ratings and fingerprints\u2026"));
    EXPECT_TRUE(strip->showsSpinner());
    EXPECT_FALSE(strip->showsBar());
    clock.advance(11);
    EXPECT_FALSE(sync->isWorking());

    similarity.setNote(QStringLiteral("120 fingerprints computed"));
    EXPECT_EQ(strip->progressText().toStdString(), std::string("120 fingerprints computed"));
    EXPECT_TRUE(strip->showsCheck());
    // One second past the note's lifetime, so the check does not sit on the boundary itself.
    clock.advance(Similarity::noteSeconds + 1);
    EXPECT_EQ(strip->progressText(), QString());
}

TEST_F(StatusStripTest, WorkStartingOrEndingFadesTheLeftPartNotesDoNot)
{
    make();
    QVariantAnimation* fade = strip->transition();
    EXPECT_EQ(fade->duration(), 200);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    // Jumping to the end of the duration makes Qt stop the animation at once, so the test need not
    // wait 200 ms.
    const auto finish = [fade] { fade->setCurrentTime(fade->duration()); };

    // Fingerprinting starts: its row fades in from nothing.
    similarity.setWorking(true);
    ASSERT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->endValue().toDouble(), 1.0);
    EXPECT_EQ(strip->progressOpacity(), 0.0);
    EXPECT_EQ(strip->progressText().toStdString(), std::string("computing visual fingerprints 0 / 0"));
    similarity.setTotal(10); // figures arriving meanwhile show without a new fade
    EXPECT_EQ(strip->progressText().toStdString(), std::string("computing visual fingerprints 0 / 10"));
    finish();
    EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(strip->progressOpacity(), 1.0);

    // It ends with nothing to say: the row fades out and only then goes.
    similarity.setWorking(false);
    ASSERT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->endValue().toDouble(), 0.0);
    // The last figures stay in place while the row fades, so the text must not be cleared when the
    // work ends.
    EXPECT_EQ(strip->progressText().toStdString(), std::string("computing visual fingerprints 0 / 10"));
    finish();
    EXPECT_EQ(strip->progressText(), QString());
    // Opacity returns to 1 once the row is empty; otherwise the note below, which has no fade,
    // would be invisible.
    EXPECT_EQ(strip->progressOpacity(), 1.0);

    // A note comes and goes at once; an exchange fades in.
    similarity.setNote(QStringLiteral("10 fingerprints computed"));
    EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(strip->progressOpacity(), 1.0);
    EXPECT_TRUE(strip->showsCheck());
    startExchange(std::nullopt); // lets events run: the fade may have moved on
    // Start and end values hold whether the fade is still running or already done, so they are
    // checked instead of its state.
    EXPECT_EQ(fade->startValue().toDouble(), 0.0);
    EXPECT_EQ(fade->endValue().toDouble(), 1.0);
    EXPECT_TRUE(strip->showsSpinner());
}

TEST_F(StatusStripTest, TheRightPartSaysHowThisDeviceStandsWithTheSharedFolder)
{
    make();
    EXPECT_EQ(strip->exchangeText().toStdString(), std::string("shared file \u00b7 never read"));
    // isHidden() reads the button's own flag and does not depend on whether its parents are on
    // screen.
    EXPECT_TRUE(strip->readButton()->isHidden());

    // Another device's file, modified ten minutes ago.
    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    const QString path = QDir(shared.path()).filePath(QStringLiteral("pindlex-0ther000-ratings.pxsync"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush(); // a write left for close would stamp the file anew
        // The age is set against Clock::now(), the same clock the test advances: 600 s gives 10
        // minutes, and 120 s more gives 720 s, or 12 minutes.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(Clock::now()) - 600),
                                     QFileDevice::FileModificationTime));
    }
    QCoro::waitFor(sync->refreshFolderState());
    EXPECT_EQ(strip->exchangeText().toStdString(),
              std::string("newer in the folder: pindlex-0ther000-ratings, 10 minutes"));
    ASSERT_FALSE(strip->readButton()->isHidden());
    clock.advance(120);
    strip->refresh();
    EXPECT_EQ(strip->exchangeText().toStdString(),
              std::string("newer in the folder: pindlex-0ther000-ratings, 12 minutes"));
    // The click only raises the counter through the callback given in make(); no exchange starts
    // from it, so the test starts one itself below.
    QTest::mouseClick(strip->readButton(), Qt::LeftButton);
    EXPECT_EQ(reads, 1);

    // Read: the time since then.
    startExchange(std::nullopt);
    // The exchange ends 10 s in, which leaves 1 of the 11 seconds as the age of the read. After
    // 3900 s more the age is 3901 s, shown as 1 hour, 5 minutes.
    clock.advance(11);
    strip->refresh();
    EXPECT_EQ(strip->exchangeText().toStdString(), std::string("shared file \u00b7 read 1 second ago"));
    clock.advance(3600 + 300);
    strip->refresh();
    EXPECT_EQ(strip->exchangeText().toStdString(), std::string("shared file \u00b7 read 1 hour, 5 minutes ago"));
    EXPECT_TRUE(strip->readButton()->isHidden());
}

TEST_F(StatusStripTest, AnOwnFileThatCouldNotBeWrittenShowsUntilAWriteSucceeds)
{
    MemoryPhotoService photos;
    Asset asset;
    asset.localIdentifier = QStringLiteral("P0");
    photos.addAsset(asset);
    PhotoLibrary library(&photos);
    auto starting = library.start();
    clock.settle();
    make();
    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    std::optional<QString> failure = QStringLiteral("Couldn't write the shared file.");
    // The lambda holds a reference, so each write returns what `failure` contains at that moment;
    // resetting it makes the next write succeed.
    sync->exportRatingsStep
        = [&failure](ModelContext*, QString) -> QCoro::Task<std::optional<QString>> { co_return failure; };

    QCoro::waitFor(sync->writeOwnDecisions(nullptr, &library, 30));
    EXPECT_EQ(strip->exchangeText().toStdString(),
              std::string("my file not written: Couldn't write the shared file. \u00b7 shared file \u00b7 never read"));
    failure.reset();
    QCoro::waitFor(sync->autoSync(nullptr, nullptr, &library));
    // The failure prefix is gone, but a successful write of the own file does not count as a read.
    EXPECT_EQ(strip->exchangeText().toStdString(), std::string("shared file \u00b7 never read"));
}

} // namespace
} // namespace corvellane
