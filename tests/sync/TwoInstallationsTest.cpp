// Two installations in one test, each with its own store and its own folder
// library holding the same photo files, exchanging through one shared folder.

#include "sync/LibrarySync.h"

#include "SyncFileFixtures.h"
#include "model/Fingerprint.h"
#include "model/HalfFloat.h"
#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Clock.h"
#include "platform/system/Settings.h"
#include "platform/vision/VisualFingerprint.h"
#include "sync/SyncFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace corvellane {
namespace {

const QStringList photoNames{QStringLiteral("p0.jpg"), QStringLiteral("p1.jpg"), QStringLiteral("p2.jpg"),
                             QStringLiteral("p3.jpg")};

// One installation: settings, a folder library, a store, the bursts and the sync.
struct Installation
{
    explicit Installation(const QString& photos, const QString& shared)
        : settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        EXPECT_TRUE(data.isValid());
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
        service = std::make_unique<FolderPhotoService>(settings, data.filePath(QStringLiteral("photos.catalog")));
        library = std::make_unique<PhotoLibrary>(service.get());
        library->setDelays(20, 20);
        container = ModelContainer::open(JudgementSchema::schema(),
                                         {data.filePath(QStringLiteral("corvellane.store")), false});
        EXPECT_TRUE(container);
        EXPECT_FALSE(SyncFolder::remember(shared, settings));
        sync = std::make_unique<LibrarySync>(settings);
        QCoro::waitFor(library->start());
        for (const Asset& asset : library->assets())
            byName.insert(QFileInfo(asset.path).fileName(), asset.localIdentifier);
    }

    ModelContext* context() const { return container->mainContext(); }
    QString id(int photo) const { return byName.value(photoNames[photo]); }

    void run(bool onlyChanged = false)
    {
        QCoro::waitFor(sync->synchronise(context(), &similarity, library.get(), onlyChanged));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    void rate(int photo, double stars)
    {
        Review::upsert(id(photo), context(), [stars](Review& review) { review.set(stars); });
        ASSERT_FALSE(context()->save());
    }
    Review* review(int photo) const
    {
        auto found = context()->fetchWhere<Review>(Review::AssetID, id(photo));
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    std::optional<double> stars(int photo) const
    {
        const Review* found = review(photo);
        return found && found->isRated() ? std::optional<double>(found->weight()) : std::nullopt;
    }
    Series* burst() const
    {
        auto all = context()->fetchAll<Series>();
        return all.objects.size() == 1 ? all.objects.front() : nullptr;
    }

    QTemporaryDir data;
    Settings settings;
    std::unique_ptr<FolderPhotoService> service;
    std::unique_ptr<PhotoLibrary> library;
    std::unique_ptr<ModelContainer> container;
    Similarity similarity;
    std::unique_ptr<LibrarySync> sync;
    QHash<QString, QString> byName; // file name to local identifier
};

// A fingerprint of ours near `direction`: photos 0 and 1 are a burst, 2 and 3 are not.
QByteArray printFor(int photo)
{
    std::vector<float> values(VisualFingerprint::valueCount, 0.0f);
    const int direction = photo <= 1 ? 0 : photo * 100;
    values[size_t(direction)] = 1.0f;
    if (photo == 1) {
        values[0] = 0.995f;
        values[1] = 0.0999f;
    }
    return HalfFloat::pack(VisualFingerprint::stored(values));
}

class TwoInstallationsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    void SetUp() override
    {
        Clock::setOverride([this] { return now; });
        ASSERT_TRUE(photosA.isValid() && photosB.isValid() && shared.isValid());
        for (int i = 0; i < photoNames.size(); ++i) {
            QImage image(48 + i * 8, 32, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 80, 200, 180));
            const QString a = QDir(photosA.path()).filePath(photoNames[i]);
            ASSERT_TRUE(image.save(a, "JPEG", 90));
            ASSERT_TRUE(QFile::copy(a, QDir(photosB.path()).filePath(photoNames[i])));
        }
        a = std::make_unique<Installation>(photosA.path(), shared.path());
        b = std::make_unique<Installation>(photosB.path(), shared.path());
        ASSERT_EQ(a->library->assets().size(), 4u);
        ASSERT_EQ(b->library->assets().size(), 4u);
        ASSERT_NE(a->id(0), b->id(0)) << "local identifiers differ between installations";
        ASSERT_NE(SyncFolder::deviceID(a->settings), SyncFolder::deviceID(b->settings));
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        Clock::clearOverride();
    }

    double now = 1'750'000'000.0;
    QTemporaryDir photosA, photosB, shared;
    std::unique_ptr<Installation> a, b;
};

TEST_F(TwoInstallationsTest, RatingsFingerprintsAndVerdictsConvergeBothWays)
{
    // A has fingerprinted its photos, grouped a burst and settled it.
    for (int i = 0; i < 4; ++i) {
        auto print = std::make_unique<Fingerprint>(a->id(i), std::vector<float>(), 1'600'000'000.0 + i);
        print->setVector(printFor(i));
        a->context()->insert(std::move(print));
    }
    ASSERT_FALSE(a->context()->save());
    QCoro::waitFor(a->similarity.loadGroups(a->context()));
    ASSERT_TRUE(a->burst());
    a->burst()->setResolvedAt(now);
    a->burst()->setChampionID(a->id(1));
    a->burst()->setChallengerIndex(2);
    ASSERT_FALSE(a->context()->save());
    a->rate(0, 4);
    // A deletion mark stays where it was made: the shared files carry none.
    Review::upsert(a->id(3), a->context(), [](Review& review) { review.setMarkedForDeletion(true); });
    ASSERT_FALSE(a->context()->save());

    now += 10;
    a->run();
    EXPECT_EQ(a->sync->summary(), LibrarySync::noOtherFilesText);
    b->run();
    ASSERT_TRUE(b->sync->summary());
    EXPECT_TRUE(b->sync->summary()->startsWith(QStringLiteral("From 2 files"))) << b->sync->summary()->toStdString();
    EXPECT_EQ(b->stars(0), 4.0);
    EXPECT_EQ(b->context()->count<Fingerprint>(), 4);
    ASSERT_TRUE(b->burst()) << "the fingerprints regrouped the same burst here";
    EXPECT_EQ(b->burst()->resolvedAt(), std::optional<double>(1'750'000'000.0));
    EXPECT_EQ(b->burst()->championID(), b->id(1)) << "the champion in this installation's identifiers";
    EXPECT_TRUE(!b->review(3) || !b->review(3)->markedForDeletion());

    // A conflicting change on each side: the later one wins everywhere.
    now += 10;
    a->rate(2, 2);
    b->rate(3, 1);
    now += 10;
    b->rate(2, 5);
    a->rate(3, 3);
    now += 10;
    a->run();
    b->run();
    a->run();
    for (Installation* side : {a.get(), b.get()}) {
        EXPECT_EQ(side->stars(0), 4.0);
        EXPECT_EQ(side->stars(2), 5.0);
        EXPECT_EQ(side->stars(3), 3.0);
    }
    EXPECT_TRUE(a->review(3)->markedForDeletion());

    // Nothing changed: nothing is rewritten, on either side.
    const QStringList before = test::folderSnapshot(shared.path());
    now += 10;
    a->run();
    b->run();
    a->run(true);
    EXPECT_EQ(test::folderSnapshot(shared.path()), before);
    EXPECT_EQ(a->sync->summary()->section(QLatin1Char('\n'), 1, 1),
              QStringLiteral("Changed here: 0 ratings, 0 fingerprints, 0 bursts, 0 photos' measures."));
}

TEST_F(TwoInstallationsTest, AFailedSaveLeavesTheFilesUnreadAndExportsNothing)
{
    a->rate(0, 4);
    now += 10;
    a->run();
    const QStringList shared0 = test::folderSnapshot(shared.path());

    // B's store refuses every Review it is given.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(b->data.filePath(QStringLiteral("corvellane.store")).toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON Review BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    b->run();
    ASSERT_TRUE(b->sync->summary());
    EXPECT_TRUE(b->sync->summary()->contains(QStringLiteral("disk full"))) << b->sync->summary()->toStdString();
    EXPECT_FALSE(b->sync->lastRead());
    EXPECT_EQ(test::folderSnapshot(shared.path()), shared0) << "B wrote no file of its own";
    EXPECT_FALSE(b->stars(0));

    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    b->run();
    EXPECT_EQ(b->stars(0), 4.0);
    EXPECT_TRUE(b->sync->lastRead());
}

} // namespace
} // namespace corvellane
