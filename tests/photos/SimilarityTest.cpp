#include "photos/Similarity.h"
#include "model/Fingerprint.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"
#include "photos/BurstStore.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/HalfFloat.h"
#include "platform/system/LogCapture.h"
#include "platform/system/WorkerPool.h"
#include "platform/vision/VisualFingerprint.h"

#include "support/StoreTestSupport.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

constexpr double baseTime = 1.7e9;

// A stored vector of ours whose distance to another made here is |x - y|.
std::vector<float> vectorAt(float x)
{
    std::vector<float> values(VisualFingerprint::valueCount, 0.0f);
    values[0] = x;
    return VisualFingerprint::stored(values);
}

class SimilarityTest : public test::StoreTest
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    void addPrint(const QString& id, double takenAt, float x)
    {
        context->insert(std::make_unique<Fingerprint>(id, vectorAt(x), takenAt));
    }

    void save() { ASSERT_FALSE(context->save()); }

    // Bursts a, b and c, d, e; f stands alone.
    void storeTwoBursts()
    {
        addPrint("a", baseTime, 0.0f);
        addPrint("b", baseTime + 1, 0.1f);
        addPrint("c", baseTime + 1000, 0.0f);
        addPrint("d", baseTime + 1001, 0.1f);
        addPrint("e", baseTime + 1002, 0.2f);
        addPrint("f", baseTime + 5000, 0.0f);
        save();
    }

    void load(Similarity& similarity) { QCoro::waitFor(similarity.loadGroups(context)); }

    Series* seriesOf(const QStringList& members)
    {
        for (Series* series : context->fetchAll<Series>().objects)
            if (series->members() == members)
                return series;
        return nullptr;
    }

    std::vector<SeriesStamp*> stamps() { return context->fetchAll<SeriesStamp>().objects; }

    test::TestClock clock{1'800'000'000.0};
    Similarity similarity;
};

TEST_F(SimilarityTest, LoadGroupsOnceThenReusesTheStoredBursts)
{
    storeTwoBursts();
    QSignalSpy groupings(&similarity, &Similarity::isGroupingChanged);
    load(similarity);
    EXPECT_EQ(similarity.groups(), (QList<QStringList>{{"c", "d", "e"}, {"a", "b"}}));
    ASSERT_EQ(similarity.seriesIDs().size(), 2);
    EXPECT_EQ(groupings.count(), 2);
    ASSERT_EQ(stamps().size(), 1u);
    EXPECT_EQ(stamps()[0]->fingerprintCount(), 6);
    EXPECT_EQ(stamps()[0]->threshold(), double(0.42f));
    EXPECT_EQ(stamps()[0]->timeWindow(), 300.0);
    EXPECT_FALSE(stamps()[0]->fingerprintDigest().isEmpty());

    const QList<qint64> ids = similarity.seriesIDs();
    load(similarity);
    EXPECT_EQ(groupings.count(), 2); // nothing regrouped
    EXPECT_EQ(similarity.seriesIDs(), ids);
}

TEST_F(SimilarityTest, AStoreThatCannotBeReadDuringARegroupKeepsTheBurstsShown)
{
    storeTwoBursts();
    load(similarity);
    const QList<QStringList> shown = similarity.groups();
    ASSERT_EQ(shown.size(), 2);
    // Another program takes the fingerprints away mid-run, as a damaged page would.
    rawSql("ALTER TABLE Fingerprint RENAME TO Elsewhere;");
    QCoro::waitFor(similarity.rebuildGroups(context));
    EXPECT_EQ(similarity.groups(), shown);
    rawSql("ALTER TABLE Elsewhere RENAME TO Fingerprint;");
}

TEST_F(SimilarityTest, FewerThanTwoFingerprintsPublishNothingAndKeepTheStore)
{
    addPrint("a", baseTime, 0.0f);
    context->insert(std::make_unique<Series>(QStringList{"a", "b"}));
    save();
    load(similarity);
    EXPECT_TRUE(similarity.groups().isEmpty());
    EXPECT_TRUE(similarity.seriesIDs().isEmpty());
    EXPECT_EQ(context->fetchAll<Series>().objects.size(), 1u);
}

TEST_F(SimilarityTest, TheStampCoversWhichFingerprintsNotOnlyHowMany)
{
    storeTwoBursts();
    load(similarity);
    QSignalSpy groupings(&similarity, &Similarity::isGroupingChanged);
    // One photo gone, another come: as many as before.
    for (Fingerprint* print : context->fetchWhere<Fingerprint>(Fingerprint::AssetID, QStringLiteral("f")).objects)
        context->remove(print);
    addPrint("g", baseTime + 1003, 0.25f);
    save();
    load(similarity);
    EXPECT_EQ(groupings.count(), 2);
    EXPECT_EQ(similarity.groups().front(), (QStringList{"c", "d", "e", "g"}));
}

// A store written before stamps held their digest is still ours: it gains the
// column, and its bursts are grouped anew once, the digest being unknown.
TEST_F(SimilarityTest, AStoreFromBeforeTheDigestOpensAndRegroupsOnce)
{
    storeTwoBursts();
    load(similarity);
    container.reset();
    rawSql("ALTER TABLE SeriesStamp DROP COLUMN fingerprintDigest");
    container = open();
    ASSERT_TRUE(container);
    context = container->mainContext();
    ASSERT_EQ(stamps().size(), 1u);
    EXPECT_EQ(stamps()[0]->fingerprintCount(), 6);
    EXPECT_TRUE(stamps()[0]->fingerprintDigest().isEmpty());

    Similarity relaunched;
    QSignalSpy groupings(&relaunched, &Similarity::isGroupingChanged);
    QCoro::waitFor(relaunched.loadGroups(context));
    EXPECT_EQ(groupings.count(), 2);
    QCoro::waitFor(relaunched.loadGroups(context));
    EXPECT_EQ(groupings.count(), 2);
}

// Vectors that are not ours (a peer's 768 floats, a hostile giant, an empty
// one, ours under another version) take no part, and count as missing.
TEST_F(SimilarityTest, ForeignVectorsAreLeftOutAndCountAsMissing)
{
    storeTwoBursts();
    auto foreign = [this](const QString& id, QByteArray vector) {
        auto print = std::make_unique<Fingerprint>(id, std::vector<float>{}, baseTime + 2);
        print->setVector(vector);
        context->insert(std::move(print));
    };
    foreign("peer", HalfFloat::pack(std::vector<float>(768, 0.0f)));
    foreign("giant", QByteArray(4 << 20, '\0'));
    foreign("empty", QByteArray());
    QByteArray otherVersion = HalfFloat::pack(vectorAt(0.0f));
    otherVersion[otherVersion.size() - 2] = 0;
    foreign("later", otherVersion);
    save();

    load(similarity);
    EXPECT_EQ(similarity.groups().back(), (QStringList{"a", "b"}));
    const QSet<QString> current = BurstStore::currentPrints(container.get());
    EXPECT_EQ(current, (QSet<QString>{"a", "b", "c", "d", "e", "f"}));
}

TEST_F(SimilarityTest, DecidedBurstsKeepTheirVerdictsThroughARegrouping)
{
    storeTwoBursts();
    addPrint("x", baseTime + 3000, 0.0f);
    addPrint("y", baseTime + 3001, 0.05f);
    save();
    load(similarity);
    Series* picked = seriesOf({"a", "b"});
    Series* finished = seriesOf({"c", "d", "e"});
    Series* open = seriesOf({"x", "y"});
    ASSERT_TRUE(picked && finished && open);
    picked->setChallengerIndex(2);
    picked->setChampionID(QStringLiteral("b"));
    finished->setResolvedAt(1'700'000'500.0);
    finished->setWasRejected(true);
    save();
    const double builtBefore = open->builtAt();
    clock.advance(60);

    // c, d, e gains a photo: a new burst that starts again.
    addPrint("e2", baseTime + 1003, 0.25f);
    save();
    testing::internal::CaptureStdout();
    QCoro::waitFor(similarity.rebuildGroups(context));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "restored 1 burst decisions\n");

    Series* pickedAgain = seriesOf({"a", "b"});
    ASSERT_TRUE(pickedAgain);
    EXPECT_EQ(pickedAgain->challengerIndex(), 2);
    EXPECT_EQ(pickedAgain->championID(), QStringLiteral("b"));
    EXPECT_FALSE(pickedAgain->resolvedAt());
    Series* grown = seriesOf({"c", "d", "e", "e2"});
    ASSERT_TRUE(grown);
    EXPECT_FALSE(grown->resolvedAt());
    EXPECT_FALSE(grown->wasRejected());
    EXPECT_EQ(grown->challengerIndex(), 1);
    Series* openAgain = seriesOf({"x", "y"});
    ASSERT_TRUE(openAgain);
    EXPECT_GT(openAgain->builtAt(), builtBefore);
    EXPECT_EQ(context->fetchAll<Series>().objects.size(), 3u);
    EXPECT_EQ(stamps().size(), 1u);
}

TEST_F(SimilarityTest, TheThresholdOfTheStoredBurstsOutlivesARelaunch)
{
    storeTwoBursts();
    similarity.setThreshold(0.05f); // splits a, b (0.1 apart) but not within 3 s (0.11)
    load(similarity);
    ASSERT_EQ(stamps().size(), 1u);
    EXPECT_EQ(stamps()[0]->threshold(), double(0.05f));

    Similarity relaunched;
    QSignalSpy groupings(&relaunched, &Similarity::isGroupingChanged);
    QCoro::waitFor(relaunched.loadGroups(context));
    EXPECT_EQ(relaunched.threshold(), 0.05f);
    EXPECT_EQ(groupings.count(), 0);
    EXPECT_EQ(relaunched.groups(), similarity.groups());

    // Moving the slider afterwards regroups as usual.
    relaunched.setThreshold(0.42f);
    QCoro::waitFor(relaunched.loadGroups(context));
    EXPECT_EQ(groupings.count(), 2);
}

TEST_F(SimilarityTest, RegroupingsRunOneAtATimeAndTheLastThresholdWins)
{
    storeTwoBursts();
    // The worker pool is held until every run is asked: a warm pool could end
    // the first grouping before the next is asked, and nothing would overlap.
    // It has as many threads as the shared pool.
    QThreadPool* shared = QThreadPool::globalInstance();
    const int threads = shared->maxThreadCount();
    shared->setMaxThreadCount(1);
    QSemaphore held;
    workerPool()->start([&held] { held.acquire(); });
    QSignalSpy groupings(&similarity, &Similarity::isGroupingChanged);
    auto first = similarity.rebuildGroups(context);
    EXPECT_TRUE(similarity.isGrouping());
    similarity.setThreshold(0.01f);
    auto second = similarity.rebuildGroups(context);
    auto load = similarity.loadGroups(context);
    similarity.setThreshold(0.05f);
    auto third = similarity.rebuildGroups(context);
    held.release();
    shared->setMaxThreadCount(threads);
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(third));
    QCoro::waitFor(std::move(load));
    test::TestClock::settle();
    EXPECT_FALSE(similarity.isGrouping());
    EXPECT_EQ(groupings.count(), 2); // one stretch of grouping, run as often as asked
    ASSERT_EQ(stamps().size(), 1u);
    EXPECT_EQ(stamps()[0]->threshold(), double(0.05f));
    // Within 3 s the limit is 0.11: both bursts hold.
    EXPECT_EQ(similarity.groups(), (QList<QStringList>{{"c", "d", "e"}, {"a", "b"}}));
    EXPECT_EQ(context->fetchAll<Series>().objects.size(), 2u);
}

// Fingerprint runs over real photo files.
class SimilarityRunTest : public SimilarityTest
{
protected:
    // Photos 1 s apart in pairs of two looks; `broken` of them are not photos.
    std::vector<Asset> writePhotos(int count, int broken)
    {
        std::vector<Asset> assets;
        for (int k = 0; k < count; ++k) {
            const QString path = folder.filePath(QStringLiteral("photo%1.jpg").arg(k, 3, 10, QLatin1Char('0')));
            Asset asset;
            if (k < broken) {
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not a photo");
                asset = test::assetForFile(path);
            } else {
                asset = test::writeTestPhoto(path, 96, 64, QColor::fromHsv((k / 2) * 37 % 360, 200, 200));
            }
            asset.creationDate = baseTime + 1000.0 * (k / 2) + (k % 2);
            assets.push_back(asset);
        }
        return assets;
    }

    void run(const std::vector<Asset>& assets, PhotoLibrary* library = nullptr)
    {
        QCoro::waitFor(similarity.computeFingerprints(assets, library, context));
    }
};

TEST_F(SimilarityRunTest, ComputesStoresGroupsAndCountsFailuresApart)
{
    std::vector<Asset> assets = writePhotos(25, 3);
    QList<int> progress;
    QObject::connect(&similarity, &Similarity::progressChanged, [&] { progress << similarity.progress(); });
    QSignalSpy working(&similarity, &Similarity::isWorkingChanged);
    run(assets);
    EXPECT_EQ(progress, (QList<int>{10, 20, 25}));
    EXPECT_EQ(similarity.total(), 25);
    EXPECT_EQ(working.count(), 2);
    EXPECT_FALSE(similarity.isWorking());
    // Photos 3...24 are stored; pairs from photo 4 on form bursts (3 is alone).
    EXPECT_EQ(BurstStore::currentPrints(container.get()).size(), 22);
    EXPECT_EQ(similarity.groups().size(), 10);
    EXPECT_EQ(similarity.noteText(), QStringLiteral("Computed 22 fingerprints (3 failed). Bursts: 10."));
    Fingerprint* print
        = context->fetchWhere<Fingerprint>(Fingerprint::AssetID, assets[7].localIdentifier).objects.front();
    EXPECT_EQ(print->takenAt(), *assets[7].creationDate);

    // The failed ones come back in the next run; a photo without a date gets the distant past.
    for (int k = 0; k < 3; ++k) {
        assets[size_t(k)] = test::writeTestPhoto(assets[size_t(k)].path, 96, 64, Qt::darkRed);
        assets[size_t(k)].creationDate.reset();
    }
    run(assets);
    EXPECT_EQ(similarity.total(), 3);
    EXPECT_EQ(similarity.noteText(), QStringLiteral("Computed 3 fingerprints. Bursts: 11."));
    print = context->fetchWhere<Fingerprint>(Fingerprint::AssetID, assets[0].localIdentifier).objects.front();
    EXPECT_EQ(print->takenAt(), Fingerprint::distantPast);

    run(assets);
    EXPECT_EQ(similarity.total(), 0);
    EXPECT_EQ(similarity.progress(), 0);
    EXPECT_EQ(similarity.noteText(), QStringLiteral("All fingerprints are already computed (25)."));
    clock.advance(Similarity::noteSeconds + 1);
    EXPECT_FALSE(similarity.note());
}

TEST_F(SimilarityRunTest, APhotoWhoseReadNeverReturnsIsGivenUpAndTheRunGoesOn)
{
    // A FIFO with no writer: opening it blocks, as a read from a stalled share does.
    std::vector<Asset> assets = writePhotos(4, 0);
    const QString stalled = folder.filePath(QStringLiteral("stalled.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(stalled).constData(), 0600), 0);
    Asset blocked = test::assetForFile(stalled);
    blocked.localIdentifier = QStringLiteral("STALLED-0000-4000-8000-000000000000/L0/001");
    blocked.creationDate = baseTime;
    assets.insert(assets.begin() + 1, blocked);
    LogCapture log;
    // Long enough for a sound photo's first decode on a loaded machine under the sanitizers.
    similarity.setPhotoTimeout(std::chrono::milliseconds(1000));
    run(assets);
    EXPECT_EQ(similarity.noteText(), QStringLiteral("Computed 4 fingerprints (1 failed). Bursts: 2."));
    EXPECT_TRUE(log->lines().filter(QStringLiteral("stalled.jpg")).join(u'\n').contains(QStringLiteral("longer than")))
        << log->lines().join(u'\n').toStdString();
    // The stalled read holds a worker of its own pool, not one the window's painting waits on:
    // the shared pool drains (a short job of the run may still be finishing) while it waits.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000));
    // Lets the worker still waiting on the FIFO go: each open it makes meets a
    // writer that closes at once, so it reads an empty file and fails.
    bool done = false;
    for (int i = 0; i < 500 && !done; ++i) {
        const int writer = ::open(QFile::encodeName(stalled).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        done = workerPool()->waitForDone(10);
    }
    EXPECT_TRUE(done);
}

TEST_F(SimilarityRunTest, ReplacesForeignVectorsAndSkipsPhotosThatLeft)
{
    std::vector<Asset> assets = writePhotos(4, 0);
    auto print = std::make_unique<Fingerprint>(assets[0].localIdentifier, std::vector<float>{}, baseTime);
    print->setVector(HalfFloat::pack(std::vector<float>(768, 0.5f)));
    context->insert(std::move(print));
    save();

    MemoryPhotoService service;
    PhotoLibrary library(&service);
    for (size_t k = 0; k < 3; ++k)
        service.addAsset(assets[k]);
    QCoro::waitFor(library.start());
    ASSERT_EQ(library.assetCount(), 3);

    QSignalSpy working(&similarity, &Similarity::isWorkingChanged);
    auto first = similarity.computeFingerprints(assets, &library, context);
    auto second = similarity.computeFingerprints(assets, &library, context); // a second press does nothing
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(working.count(), 2);
    EXPECT_EQ(similarity.total(), 4);
    EXPECT_EQ(similarity.noteText(), QStringLiteral("Computed 3 fingerprints. Bursts: 1."));
    const auto prints = context->fetchAll<Fingerprint>().objects;
    EXPECT_EQ(prints.size(), 3u); // the photo that left has none, the peer's was replaced
    for (Fingerprint* stored : prints)
        EXPECT_TRUE(VisualFingerprint::isCurrent(stored->vector()));
}

TEST_F(SimilarityRunTest, ClosingTheWindowMidRunKeepsWhatWasMade)
{
    std::vector<Asset> assets = writePhotos(40, 0);
    {
        Similarity closing;
        auto running = closing.computeFingerprints(assets, nullptr, context);
        // Let some photos through, then close.
        QSignalSpy progress(&closing, &Similarity::progressChanged);
        ASSERT_TRUE(progress.wait(10'000));
        EXPECT_TRUE(closing.isWorking());
    }
    test::TestClock::settle();
    const qint64 stored = *context->count<Fingerprint>();
    EXPECT_GE(stored, 10);
    EXPECT_LE(stored, 40);
    EXPECT_FALSE(context->hasChanges());
}

} // namespace
} // namespace corvellane
