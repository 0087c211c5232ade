// The imaging headers before Qt's.
#include "ImportFixture.h"
#include "ImportPhotos.h"
#include "support/TestClock.h"

#include "import/ImportImages.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"

#include <QSignalSpy>

#include <sys/stat.h>

namespace corvellane::test {
namespace {

class ImportImagesTest : public ImportFixture
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    QString folder;

    void SetUp() override
    {
        ImportFixture::SetUp();
        folder = folderOnVolume(QStringLiteral("card"));
        ImportImages::thumbnails().clear();
        ImportImages::frames().clear();
    }

    QString at(const QString& relative) const { return folder + u'/' + relative; }

    static QImage loaded(const QString& path, int side)
    {
        QImage result;
        bool done = false;
        auto task = [&]() -> QCoro::Task<> {
            QCoro::Task<QImage> loading = ImportImages::load(path, side);
            result = co_await loading;
            done = true;
        };
        QCoro::Task<> running = task();
        while (!done)
            TestClock::settle();
        return result;
    }

    std::unique_ptr<ImportSession> scannedSession()
    {
        auto session = ImportSession::open(folder, *settings);
        session->scan();
        while (session->isScanning())
            TestClock::settle();
        return session;
    }

    static void finish(QCoro::Task<>& task)
    {
        while (!task.isReady())
            TestClock::settle();
    }
};

TEST(ImportImageCacheTest, BoundedByCountAndByBytesLeastRecentFirst)
{
    QImage small(10, 10, QImage::Format_RGB32); // 400 bytes
    ImportImageCache cache(3, 1000);
    cache.insert(QStringLiteral("a"), small);
    cache.insert(QStringLiteral("b"), small);
    EXPECT_FALSE(cache.find(QStringLiteral("a")).isNull()); // "b" is now the oldest
    cache.insert(QStringLiteral("c"), small); // 1200 bytes would exceed the bound
    EXPECT_TRUE(cache.find(QStringLiteral("b")).isNull());
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.bytes(), 800);

    ImportImageCache counted(2, 1 << 20);
    for (const char* key : {"a", "b", "c"})
        counted.insert(QString::fromLatin1(key), small);
    EXPECT_EQ(counted.count(), 2);
    EXPECT_TRUE(counted.find(QStringLiteral("a")).isNull());

    // One image larger than the whole bound is not kept, and pushes nothing out.
    counted.insert(QStringLiteral("huge"), QImage(1000, 1000, QImage::Format_RGB32));
    EXPECT_EQ(counted.count(), 2);
    EXPECT_TRUE(counted.find(QStringLiteral("huge")).isNull());
}

TEST_F(ImportImagesTest, ImagesAreMadeUprightOnceAndKeptPerSide)
{
    writeJpeg(at(QStringLiteral("big.jpg")), 1600, 1200);
    writeJpeg(at(QStringLiteral("turned.jpg")), 1600, 1200, {{"Exif.Image.Orientation", "6"}});
    const QImage grid = loaded(at(QStringLiteral("big.jpg")), 400);
    EXPECT_EQ(grid.size(), QSize(400, 300));
    EXPECT_EQ(loaded(at(QStringLiteral("big.jpg")), 400).cacheKey(), grid.cacheKey());
    EXPECT_EQ(loaded(at(QStringLiteral("turned.jpg")), 400).size(), QSize(300, 400));
    EXPECT_EQ(loaded(at(QStringLiteral("big.jpg")), 3200).size(), QSize(1600, 1200)); // never enlarged
    EXPECT_EQ(ImportImages::thumbnails().count(), 2);
    EXPECT_EQ(ImportImages::frames().count(), 1);

    // A RAW file shows its embedded preview.
    writeDng(at(QStringLiteral("camera.dng")), 64, 48, QSize(320, 240), Qt::blue, {{"Exif.Image.Orientation", "1"}});
    const QImage raw = loaded(at(QStringLiteral("camera.dng")), 400);
    EXPECT_EQ(raw.size(), QSize(320, 240));
    EXPECT_GT(qBlue(raw.pixel(160, 120)), 200);

    writeAll(at(QStringLiteral("broken.jpg")), "no image here");
    EXPECT_TRUE(loaded(at(QStringLiteral("broken.jpg")), 400).isNull());
    EXPECT_TRUE(loaded(at(QStringLiteral("broken.jpg")), 400).isNull());
    EXPECT_EQ(ImportImages::thumbnails().count(), 3);
}

TEST_F(ImportImagesTest, PrefetchPublishesEveryTenthAndTheEnd)
{
    for (int i = 0; i < 25; ++i)
        writeJpeg(at(QStringLiteral("p%1.jpg").arg(i)), 48, 32);
    TestClock clock;
    auto session = scannedSession();
    std::vector<int> ready;
    std::vector<bool> prefetching;
    QObject::connect(session.get(), &ImportSession::thumbnailsReadyChanged,
                     [&] { ready.push_back(session->thumbnailsReady()); });
    QObject::connect(session.get(), &ImportSession::isPrefetchingChanged,
                     [&] { prefetching.push_back(session->isPrefetching()); });
    QCoro::Task<> prefetch = session->prefetchThumbnails();
    finish(prefetch);
    EXPECT_EQ(ready, (std::vector<int>{10, 20, 25}));
    EXPECT_EQ(prefetching, (std::vector<bool>{true, false}));
    EXPECT_EQ(ImportImages::thumbnails().count(), 25);

    // Cancelled before it starts: nothing more, and the flag falls back.
    Cancellation cancelled;
    cancelled.cancel();
    ready.clear();
    QCoro::Task<> stopped = session->prefetchThumbnails(cancelled);
    finish(stopped);
    EXPECT_TRUE(ready.empty());
    EXPECT_FALSE(session->isPrefetching());
}

TEST_F(ImportImagesTest, ScoringSkipsWhatIsScoredRetriesFailuresAndWritesEveryTenth)
{
    for (int i = 0; i < 25; ++i)
        writeJpeg(at(QStringLiteral("s%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 64, 48, {},
                  QColor(40 + 8 * i, 120, 200 - 6 * i), 20);
    TestClock clock;
    QString scoresPath;
    {
        auto session = ImportSession::open(folder, *settings);
        scoresPath = ImportFiles::file(session->storeName(), QStringLiteral("-scores"));
    }
    writeAll(scoresPath,
             R"({"s00.jpg":{"overall":0.9,"utility":false},"s01.jpg":{"overall":-0.9,"utility":true},)"
             R"("s02.jpg":{"overall":0.1,"utility":false},"elsewhere.jpg":{"overall":0.3,"utility":false}})");
    auto session = scannedSession();
    ASSERT_EQ(session->items().size(), 25u);
    writeAll(at(QStringLiteral("s10.jpg")), "damaged since the scan");

    std::vector<int> scored;
    QObject::connect(session.get(), &ImportSession::scoredChanged, [&] { scored.push_back(session->scored()); });
    QSignalSpy scoreSpy(session.get(), &ImportSession::scoresChanged);
    QCoro::Task<> scoring = session->scoreAll();
    finish(scoring);
    EXPECT_EQ(scored, (std::vector<int>{3, 13, 23, 25}));
    EXPECT_EQ(scoreSpy.count(), 21);
    EXPECT_FALSE(session->isScoring());
    EXPECT_EQ(session->scores().at(QStringLiteral("s01.jpg")), (ImportScore{-0.9f, true}));
    EXPECT_FALSE(session->score(QStringLiteral("s10.jpg")));
    for (const auto& [id, score] : session->scores()) {
        EXPECT_TRUE(std::isfinite(score.overall)) << id.toStdString();
        EXPECT_GE(score.overall, -1.0f);
        EXPECT_LE(score.overall, 1.0f);
    }
    const ImportFiles::Scores written = ImportFiles::readScores(scoresPath);
    EXPECT_EQ(written.size(), 25u); // 24 photos and the one no longer in the folder
    EXPECT_EQ(written, session->scores());

    // The failed one is tried again; once it is readable, every photo has a score.
    writeJpeg(at(QStringLiteral("s10.jpg")), 64, 48, {}, Qt::gray, 20);
    scored.clear();
    QCoro::Task<> again = session->scoreAll();
    finish(again);
    EXPECT_EQ(scored, (std::vector<int>{24, 25}));
    EXPECT_TRUE(session->score(QStringLiteral("s10.jpg")));

    // Nothing left to score: no flag, no write.
    struct stat before
    {
    };
    ::stat(QFile::encodeName(scoresPath).constData(), &before);
    QSignalSpy scoringSpy(session.get(), &ImportSession::isScoringChanged);
    QCoro::Task<> idle = session->scoreAll();
    finish(idle);
    EXPECT_EQ(scoringSpy.count(), 0);
    struct stat after
    {
    };
    ::stat(QFile::encodeName(scoresPath).constData(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

} // namespace
} // namespace corvellane::test
