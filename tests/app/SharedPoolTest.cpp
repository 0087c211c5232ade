// Qt's raster painter hands parts of a paint to the shared thread pool and the
// GUI thread waits for them: the program's own long work must never queue
// there, or the window freezes for as long as that work runs.

#include "import/ImportSession.h"
#include "model/ContentSearch.h"
#include "model/FeatureIndex.h"
#include "model/FilterCount.h"
#include "model/Filters.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "support/StoreTestSupport.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFile.h"
#include "sync/SyncFolder.h"

#include <QDir>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace corvellane {
namespace {

// Holds every thread of the shared pool, as a paint waiting for its pieces
// would find it on a machine of one core while other work runs there.
class HeldSharedPool
{
public:
    HeldSharedPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
            });
        m_started.acquire(m_threads);
    }
    ~HeldSharedPool() { release(); }
    HeldSharedPool(const HeldSharedPool&) = delete;
    HeldSharedPool& operator=(const HeldSharedPool&) = delete;

    void release()
    {
        m_gate.release(m_threads);
        m_threads = 0;
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    int m_threads;
    QSemaphore m_started;
    QSemaphore m_gate;
};

// Whether a started operation has ended; it keeps what the operation needs alive.
using Ended = std::function<bool()>;

Ended endOf(QCoro::Task<> task)
{
    auto held = std::make_shared<QCoro::Task<>>(std::move(task));
    return [held] { return held->isReady(); };
}

class SharedPoolTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        test::StoreTest::SetUp();
        ASSERT_TRUE(shared.isValid());
        ASSERT_TRUE(importFolder.isValid());
        Asset asset;
        asset.localIdentifier = QStringLiteral("P0");
        photos.addAsset(asset);
        QCoro::waitFor(library.start());
        ASSERT_EQ(library.assetCount(), 1);
        ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
        // Another installation's file: four stars for the library's one photo.
        SyncFile::Payload payload;
        payload.writtenAt = 1'700'000'000;
        payload.deviceName = QStringLiteral("Studio");
        payload.ratings.push_back({QStringLiteral("cloud:P0"), 4, true, 1, 1'700'000'000});
        ASSERT_FALSE(SyncFile::write(
            payload,
            QDir(shared.path()).filePath(QStringLiteral("pindlex-1a2b3c4d-ratings.") + SyncFolder::fileExtension)));
    }

    QTemporaryDir shared;
    QTemporaryDir importFolder;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryPhotoService photos;
    PhotoLibrary library{&photos};
    Similarity similarity;
    FeatureIndex features;
    Filters filters{settings};
    LibrarySync sync{settings};
};

TEST_F(SharedPoolTest, TheProgramsWorkEndsWhileEveryThreadOfTheSharedPoolIsBusy)
{
    struct Case
    {
        const char* what;
        std::function<Ended()> start;
    };
    const std::vector<Case> cases{
        {"a sync: the read, merge and export of another installation's file",
         [this] { return endOf(sync.synchronise(context, &similarity, &library, false)); }},
        {"the feature index's load", [this] { return endOf(features.load(context)); }},
        {"the bursts' grouping", [this] { return endOf(similarity.rebuildGroups(context)); }},
        {"the photo library's index",
         [this] {
             auto other = std::make_shared<PhotoLibrary>(&photos);
             auto ended = endOf(other->start());
             return Ended([other, ended] { return ended() && other->assetCount() == 1; });
         }},
        {"a filter count",
         [this] {
             auto count = std::make_shared<FilterCount>(filters, features, context);
             count->setRunning(true);
             return Ended([count] { return count->countsStarted() > 0 && !count->isCounting(); });
         }},
        {"a content search",
         [] {
             auto search = std::make_shared<ContentSearch>();
             search->setDelay(std::chrono::milliseconds(0));
             search->adoptTerms({{QStringLiteral("P0"), QStringLiteral("harbour at dusk")}});
             search->setQuery(QStringLiteral("harbour"));
             return Ended([search] { return search->matches().has_value() && !search->isSearching(); });
         }},
        {"an import's scan",
         [this] {
             std::shared_ptr<ImportSession> session = ImportSession::open(importFolder.path(), settings);
             auto ended = endOf(session->scan());
             return Ended([session, ended] { return ended(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldSharedPool held;
        const Ended ended = c.start();
        // Bounded, so a fault fails here instead of hanging the run.
        EXPECT_TRUE(QTest::qWaitFor(ended, 10'000));
        held.release();
        ASSERT_TRUE(QTest::qWaitFor(ended, 10'000));
    }
    // The sync did its work: the other installation's stars are in the store.
    const auto reviews = context->fetchWhere<Review>(Review::AssetID, QStringLiteral("P0"));
    ASSERT_EQ(reviews.objects.size(), 1u);
    EXPECT_EQ(reviews.objects.front()->weight(), 4.0);
}

} // namespace
} // namespace corvellane
