// The stars a merge took from another installation reach the library's
// sidecars however the exchange ends: stopped (the window closed) right after
// the merge, part way through it or between the slices of its mirror, at the
// stop; killed at any of those points, at the next start.

#include "app/RootView.h"

#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

namespace corvellane {
namespace {

const char* const mergedDataVariable = "CORVELLANE_TEST_MERGED_DATA";
const char* const mergedPhotosVariable = "CORVELLANE_TEST_MERGED_PHOTOS";
const char* const mergedSharedVariable = "CORVELLANE_TEST_MERGED_SHARED";
const char* const mergedPointVariable = "CORVELLANE_TEST_MERGED_AT";

constexpr int mergedPhotoCount = 12;
// Small batches and slices, so each point lies between two of them.
constexpr int mergeBatch = 4;
constexpr int mirrorSlice = 4;

const char* const afterTheMerge = "AfterTheMerge";
const char* const partWayThroughTheMerge = "PartWayThroughTheMerge";
const char* const betweenSlices = "BetweenSlices";

QString photoName(int i)
{
    return QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
}

// One installation's pieces over a data folder and a photo folder, with a
// shared folder chosen, as main() puts them together.
struct Installation
{
    Installation(const QString& data, const QString& photos, const QString& shared)
        : settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
        EXPECT_FALSE(SyncFolder::remember(shared, settings));
        container
            = ModelContainer::open(JudgementSchema::schema(), {data + QStringLiteral("/corvellane.store"), false});
        service = std::make_unique<FolderPhotoService>(settings, data + QStringLiteral("/photos.catalog"));
    }

    ModelContext* context() const { return container->mainContext(); }

    Settings settings;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<FolderPhotoService> service;
};

// Runs `action` once, on the GUI thread, at the first timing line of a step.
class AtTimingLine final : public LogSink
{
public:
    AtTimingLine(QString label, std::function<void()> action)
        : m_label(std::move(label) + QLatin1Char(' '))
        , m_action(std::move(action))
    {
    }
    void write(const LogRecord& record) override
    {
        if (m_fired || !record.mainThread || record.category != QLatin1String(LogCategory::timing)
            || !record.message.startsWith(m_label))
            return;
        m_fired = true;
        m_action();
    }

private:
    QString m_label;
    std::function<void()> m_action;
    bool m_fired = false;
};

// Sets the exchange up to run `action` at the named point; the log sink
// returned (none for a point inside the merge) is to be installed until it ends.
std::shared_ptr<LogSink> arm(const QString& point, LibrarySync& sync, const std::function<void()>& action)
{
    sync.setMergeBatch(mergeBatch);
    sync.setMirrorSlice(mirrorSlice);
    if (point == QLatin1String(partWayThroughTheMerge)) {
        // As the second batch is about to commit: the first is in the store.
        sync.mergeBatchStep = [action](int batch) {
            if (batch == 2)
                action();
        };
        return nullptr;
    }
    return std::make_shared<AtTimingLine>(
        point == QLatin1String(afterTheMerge) ? QStringLiteral("sync.merge") : QStringLiteral("sync.mirror"), action);
}

// Every photo rated in the store holds the same stars in its sidecar; false
// (with the first that does not) otherwise, or when none is rated.
::testing::AssertionResult sidecarsHoldTheStoredStars(ModelContext* context, const SharedAssetList& assets,
                                                      const QString& photos)
{
    const FetchResult<Review> reviews = context->fetchAll<Review>();
    if (!reviews.ok())
        return ::testing::AssertionFailure() << "the store cannot be read";
    QHash<QString, QString> names; // local identifier to file name
    for (const Asset& asset : *assets)
        names.insert(asset.localIdentifier, QFileInfo(asset.path).fileName());
    int rated = 0;
    for (const Review* review : reviews.objects) {
        if (!review->isRated())
            continue;
        ++rated;
        const QString name = names.value(review->assetID());
        const std::optional<int> sidecar = XmpSidecar::readRating(XmpSidecar::pathFor(QDir(photos).filePath(name)));
        if (sidecar != int(review->stars()))
            return ::testing::AssertionFailure() << name.toStdString() << " holds " << sidecar.value_or(-1)
                                                 << " stars in its sidecar, " << review->stars() << " in the store";
    }
    if (rated == 0)
        return ::testing::AssertionFailure() << "nothing was merged";
    return ::testing::AssertionSuccess() << rated << " rated";
}

// Photos of their own content (a peer matches them by it) in two folders:
// the peer's, rated and written to the shared folder, and a copy with no
// sidecars for the installation under test.
class MergedStarsTest : public ::testing::TestWithParam<const char*>
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    void SetUp() override
    {
        ASSERT_TRUE(peerData.isValid() && peerPhotos.isValid() && data.isValid() && photos.isValid()
                    && shared.isValid());
        for (int i = 0; i < mergedPhotoCount; ++i) {
            const QString path = QDir(peerPhotos.path()).filePath(photoName(i));
            test::writeTestPhoto(path, 40 + 4 * i, 32, QColor::fromHsv(i * 29, 200, 180));
            ASSERT_TRUE(QFile::copy(path, QDir(photos.path()).filePath(photoName(i))));
        }
        Installation peer(peerData.path(), peerPhotos.path(), shared.path());
        ASSERT_TRUE(peer.container);
        PhotoLibrary library(peer.service.get());
        QCoro::waitFor(library.start());
        ASSERT_EQ(library.assetCount(), mergedPhotoCount);
        for (const Asset& asset : library.assets()) {
            const int i = QFileInfo(asset.path).baseName().mid(1).toInt();
            Review::upsert(asset.localIdentifier, peer.context(), [i](Review& review) { review.set(1 + i % 5); });
        }
        ASSERT_FALSE(peer.context()->save());
        LibrarySync sync(peer.settings);
        Similarity similarity;
        QCoro::waitFor(sync.synchronise(peer.context(), &similarity, &library, false));
        ASSERT_TRUE(QFileInfo::exists(QDir(shared.path()).filePath(SyncFolder::ratingsFileName(peer.settings))))
            << sync.summaryText().toStdString();
    }

    QTemporaryDir peerData, peerPhotos, data, photos, shared;
};

// The installation under test, in a process of its own, killed at the point named.
TEST(MergedStarsChild, MergesAndIsKilled)
{
    const QString data = qEnvironmentVariable(mergedDataVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the killed first run of another test";
    ImagingLibraries::initialize("tests");
    Installation program(data, qEnvironmentVariable(mergedPhotosVariable), qEnvironmentVariable(mergedSharedVariable));
    ASSERT_TRUE(program.container);
    PhotoLibrary library(program.service.get());
    library.setWriteJournal(data + QStringLiteral("/unfinished-ratings"));
    library.setMarkJournal(data + QStringLiteral("/unfinished-marks"));
    LibrarySync sync(program.settings);
    sync.setMergedStarsJournal(data + QStringLiteral("/merged-ratings"));
    const std::shared_ptr<LogSink> sink
        = arm(qEnvironmentVariable(mergedPointVariable), sync, [] { ::kill(::getpid(), SIGKILL); });
    QCoro::waitFor(library.start());
    const std::shared_ptr<LogSink> previous = sink ? Log::setSink(sink) : nullptr;
    ASSERT_EQ(library.assetCount(), mergedPhotoCount);
    Similarity similarity;
    QCoro::waitFor(sync.synchronise(program.context(), &similarity, &library, false));
    if (sink)
        Log::setSink(previous);
    ADD_FAILURE() << "the run was to die at " << qEnvironmentVariable(mergedPointVariable).toStdString();
}

TEST_P(MergedStarsTest, StoppedTheMergedStarsReachTheSidecarsAtTheStop)
{
    Installation program(data.path(), photos.path(), shared.path());
    ASSERT_TRUE(program.container);
    PhotoLibrary library(program.service.get());
    LibrarySync sync(program.settings);
    const std::shared_ptr<LogSink> sink = arm(QString::fromLatin1(GetParam()), sync, [&sync] { sync.stop(); });
    QCoro::waitFor(library.start());
    ASSERT_EQ(library.assetCount(), mergedPhotoCount);
    const std::shared_ptr<LogSink> previous = sink ? Log::setSink(sink) : nullptr;
    Similarity similarity;
    QCoro::waitFor(sync.synchronise(program.context(), &similarity, &library, false));
    if (sink)
        Log::setSink(previous);
    ASSERT_TRUE(sync.isStopped());
    QCoro::waitFor(library.writesSettled());
    EXPECT_TRUE(sidecarsHoldTheStoredStars(program.context(), library.sharedAssets(), photos.path()));
}

TEST_P(MergedStarsTest, KilledTheMergedStarsReachTheSidecarsAtTheNextStart)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(mergedDataVariable), data.path());
    environment.insert(QString::fromLatin1(mergedPhotosVariable), photos.path());
    environment.insert(QString::fromLatin1(mergedSharedVariable), shared.path());
    environment.insert(QString::fromLatin1(mergedPointVariable), QString::fromLatin1(GetParam()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MergedStarsChild.MergesAndIsKilled")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    test::TestClock clock;
    Installation program(data.path(), photos.path(), shared.path());
    ASSERT_TRUE(program.container);
    // What the merge saved is in the store; its stars did not all reach the sidecars.
    EXPECT_FALSE(sidecarsHoldTheStoredStars(program.context(), QCoro::waitFor(program.service->fetchAllImages()),
                                            photos.path()));
    RootView root(program.container.get(), program.service.get(), program.settings);
    root.library().setWriteJournal(data.filePath(QStringLiteral("unfinished-ratings")));
    root.library().setMarkJournal(data.filePath(QStringLiteral("unfinished-marks")));
    root.sync().setMergedStarsJournal(data.filePath(QStringLiteral("merged-ratings")));
    root.start();
    // Time passes while the test waits: the catch-up starts on a timer after
    // the turn that shows the photo list.
    QDeadlineTimer deadline(15000);
    while (!(root.library().hasLoaded()
             && sidecarsHoldTheStoredStars(program.context(), root.library().sharedAssets(), photos.path()))
           && !deadline.hasExpired()) {
        clock.advance(0.01);
        QTest::qWait(10);
    }
    EXPECT_TRUE(sidecarsHoldTheStoredStars(program.context(), root.library().sharedAssets(), photos.path()));
    QCoro::waitFor(root.library().writesSettled());
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("merged-ratings"))))
        << "every merged star was handed on";
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, MergedStarsTest,
                         ::testing::Values(afterTheMerge, partWayThroughTheMerge, betweenSlices),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace corvellane
