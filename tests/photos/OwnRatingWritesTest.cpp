// This program's own rating writes into a folder library, seen back by the
// library while newer judgements of the same photos are still on their way:
// none of them may come back into the store as another program's change, while
// the writes go on, once they are done, after a quit and after a kill.

#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContext.h"
#include "support/FolderProgram.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace corvellane {
namespace {

const char* const dataVariable = "CORVELLANE_TEST_OWN_WRITES_DATA";
const char* const photosVariable = "CORVELLANE_TEST_OWN_WRITES_PHOTOS";

// Photos in each of the two groups judged together; enough that writing a
// group's sidecars outlasts a turn of the event loop.
constexpr int groupSize = 100;

QString photoName(int i)
{
    return i == 0 ? QStringLiteral("keyed.jpg") : QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
}

void writePhotos(const QString& folder)
{
    for (int i = 0; i <= 2 * groupSize; ++i)
        test::writeTestPhoto(QDir(folder).filePath(photoName(i)), 16, 12, QColor::fromHsv(i % 360, 120, 160));
}

// The program over a data folder and a photo folder, as the program puts it
// together: judgements mirrored into the sidecars, the library's stars carried
// back into the store, unfinished writes sent again at a start.
struct Program : test::FolderProgram
{
    Program(const QString& data, const QString& photos)
        : FolderProgram(data, photos)
    {
        wire(Journals::ratingsOnly, Snapshots::leftToTheTest);
        library->onNativeSnapshot = [this](const PhotoLibrary::NativeSnapshot& snapshot) {
            NativeSync::apply(snapshot, context(), *memory);
            if (afterSnapshot)
                afterSnapshot();
        };
        QObject::connect(service.get(), &PhotoService::libraryDidChange, library.get(), [this] { ++changes; });
    }

    void start()
    {
        QCoro::waitFor(library->start());
        for (const Asset& asset : library->assets())
            ids.insert(QFileInfo(asset.path).fileName(), asset.localIdentifier);
        ASSERT_EQ(ids.size(), 2 * groupSize + 1);
    }

    QString id(int photo) const { return ids.value(photoName(photo)); }
    QStringList group(int first) const
    {
        QStringList group{id(0)};
        for (int i = first; i < first + groupSize; ++i)
            group.append(id(i));
        return group;
    }

    const Review* review(int photo) const
    {
        auto found = context()->fetchWhere<Review>(Review::AssetID, id(photo));
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    std::optional<qint64> stars(int photo) const
    {
        const Review* found = review(photo);
        return found && found->isRated() ? std::optional<qint64>(found->stars()) : std::nullopt;
    }

    // The stars a merge took from an older judgement: 2 for the keyed photo
    // and the first group, 3 for the second.
    void merge(double stamp)
    {
        for (int i = 0; i <= 2 * groupSize; ++i)
            ASSERT_TRUE(Review::upsert(id(i), context(), [stamp, stars = i <= groupSize ? 2 : 3](Review& review) {
                review.setWeight(stars);
                review.setIsRated(true);
                review.setJudgements(1);
                review.setUpdatedAt(stamp);
            }));
        ASSERT_FALSE(context()->save());
        QStringList all;
        for (int i = 0; i <= 2 * groupSize; ++i)
            all.append(id(i));
        ASSERT_TRUE(Judgements::mirrorStars(context(), library.get(), all));
    }

    // The merge's stars are mirrored, then a group is judged 4 and another 2,
    // the keyed photo in both: its writes go out as 2, 4, 2, each beside a
    // hundred others. Returns once the first write has landed, the others
    // still on their way.
    void judgeWhileTheMergeIsMirrored(test::TestClock& clock)
    {
        clock.advance(10);
        merge(Clock::now() - 100);
        ASSERT_TRUE(judgements->rateMany(group(1), 4.0));
        ASSERT_TRUE(judgements->rateMany(group(groupSize + 1), 2.0));
        keyedAt = review(0)->updatedAt();
        keyedJudgements = review(0)->judgements();
        ASSERT_TRUE(test::waitUntil([&] { return changes >= 1; }, 20000)) << "the mirror's write landed";
    }

    std::function<void()> afterSnapshot;
    QHash<QString, QString> ids; // file name to local identifier
    int changes = 0; // changes the library announced
    double keyedAt = 0;
    qint64 keyedJudgements = 0;
};

std::optional<int> sidecarRating(const QString& folder, int photo)
{
    return XmpSidecar::readRating(QDir(folder).filePath(photoName(photo) + QStringLiteral(".xmp")));
}

// What every photo was last judged: the keyed one and the second group 2, the first group 4.
int judged(int photo)
{
    return photo >= 1 && photo <= groupSize ? 4 : 2;
}

// Time passes (the library's quiet spells end) until every write has landed
// and been seen back; `check` runs after each step.
void settleWrites(test::TestClock& clock, Program& program, const std::function<void()>& check = {})
{
    QDeadlineTimer deadline(30000);
    int quiet = 0;
    while (quiet < 3 && !deadline.hasExpired()) {
        clock.advance(0.25);
        if (check)
            check();
        const bool busy = program.library->hasPendingWrites() || !program.library->intendedRatings().isEmpty();
        quiet = busy ? 0 : quiet + 1;
        if (busy)
            QTest::qWait(2);
    }
    ASSERT_FALSE(deadline.hasExpired()) << "the writes never settled";
}

TEST(OwnRatingWritesTest, AnEarlierWriteSeenBackNeverTurnsTheStoreAwayFromTheLastKey)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    writePhotos(photos.path());
    test::TestClock clock;
    double keyedAt = 0;
    {
        Program program(data.path(), photos.path());
        ASSERT_TRUE(program.container);
        program.start();
        // The store is read after every snapshot the library hands over.
        int wrongWhileWriting = 0;
        std::optional<qint64> firstWrong;
        program.afterSnapshot = [&] {
            if (program.keyedAt > 0 && program.stars(0) != 2) {
                ++wrongWhileWriting;
                if (!firstWrong)
                    firstWrong = program.stars(0).value_or(0);
            }
        };
        program.judgeWhileTheMergeIsMirrored(clock);
        keyedAt = program.keyedAt;
        settleWrites(clock, program);
        EXPECT_EQ(wrongWhileWriting, 0) << "the keyed photo showed " << firstWrong.value_or(-1)
                                        << " while its writes landed";

        // Once the writes are done, the store holds the keys, stamped when they were made.
        for (int i = 0; i <= 2 * groupSize; ++i)
            ASSERT_EQ(program.stars(i), judged(i)) << photoName(i).toStdString();
        EXPECT_EQ(program.review(0)->updatedAt(), keyedAt) << "never restamped as another program's change";
        EXPECT_EQ(program.review(0)->judgements(), program.keyedJudgements);
        for (int i = 0; i <= 2 * groupSize; ++i)
            ASSERT_EQ(sidecarRating(photos.path(), i), judged(i)) << photoName(i).toStdString();
    }

    // After a quit, the program starts again over the same files.
    Program program(data.path(), photos.path());
    ASSERT_TRUE(program.container);
    program.start();
    settleWrites(clock, program);
    for (int i = 0; i <= 2 * groupSize; ++i) {
        ASSERT_EQ(program.stars(i), judged(i)) << photoName(i).toStdString();
        ASSERT_EQ(sidecarRating(photos.path(), i), judged(i)) << photoName(i).toStdString();
    }
    EXPECT_EQ(program.review(0)->updatedAt(), keyedAt);
}

// Another program's change of a sidecar after this program's writes landed
// is still the library's own: taken, stamped just above the judgement it replaces.
TEST(OwnRatingWritesTest, AnotherProgramsChangeAfterTheWritesLandedIsStillTaken)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    writePhotos(photos.path());
    test::TestClock clock;
    Program program(data.path(), photos.path());
    ASSERT_TRUE(program.container);
    program.service->setWatchQuietInterval(30);
    program.start();
    program.judgeWhileTheMergeIsMirrored(clock);
    settleWrites(clock, program);
    ASSERT_EQ(program.stars(0), 2);

    clock.advance(5);
    // Rewritten, not edited in place: a new file, as an XMP editor saves it.
    const QString sidecar = QDir(photos.path()).filePath(photoName(0) + QStringLiteral(".xmp"));
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 5));
    QDeadlineTimer deadline(20000);
    while (program.stars(0) != 5 && !deadline.hasExpired()) {
        clock.advance(0.25);
        QTest::qWait(5);
    }
    EXPECT_EQ(program.stars(0), 5);
    EXPECT_EQ(program.review(0)->updatedAt(), std::nextafter(program.keyedAt, 1e300));
}

// The first run, in a process of its own: the judgements go out while the
// merge's stars are mirrored, and the process is killed once the keyed photo's
// second write (the first group's 4) has been seen back, before its last one is.
TEST(OwnRatingWritesChild, JudgesAndIsKilled)
{
    const QString data = qEnvironmentVariable(dataVariable);
    const QString photos = qEnvironmentVariable(photosVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the killed first run of another test";
    ImagingLibraries::initialize("tests");
    test::TestClock clock;
    Program program(data, photos);
    ASSERT_TRUE(program.container);
    program.start();
    program.judgeWhileTheMergeIsMirrored(clock);
    clock.advance(0.5);
    // The merge's second write, then the first group's.
    ASSERT_TRUE(test::waitUntil([&] { return program.changes >= 3; }, 20000)) << "the first group's write landed";
    QFile keyed(data + QStringLiteral("/keyed-at"));
    ASSERT_TRUE(keyed.open(QIODevice::WriteOnly));
    keyed.write(QByteArray::number(program.keyedAt, 'g', 17));
    keyed.close();
    clock.advance(0.5);
    ::kill(::getpid(), SIGKILL);
}

TEST(OwnRatingWritesTest, AKillWhileTheWritesLandLeavesTheLastKeysInTheStoreAndTheSidecars)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    writePhotos(photos.path());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(dataVariable), data.path());
    environment.insert(QString::fromLatin1(photosVariable), photos.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OwnRatingWritesChild.JudgesAndIsKilled")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    test::TestClock clock(1'750'000'100.0);
    Program program(data.path(), photos.path());
    ASSERT_TRUE(program.container);
    program.start();
    settleWrites(clock, program);
    for (int i = 0; i <= 2 * groupSize; ++i) {
        ASSERT_EQ(program.stars(i), judged(i)) << photoName(i).toStdString();
        ASSERT_EQ(sidecarRating(photos.path(), i), judged(i)) << photoName(i).toStdString();
    }
    QFile keyed(data.filePath(QStringLiteral("keyed-at")));
    ASSERT_TRUE(keyed.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.review(0)->updatedAt(), keyed.readAll().toDouble())
        << "never restamped as another program's change";
}

} // namespace
} // namespace corvellane
