// Two installations in one test, each with its own store and its own folder
// library holding the same photo files, exchanging through one shared folder.

#include "sync/LibrarySync.h"

#include "SyncFileFixtures.h"
#include "model/Fingerprint.h"
#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Clock.h"
#include "platform/system/HalfFloat.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "platform/vision/VisualFingerprint.h"
#include "support/RawSqlite.h"
#include "support/WaitUntil.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"
#include "sync/SyncExport.h"
#include "sync/SyncFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

namespace corvellane {
namespace {

const QStringList photoNames{QStringLiteral("p0.jpg"), QStringLiteral("p1.jpg"), QStringLiteral("p2.jpg"),
                             QStringLiteral("p3.jpg")};

// One installation: settings, a folder library, a store, the bursts and the sync.
// With `native`, also as the program runs it: judgements mirrored into the
// sidecars, and the sidecars' stars and marks carried into the store.
// With a `suite` and a `store` folder, one that another run of the test
// program finds again.
struct Installation
{
    explicit Installation(const QString& photos, const QString& shared, bool native = false,
                          const QString& suite = QString(), const QString& store = QString())
        : settings(suite.isEmpty() ? QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)
                                   : suite)
    {
        EXPECT_TRUE(data.isValid());
        const QDir kept(store.isEmpty() ? data.path() : store);
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
        service = std::make_unique<FolderPhotoService>(settings, kept.filePath(QStringLiteral("photos.catalog")));
        library = std::make_unique<PhotoLibrary>(service.get());
        library->setDelays(20, 20);
        container = ModelContainer::open(JudgementSchema::schema(),
                                         {kept.filePath(QStringLiteral("corvellane.store")), false});
        EXPECT_TRUE(container);
        EXPECT_FALSE(SyncFolder::remember(shared, settings));
        sync = std::make_unique<LibrarySync>(settings);
        if (native) {
            service->setWatchQuietInterval(30);
            memory = std::make_unique<NativeMemory>(data.filePath(NativeMemory::fileName), settings);
            judgements = std::make_unique<Judgements>(context(), library.get());
            library->onNativeSnapshot
                = [this](const PhotoLibrary::NativeSnapshot& s) { NativeSync::apply(s, context(), *memory); };
        }
        QCoro::waitFor(library->start());
        for (const Asset& asset : library->assets())
            byName.insert(QFileInfo(asset.path).fileName(), asset.localIdentifier);
    }

    ~Installation()
    {
        if (library)
            QCoro::waitFor(library->writesSettled());
        judgements.reset();
        if (library)
            library->onNativeSnapshot = nullptr;
        memory.reset();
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
    std::unique_ptr<NativeMemory> memory;
    std::unique_ptr<Judgements> judgements;
    QHash<QString, QString> byName; // file name to local identifier
};

// Runs `action` once, on the GUI thread, where a step's timing line is logged:
// a point inside an exchange that a test can act at, in step with it.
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
    bool fired() const { return m_fired; }

private:
    QString m_label;
    std::function<void()> m_action;
    bool m_fired = false;
};

// Copies every file of one folder (photos and sidecars) into another.
void copyFolder(const QString& from, const QString& to)
{
    const QDir source(from);
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(source.filePath(name), QDir(to).filePath(name))) << name.toStdString();
}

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
    test::RawSqlite db(b->data.filePath(QStringLiteral("corvellane.store")), test::RawSqlite::Mode::readWrite);
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON Review BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    b->run();
    ASSERT_TRUE(b->sync->summary());
    EXPECT_TRUE(b->sync->summary()->contains(QStringLiteral("disk full"))) << b->sync->summary()->toStdString();
    EXPECT_FALSE(b->sync->lastRead());
    EXPECT_EQ(test::folderSnapshot(shared.path()), shared0) << "B wrote no file of its own";
    EXPECT_FALSE(b->stars(0));

    ASSERT_TRUE(db.exec("DROP TRIGGER refuse;"));
    db.close();
    b->run();
    EXPECT_EQ(b->stars(0), 4.0);
    EXPECT_TRUE(b->sync->lastRead());
}

// A has fingerprinted its photos and rated two; it has written its files.
void prepareA(Installation& a)
{
    for (int i = 0; i < 4; ++i) {
        auto print = std::make_unique<Fingerprint>(a.id(i), std::vector<float>(), 1'600'000'000.0 + i);
        print->setVector(printFor(i));
        a.context()->insert(std::move(print));
    }
    ASSERT_FALSE(a.context()->save());
    a.rate(0, 4);
    a.rate(2, 1);
    a.run();
}

TEST_F(TwoInstallationsTest, AnExchangeWalksItsStagesInOrderAndSaysWhatItDid)
{
    prepareA(*a);
    std::vector<QString> stages;
    QObject::connect(b->sync.get(), &LibrarySync::stageChanged, [&] { stages.push_back(b->sync->stageText()); });
    now += 10;
    b->run();

    const QString reading = QStringLiteral("reading file %1 of 2 (0 MB)\u2026");
    EXPECT_EQ(stages,
              (std::vector<QString>{LibrarySync::lookingStage, reading.arg(1), reading.arg(2),
                                    LibrarySync::matchingStage, LibrarySync::mergingStage, LibrarySync::burstsStage,
                                    LibrarySync::writingStage, QString()}));
    const QString host = SyncExport::deviceName();
    EXPECT_EQ(b->sync->summary(),
              QStringLiteral("From 2 files (%1): 2 ratings, 4 fingerprints, 0 bursts, 0 measures.\n"
                             "Changed here: 2 ratings, 4 fingerprints, 0 bursts, 0 photos' measures.\n"
                             "4 fingerprints in total.")
                  .arg(host));
    EXPECT_EQ(b->sync->lastRead(), std::optional<double>(now));
    EXPECT_FALSE(b->sync->pending());
    // Both own files were written by the full exchange.
    for (const QString& name :
         {SyncFolder::ratingsFileName(b->settings), SyncFolder::fingerprintsFileName(b->settings)})
        EXPECT_TRUE(QFileInfo::exists(QDir(shared.path()).filePath(name))) << name.toStdString();

    // Nothing new: no fingerprint came, so the bursts are not grouped again.
    stages.clear();
    now += 10;
    b->run();
    EXPECT_EQ(
        stages,
        (std::vector<QString>{LibrarySync::lookingStage, reading.arg(1), reading.arg(2), LibrarySync::matchingStage,
                              LibrarySync::mergingStage, LibrarySync::writingStage, QString()}));
}

TEST_F(TwoInstallationsTest, TheAutomaticCheckReadsOnlyChangedFilesAndWritesOnlyTheRatingsFile)
{
    prepareA(*a);
    b->run();
    const QString summary = b->sync->summary().value_or(QString());
    const QDir folder(shared.path());
    const QString bPrints = folder.filePath(SyncFolder::fingerprintsFileName(b->settings));
    const QString bRatings = folder.filePath(SyncFolder::ratingsFileName(b->settings));
    const auto check = [this] {
        QCoro::waitFor(b->sync->autoSync(b->context(), &b->similarity, b->library.get()));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };

    // Nothing newer in the folder: no exchange, the summary and the read time stay.
    int working = 0;
    QObject::connect(b->sync.get(), &LibrarySync::isWorkingChanged, [&] { ++working; });
    now += 10;
    check();
    EXPECT_EQ(working, 0);
    EXPECT_EQ(b->sync->summary(), summary);

    // A rates again: only its ratings file changed, and only that is read.
    ASSERT_TRUE(QFile::remove(bPrints));
    ASSERT_TRUE(QFile::remove(bRatings));
    now += 10;
    a->rate(1, 3);
    QCoro::waitFor(a->sync->writeOwnDecisions(a->context(), a->library.get(), 30));
    std::vector<QString> stages;
    QObject::connect(b->sync.get(), &LibrarySync::stageChanged, [&] { stages.push_back(b->sync->stageText()); });
    check();
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[1], QStringLiteral("reading file 1 of 1 (0 MB)\u2026"));
    EXPECT_EQ(b->stars(1), 3.0);
    ASSERT_TRUE(b->sync->summary());
    EXPECT_TRUE(b->sync->summary()->startsWith(
        QStringLiteral("From 1 file (%1): 3 ratings, 0 fingerprints").arg(SyncExport::deviceName())))
        << b->sync->summary()->toStdString();
    EXPECT_TRUE(QFileInfo::exists(bRatings));
    EXPECT_FALSE(QFileInfo::exists(bPrints)) << "the automatic check writes the ratings file only";
    EXPECT_EQ(b->sync->lastRead(), std::optional<double>(now));

    // Read once: the next check finds nothing again.
    working = 0;
    check();
    EXPECT_EQ(working, 0);
}

TEST_F(TwoInstallationsTest, AnOwnFileThatCouldNotBeWrittenIsWrittenAtTheNextCheck)
{
    const QDir folder(shared.path());
    const QString ratings = folder.filePath(SyncFolder::ratingsFileName(b->settings));
    const auto check = [this] { QCoro::waitFor(b->sync->autoSync(b->context(), &b->similarity, b->library.get())); };
    b->rate(0, 5);

    // The disk refuses the file: a directory stands where it goes.
    ASSERT_TRUE(folder.mkdir(SyncFolder::ratingsFileName(b->settings)));
    std::vector<QString> problems;
    QObject::connect(b->sync.get(), &LibrarySync::writeProblemChanged,
                     [&] { problems.push_back(b->sync->writeProblemText()); });
    QCoro::waitFor(b->sync->writeOwnDecisions(b->context(), b->library.get(), 30));
    EXPECT_TRUE(b->sync->owesRatings());
    ASSERT_TRUE(b->sync->writeProblem());
    EXPECT_FALSE(b->sync->writeProblem()->isEmpty());
    check(); // still refused: still owed, the problem stays
    EXPECT_TRUE(b->sync->owesRatings());
    EXPECT_EQ(problems.size(), 1u);

    ASSERT_TRUE(folder.rmdir(SyncFolder::ratingsFileName(b->settings)));
    check();
    EXPECT_FALSE(b->sync->owesRatings());
    EXPECT_FALSE(b->sync->writeProblem());
    ASSERT_TRUE(QFileInfo(ratings).isFile());
}

TEST_F(TwoInstallationsTest, AStoppedOrAbandonedExchangeLeavesNothingHalfDone)
{
    prepareA(*a);
    const QString shared0 = test::folderSnapshot(shared.path()).join(QLatin1Char('\n'));

    // Stopped as it starts to read: nothing merged, nothing written, nothing counted as read.
    QObject::connect(b->sync.get(), &LibrarySync::stageChanged, [this] {
        if (b->sync->stage() == LibrarySync::lookingStage)
            b->sync->stop();
    });
    QCoro::waitFor(b->sync->synchronise(b->context(), &b->similarity, b->library.get(), false));
    EXPECT_FALSE(b->sync->isWorking());
    EXPECT_FALSE(b->sync->stage());
    EXPECT_FALSE(b->sync->summary());
    EXPECT_FALSE(b->sync->lastRead());
    EXPECT_FALSE(b->stars(0));
    EXPECT_EQ(test::folderSnapshot(shared.path()).join(QLatin1Char('\n')), shared0);
    b->run(); // refused once stopped
    EXPECT_FALSE(b->sync->summary());

    // The object goes while its merge runs (the window closed): it waits for
    // the merge, saved whole, and the exchange ends there without touching
    // it: no final step, no own file, nothing counted as read.
    b->sync = std::make_unique<LibrarySync>(b->settings);
    QObject::connect(b->sync.get(), &LibrarySync::stageChanged, [this] {
        if (b->sync->stage() == LibrarySync::mergingStage)
            QTimer::singleShot(0, [this] { b->sync.reset(); });
    });
    auto abandoned = b->sync->synchronise(b->context(), &b->similarity, b->library.get(), false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !b->sync; }, 30000));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Whether the merge had begun when the object went depends on the
    // scheduler: either it was saved whole or nothing of it was.
    const std::optional<double> kept = b->stars(0);
    EXPECT_TRUE(!kept || *kept == 4.0) << kept.value_or(-1);
    EXPECT_EQ(test::folderSnapshot(shared.path()).join(QLatin1Char('\n')), shared0);
    EXPECT_FALSE(b->settings.contains(LibrarySync::lastReadKey));

    // The next one reads everything.
    b->sync = std::make_unique<LibrarySync>(b->settings);
    b->run();
    EXPECT_EQ(b->stars(0), 4.0);
    EXPECT_EQ(b->stars(2), 1.0);
}

// A judgement between whole stars is mirrored into the sidecar rounded (3.25
// as 3, 4.5 as 5). An installation that meets that sidecar, in a copy of the
// photo folder on its first start or in the one folder both installations
// share, takes the whole star; it must not outrank the judgement it echoes.
TEST_F(TwoInstallationsTest, AJudgementsWholeStarEchoInACopiedPhotoFolderNeverBeatsIt)
{
    QTemporaryDir photos, copied;
    copyFolder(photosA.path(), photos.path());
    auto first = std::make_unique<Installation>(photos.path(), shared.path(), true);
    ASSERT_TRUE(first->judgements->rate(first->id(0), 3.25));
    ASSERT_TRUE(first->judgements->rate(first->id(1), 4.5));
    QCoro::waitFor(first->library->writesSettled());
    ASSERT_EQ(XmpSidecar::readRating(XmpSidecar::pathFor(QDir(photos.path()).filePath(photoNames[0]))), 3);
    ASSERT_EQ(XmpSidecar::readRating(XmpSidecar::pathFor(QDir(photos.path()).filePath(photoNames[1]))), 5);
    now += 10;
    first->run();

    // The folder, sidecars and all, is copied to a second computer, whose first start follows.
    now += 3600;
    copyFolder(photos.path(), copied.path());
    auto second = std::make_unique<Installation>(copied.path(), shared.path(), true);
    EXPECT_EQ(second->stars(0), 3.0) << "ratings found in the sidecars show on the first start";
    now += 10;
    second->run();
    now += 10;
    first->run();
    now += 10;
    second->run();
    for (Installation* side : {first.get(), second.get()}) {
        EXPECT_EQ(side->stars(0), 3.25);
        EXPECT_EQ(side->stars(1), 4.5);
    }
}

TEST_F(TwoInstallationsTest, AJudgementsWholeStarEchoInOneSharedPhotoFolderNeverBeatsIt)
{
    QTemporaryDir photos;
    copyFolder(photosA.path(), photos.path());
    auto first = std::make_unique<Installation>(photos.path(), shared.path(), true);
    auto second = std::make_unique<Installation>(photos.path(), shared.path(), true);
    second->rate(0, 2); // an older judgement there
    now += 10;
    ASSERT_TRUE(first->judgements->rate(first->id(0), 3.25));
    ASSERT_TRUE(first->judgements->rate(first->id(1), 4.5));
    QCoro::waitFor(first->library->writesSettled());

    // The second installation sees the sidecars change, later.
    now += 60;
    ASSERT_TRUE(test::waitUntil([&] { return second->stars(0) == 3.0 && second->stars(1) == 5.0; }, 10000))
        << second->stars(0).value_or(-1) << " " << second->stars(1).value_or(-1);
    now += 10;
    first->run();
    now += 10;
    second->run();
    now += 10;
    first->run();
    for (Installation* side : {first.get(), second.get()}) {
        EXPECT_EQ(side->stars(0), 3.25);
        EXPECT_EQ(side->stars(1), 4.5);
    }

    // Another program really changes a rating: that reaches both installations.
    now += 60;
    ASSERT_TRUE(XmpSidecar::writeRating(XmpSidecar::pathFor(QDir(photos.path()).filePath(photoNames[1])), 2));
    ASSERT_TRUE(test::waitUntil([&] { return first->stars(1) == 2.0 && second->stars(1) == 2.0; }, 10000))
        << first->stars(1).value_or(-1) << " " << second->stars(1).value_or(-1);
    now += 10;
    first->run();
    second->run();
    first->run();
    for (Installation* side : {first.get(), second.get()}) {
        EXPECT_EQ(side->stars(0), 3.25);
        EXPECT_EQ(side->stars(1), 2.0);
    }
}

// Byte-identical copies share one cloud identifier: a judgement of one copy
// must never land on the other, on either installation.
TEST_F(TwoInstallationsTest, IdenticalCopiesNeverSwapTheirJudgements)
{
    QTemporaryDir here, there;
    for (const QTemporaryDir* dir : {&here, &there}) {
        copyFolder(photosA.path(), dir->path());
        ASSERT_TRUE(QFile::copy(QDir(dir->path()).filePath(photoNames[0]),
                                QDir(dir->path()).filePath(QStringLiteral("copy.jpg"))));
    }
    Installation first(here.path(), shared.path());
    Installation second(there.path(), shared.path());
    const auto copyOf = [](Installation& side) { return side.byName.value(QStringLiteral("copy.jpg")); };
    const auto starsOf = [](Installation& side, const QString& id) -> std::optional<double> {
        auto found = side.context()->fetchWhere<Review>(Review::AssetID, id).objects;
        return !found.empty() && found.front()->isRated() ? std::optional<double>(found.front()->weight())
                                                          : std::nullopt;
    };
    ASSERT_FALSE(copyOf(first).isEmpty());
    ASSERT_FALSE(copyOf(second).isEmpty());

    first.rate(0, 5); // the one to keep
    now += 10;
    Review::upsert(copyOf(first), first.context(), [](Review& review) { review.set(0); });
    ASSERT_FALSE(first.context()->save());
    first.rate(2, 3); // a photo without a copy still travels
    now += 10;
    first.run();
    second.run();
    EXPECT_FALSE(starsOf(second, second.id(0))) << "no copy takes a judgement meant for either";
    EXPECT_FALSE(starsOf(second, copyOf(second)));
    EXPECT_EQ(second.stars(2), 3.0);

    // The other side judges its copy; the first side's copies keep their own.
    now += 10;
    Review::upsert(copyOf(second), second.context(), [](Review& review) { review.set(1); });
    ASSERT_FALSE(second.context()->save());
    now += 10;
    second.run();
    first.run();
    EXPECT_EQ(starsOf(first, first.id(0)), 5.0);
    EXPECT_EQ(starsOf(first, copyOf(first)), 0.0);
    EXPECT_EQ(starsOf(second, copyOf(second)), 1.0);
    EXPECT_FALSE(starsOf(second, second.id(0)));
}

// A share that is not mounted leaves its empty mount point at the path: that
// folder is not taken for the shared one, and the sync says so; back again,
// the share receives what was owed.
TEST_F(TwoInstallationsTest, AFolderStandingWhereTheSharedOneWasIsToldAndNotTaken)
{
    a->rate(0, 4);
    now += 10;
    a->run();
    const QString away = shared.path() + QStringLiteral("-away");
    ASSERT_TRUE(QDir().rename(shared.path(), away));
    ASSERT_TRUE(QDir().mkdir(shared.path()));

    now += 10;
    a->rate(1, 2);
    a->run();
    EXPECT_EQ(a->sync->summary(), LibrarySync::replacedText);
    EXPECT_TRUE(a->sync->folderUnavailable());
    EXPECT_TRUE(a->sync->folderReplaced());
    QCoro::waitFor(a->sync->writeOwnDecisions(a->context(), a->library.get(), 30));
    EXPECT_EQ(a->sync->writeProblem(), LibrarySync::replacedText);
    EXPECT_TRUE(a->sync->owesRatings());
    EXPECT_TRUE(QDir(shared.path()).isEmpty()) << "nothing was written into the stand-in";
    EXPECT_EQ(SyncFolder::availability(a->settings), SyncFolder::Availability::replaced);

    // The share is back.
    ASSERT_TRUE(QDir().rmdir(shared.path()));
    ASSERT_TRUE(QDir().rename(away, shared.path()));
    now += 10;
    QCoro::waitFor(a->sync->autoSync(a->context(), &a->similarity, a->library.get()));
    EXPECT_FALSE(a->sync->writeProblem());
    EXPECT_FALSE(a->sync->folderUnavailable());
    b->run();
    EXPECT_EQ(b->stars(0), 4.0);
    EXPECT_EQ(b->stars(1), 2.0);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces a file's content, keeping its size and modification time.
void overwriteInPlace(const QString& path, const QByteArray& content)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// A file under this installation's name that is not the one it wrote last
// is never written over: one there before its first write, an older copy of
// its own put back from a backup. It takes a new device ID, says so, and the
// file is read as another's. The same file fetched again (a cloud drive's new
// copy of it) is still its own.
TEST_F(TwoInstallationsTest, AFileUnderTheOwnNameThatWasNotWrittenLastIsNeverWrittenOver)
{
    const QDir folder(shared.path());
    // Before the first write: B's file under A's name.
    b->rate(1, 3);
    now += 10;
    b->run();
    const QString first = SyncFolder::deviceID(a->settings);
    const QString firstFile = folder.filePath(SyncFolder::ratingsFileName(a->settings));
    ASSERT_TRUE(QFile::copy(folder.filePath(SyncFolder::ratingsFileName(b->settings)), firstFile));
    const QByteArray notMine = contentOf(firstFile);
    a->rate(0, 4);
    QCoro::waitFor(a->sync->writeOwnDecisions(a->context(), a->library.get(), 30));
    EXPECT_EQ(contentOf(firstFile), notMine);
    ASSERT_TRUE(a->sync->writeProblem());
    EXPECT_TRUE(a->sync->writeProblem()->contains(first)) << a->sync->writeProblem()->toStdString();
    const QString second = SyncFolder::deviceID(a->settings);
    EXPECT_NE(second, first);
    now += 10;
    a->run();
    EXPECT_EQ(a->stars(1), 3.0) << "read as another's";
    EXPECT_FALSE(a->sync->writeProblem());

    // The same file fetched again: another inode and date, the same content.
    const QString ratings = folder.filePath(SyncFolder::ratingsFileName(a->settings));
    QTemporaryDir backup;
    const QString older = backup.filePath(QStringLiteral("older"));
    ASSERT_TRUE(QFile::copy(ratings, older));
    ASSERT_TRUE(QFile::remove(ratings));
    ASSERT_TRUE(QFile::copy(older, ratings));
    now += 10;
    a->rate(0, 2);
    a->run();
    EXPECT_EQ(SyncFolder::deviceID(a->settings), second);
    EXPECT_NE(contentOf(ratings), contentOf(older)) << "written over as its own";

    // An older copy put back.
    ASSERT_TRUE(QFile::remove(ratings));
    ASSERT_TRUE(QFile::copy(older, ratings));
    now += 10;
    a->rate(2, 5);
    a->run();
    EXPECT_EQ(contentOf(ratings), contentOf(older));
    EXPECT_NE(SyncFolder::deviceID(a->settings), second);
    ASSERT_TRUE(a->sync->summary());
    EXPECT_TRUE(a->sync->summary()->contains(second)) << a->sync->summary()->toStdString();
    now += 10;
    a->run();
    b->run();
    EXPECT_EQ(b->stars(0), 2.0) << "the older copy's 4 stars lose to the 2 written since";
    EXPECT_EQ(b->stars(2), 5.0);
}

// Settings copied to another installation (another computer, another home)
// carry the device ID and what was kept of the last write. The copy takes an
// ID of its own before it writes: the first one's file stays as it was, and
// the two exchange from the first sync on.
TEST_F(TwoInstallationsTest, ACopyOfTheSettingsWritesUnderADeviceIDOfItsOwn)
{
    a->rate(0, 4);
    now += 10;
    a->run();
    const QString first = SyncFolder::deviceID(a->settings);
    const QString firstFile = QDir(shared.path()).filePath(SyncFolder::ratingsFileName(a->settings));
    const QByteArray written = contentOf(firstFile);
    for (const QString& key : a->settings.allKeys())
        if (key.startsWith(QStringLiteral("sync.")) && key != SyncFolder::bookmarkKey)
            b->settings.setRawValue(key, a->settings.rawValue(key));

    now += 10;
    b->rate(1, 3);
    b->run();
    EXPECT_NE(SyncFolder::deviceID(b->settings), first);
    EXPECT_EQ(contentOf(firstFile), written) << "the first one's file is left as it was";
    EXPECT_EQ(b->stars(0), 4.0) << "and read as another's";
    EXPECT_FALSE(b->sync->writeProblem());

    now += 10;
    a->rate(2, 2);
    a->run();
    EXPECT_EQ(SyncFolder::deviceID(a->settings), first);
    EXPECT_FALSE(a->sync->writeProblem());
    b->run();
    for (Installation* side : {a.get(), b.get()}) {
        EXPECT_EQ(side->stars(0), 4.0);
        EXPECT_EQ(side->stars(1), 3.0);
        EXPECT_EQ(side->stars(2), 2.0);
    }
}

// Found another's file under the own name, a full exchange writes nothing
// more under that ID: the fingerprints file goes out under the new one, owed
// to the next check.
TEST_F(TwoInstallationsTest, AnExchangeThatFindsAnothersFileUnderItsNameWritesNothingMoreUnderIt)
{
    const QDir folder(shared.path());
    b->rate(1, 3);
    now += 10;
    b->run();
    const QString first = SyncFolder::deviceID(a->settings);
    ASSERT_TRUE(QFile::copy(folder.filePath(SyncFolder::ratingsFileName(b->settings)),
                            folder.filePath(SyncFolder::ratingsFileName(a->settings))));
    a->rate(0, 4);
    now += 10;
    a->run();
    ASSERT_TRUE(a->sync->summary());
    EXPECT_TRUE(a->sync->summary()->contains(first)) << a->sync->summary()->toStdString();
    EXPECT_FALSE(folder.exists(QStringLiteral("pindlex-%1-fingerprints.pxsync").arg(first)));
    EXPECT_NE(SyncFolder::deviceID(a->settings), first);
    EXPECT_TRUE(a->sync->owesFingerprints());

    QCoro::waitFor(a->sync->autoSync(a->context(), &a->similarity, a->library.get()));
    EXPECT_TRUE(QFileInfo(folder.filePath(SyncFolder::ratingsFileName(a->settings))).isFile());
    EXPECT_TRUE(QFileInfo(folder.filePath(SyncFolder::fingerprintsFileName(a->settings))).isFile());
    EXPECT_FALSE(a->sync->owesFingerprints());
    EXPECT_FALSE(a->sync->writeProblem());
}

// An earlier version kept no record of the last write: its file, which names
// this computer and holds the rows last written, is this installation's.
TEST_F(TwoInstallationsTest, AnOwnFileWithoutARecordOfItsWriteIsWrittenAgainUnderTheSameID)
{
    a->rate(0, 4);
    now += 10;
    a->run();
    const QString id = SyncFolder::deviceID(a->settings);
    for (const QString& key : {SyncExport::ratingsWrittenKey, SyncExport::fingerprintsWrittenKey})
        a->settings.remove(key);
    const QString ratings = QDir(shared.path()).filePath(SyncFolder::ratingsFileName(a->settings));
    const QByteArray before = contentOf(ratings);

    a->rate(1, 2);
    now += 10;
    a->run();
    EXPECT_FALSE(a->sync->writeProblem());
    ASSERT_TRUE(a->sync->summary());
    EXPECT_EQ(*a->sync->summary(), LibrarySync::noOtherFilesText);
    EXPECT_EQ(SyncFolder::deviceID(a->settings), id);
    EXPECT_NE(contentOf(ratings), before) << "written again";
    b->run();
    EXPECT_EQ(b->stars(0), 4.0);
    EXPECT_EQ(b->stars(1), 2.0);
}

const char* const killedVariable = "CORVELLANE_TEST_OWN_FILE_KILLED";

// The killed run, in a process of its own: one write kept in full, then a
// second that dies the moment its ratings file is in place.
TEST(TwoInstallationsKilledChild, WritesOnceThenDiesWithItsNextFileInPlace)
{
    const QStringList given = qEnvironmentVariable(killedVariable).split(QLatin1Char('\n'));
    if (given.size() != 4)
        GTEST_SKIP() << "runs only as the killed run of another test";
    const QDir root(given[0]);
    // The parent's homes: the same settings file and data folder, or this run is another installation.
    qputenv("XDG_CONFIG_HOME", given[1].toUtf8());
    qputenv("XDG_DATA_HOME", given[2].toUtf8());
    ImagingLibraries::initialize("tests");
    Installation run(root.filePath(QStringLiteral("photos")), root.filePath(QStringLiteral("shared")), false, given[3],
                     root.filePath(QStringLiteral("store")));
    ASSERT_TRUE(run.settings.fileName().startsWith(given[1])) << run.settings.fileName().toStdString();
    run.rate(0, 4);
    run.run();
    ASSERT_FALSE(run.sync->writeProblem());
    SyncExport::filePlaced = [](const QString& name) {
        if (name.endsWith(QStringLiteral("-ratings.pxsync")))
            ::kill(::getpid(), SIGKILL);
    };
    run.rate(1, 2);
    run.run();
    ADD_FAILURE() << "the run was to die with its file in place";
}

// Killed between placing its file and storing what it keeps of it, the next
// start still finds that file its own: it writes it again under the same ID.
TEST(TwoInstallationsKilled, AFileInPlaceWhenTheRunDiedIsTheInstallationsOwnAtTheNextStart)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    for (const char* folder : {"photos", "shared", "store"})
        ASSERT_TRUE(dir.mkpath(QString::fromLatin1(folder)));
    ASSERT_TRUE(Paths::ensureDirectory(Paths::dataDirectory()));
    for (int i = 0; i < photoNames.size(); ++i) {
        QImage image(48 + i * 8, 32, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 80, 200, 180));
        ASSERT_TRUE(image.save(dir.filePath(QStringLiteral("photos/") + photoNames[i]), "JPEG", 90));
    }
    const QString suite = QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QString::fromLatin1(killedVariable),
        QStringList{root.path(), qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("XDG_DATA_HOME"), suite}
            .join(QLatin1Char('\n')));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TwoInstallationsKilledChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    Installation next(dir.filePath(QStringLiteral("photos")), dir.filePath(QStringLiteral("shared")), false, suite,
                      dir.filePath(QStringLiteral("store")));
    const QString id = next.settings.stringValue(SyncFolder::deviceIDKey);
    const QString ratings = dir.filePath(QStringLiteral("shared/pindlex-%1-ratings.pxsync").arg(id));
    const std::optional<SyncFile::Payload> placed = SyncFile::read(ratings);
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->ratings.size(), 2u) << "the second write's file is in place";

    next.rate(2, 5);
    next.run();
    EXPECT_FALSE(next.sync->writeProblem());
    ASSERT_TRUE(next.sync->summary());
    EXPECT_EQ(*next.sync->summary(), LibrarySync::noOtherFilesText);
    EXPECT_EQ(SyncFolder::deviceID(next.settings), id);
    const std::optional<SyncFile::Payload> written = SyncFile::read(ratings);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->ratings.size(), 3u) << "written again as its own";
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("shared"))).entryList({QStringLiteral("*-ratings.pxsync")}).size(), 1);
}

// A peer's file refused for a passing reason (caught half copied, with its
// final size and date) is read by the next full sync. The automatic check
// leaves it until it changes, or until the program is another version.
TEST_F(TwoInstallationsTest, AFullSyncReadsAFileThatOnceCouldNotBeRead)
{
    const QString file = QDir(shared.path()).filePath(SyncFolder::ratingsFileName(b->settings));
    const auto refusedOnce = [&](int photo, double stars) {
        b->rate(photo, stars);
        now += 10;
        b->run();
        const QByteArray whole = contentOf(file);
        overwriteInPlace(file, QByteArray(whole.size(), '\0'));
        now += 10;
        a->run();
        ASSERT_TRUE(a->sync->summary());
        EXPECT_TRUE(a->sync->summary()->contains(SyncReading::unreadableText(1))) << a->sync->summary()->toStdString();
        EXPECT_FALSE(a->stars(photo));
        overwriteInPlace(file, whole);
        now += 10;
        QCoro::waitFor(a->sync->autoSync(a->context(), &a->similarity, a->library.get()));
        EXPECT_FALSE(a->stars(photo)) << "spared by the automatic check";
    };

    refusedOnce(0, 4);
    now += 10;
    a->run();
    EXPECT_EQ(a->stars(0), 4.0);
    EXPECT_FALSE(a->sync->summary()->contains(SyncReading::unreadableText(1)));

    refusedOnce(1, 3);
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(version + QStringLiteral(".1"));
    now += 10;
    QCoro::waitFor(a->sync->autoSync(a->context(), &a->similarity, a->library.get()));
    QCoreApplication::setApplicationVersion(version);
    EXPECT_EQ(a->stars(1), 3.0) << "another version forgets what this one could not read";
}

// A peer's current fingerprint in place of a stale one here regroups the
// bursts: the photo that its stale vector kept out joins its burst.
TEST_F(TwoInstallationsTest, AFingerprintReplacedByASyncRegroupsTheBursts)
{
    // Photos 2 and 3 a burst here (and their own, so the stored bursts are
    // not empty); photo 1's vector of an older kind keeps it from photo 0.
    const auto near = [](int direction, bool tilted) {
        std::vector<float> values(VisualFingerprint::valueCount, 0.0f);
        values[size_t(direction)] = tilted ? 0.995f : 1.0f;
        if (tilted)
            values[size_t(direction + 1)] = 0.0999f;
        return HalfFloat::pack(VisualFingerprint::stored(values));
    };
    const QByteArray vectors[4] = {printFor(0), QByteArray(64, '\x01'), near(500, false), near(500, true)};
    for (int i = 0; i < 4; ++i) {
        auto print = std::make_unique<Fingerprint>(b->id(i), std::vector<float>(), 1'600'000'000.0 + i);
        print->setVector(vectors[i]);
        b->context()->insert(std::move(print));
    }
    ASSERT_FALSE(b->context()->save());
    QCoro::waitFor(b->similarity.loadGroups(b->context()));
    auto bursts = [&] {
        QList<QStringList> found;
        for (Series* series : b->context()->fetchAll<Series>().objects) {
            QStringList members = series->members();
            members.sort();
            found.push_back(members);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto pair = [&](int x, int y) {
        QStringList members{b->id(x), b->id(y)};
        members.sort();
        return members;
    };
    ASSERT_EQ(bursts(), QList<QStringList>{pair(2, 3)}) << "the stale vector keeps photo 1 out of its burst";

    prepareA(*a);
    now += 10;
    b->run();
    QList<QStringList> expected{pair(0, 1), pair(2, 3)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bursts(), expected);
}

// Ratings taken from another installation reach this one's sidecars like
// its own judgements, so other programs see them.
TEST_F(TwoInstallationsTest, RatingsFromAnotherInstallationAreMirroredIntoTheSidecars)
{
    QTemporaryDir photos;
    copyFolder(photosA.path(), photos.path());
    auto mirrored = std::make_unique<Installation>(photos.path(), shared.path(), true);
    a->rate(0, 4);
    a->rate(1, 3.25);
    now += 10;
    a->run();
    now += 10;
    mirrored->run();
    ASSERT_EQ(mirrored->stars(0), 4.0);
    QCoro::waitFor(mirrored->library->writesSettled());
    const auto sidecar = [&](int photo) {
        return XmpSidecar::readRating(XmpSidecar::pathFor(QDir(photos.path()).filePath(photoNames[photo])));
    };
    EXPECT_EQ(sidecar(0), 4);
    EXPECT_EQ(sidecar(1), 3);
    EXPECT_EQ(mirrored->stars(1), 3.25) << "its own echo does not come back as a change";
}

// The stars a merge took are mirrored after it ends; a photo the user judges
// in between keeps the judgement, in the store and in the sidecar, also once
// the library's view of the sidecars has come back into the store.
TEST_F(TwoInstallationsTest, AJudgementMadeWhileAMergeEndsIsWhatTheSidecarKeeps)
{
    QTemporaryDir photos;
    copyFolder(photosA.path(), photos.path());
    auto mine = std::make_unique<Installation>(photos.path(), shared.path(), true);
    a->rate(0, 2);
    a->rate(1, 3);
    now += 10;
    a->run();

    now += 10;
    auto judging = std::make_shared<AtTimingLine>(QStringLiteral("sync.merge"), [&] {
        EXPECT_EQ(mine->stars(0), 2.0) << "the merge took the other installation's stars";
        now += 1;
        EXPECT_TRUE(mine->judgements->rate(mine->id(0), 5));
    });
    const std::shared_ptr<LogSink> previous = Log::setSink(judging);
    mine->run();
    Log::setSink(previous);
    ASSERT_TRUE(judging->fired());

    // Every write lands and is seen back by the library.
    QCoro::waitFor(mine->library->writesSettled());
    ASSERT_TRUE(test::waitUntil([&] { return mine->library->intendedRatings().isEmpty(); }, 10000));
    const auto sidecar = [&](int photo) {
        return XmpSidecar::readRating(XmpSidecar::pathFor(QDir(photos.path()).filePath(photoNames[photo])));
    };
    EXPECT_EQ(sidecar(0), 5);
    EXPECT_EQ(mine->stars(0), 5.0);
    EXPECT_EQ(sidecar(1), 3) << "the other merged stars are mirrored as before";
    EXPECT_EQ(mine->stars(1), 3.0);
}

// A store may take a newer rating (a merge's save) while this program's own
// write of the value it replaced is still on its way to the sidecar: that
// write seen back is not the library's change, and never outranks it.
TEST_F(TwoInstallationsTest, ItsOwnWriteSeenBackNeverOutranksWhatTheStoreTookSince)
{
    QTemporaryDir photos;
    copyFolder(photosA.path(), photos.path());
    auto mine = std::make_unique<Installation>(photos.path(), shared.path(), true);
    ASSERT_TRUE(mine->judgements->rate(mine->id(0), 5));
    now += 10;
    {
        std::unique_ptr<ModelContext> merging = mine->container->makeContext();
        ASSERT_TRUE(merging);
        const FetchResult<Review> found = merging->fetchWhere<Review>(Review::AssetID, mine->id(0));
        ASSERT_EQ(found.objects.size(), 1u);
        found.objects.front()->setWeight(2);
        found.objects.front()->setUpdatedAt(now);
        ASSERT_FALSE(merging->save());
    }

    QCoro::waitFor(mine->library->writesSettled());
    ASSERT_TRUE(test::waitUntil([&] { return mine->library->intendedRatings().isEmpty(); }, 10000));
    EXPECT_EQ(mine->stars(0), 2.0);
}

} // namespace
} // namespace corvellane
