// The imaging headers come before Qt's: glib uses the word "signals".
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <vips/vips8>

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FreedesktopThumbnails.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/CapturingLogSink.h"
#include "support/ScopedEnv.h"
#include "support/TestPhotos.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvellane;

namespace {

// One call of a request's callback, as fetch records it. A null image that is not degraded is the
// final answer of a request that failed.
struct Delivery
{
    QImage image;
    bool degraded = false;
};

// Gives a test a temporary folder for its photos, the manager's thumbnail directory and, where
// XDG_CACHE_HOME is pointed at it, the shared thumbnail cache. The managers are made in the tests
// themselves: a second manager over the same folder acts as a restart, with the disk cache kept
// and the memory cache empty.
class ImageManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("photos"));
        // The sink belongs to the whole process, so the earlier one is kept and put back in
        // TearDown. While the test runs, log->lines can count what was written.
        previousSink = Log::setSink(log);
    }
    void TearDown() override { Log::setSink(previousSink); }

    // Managers made from the same configuration share one thumbnail directory, so what one stores
    // on disk another can find.
    ImageManager::Configuration configuration() const
    {
        ImageManager::Configuration config;
        config.thumbnailDirectory = dir.filePath(QStringLiteral("thumbnails"));
        config.threads = 2;
        return config;
    }

    QString photoPath(const QString& name) const { return dir.filePath(QStringLiteral("photos/") + name); }
    // The shared freedesktop cache of this test: $XDG_CACHE_HOME/thumbnails.
    QString sharedThumbnailRoot() const { return dir.filePath(QStringLiteral("xdg-cache/thumbnails")); }

    // A photo of one colour with a white band along its top, so orientation shows.
    QString makeJpeg(const QString& name, int width, int height, QColor colour = Qt::red) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        // The band takes an eighth of the height, rounded down: a photo 200 high gets 25 white
        // rows.
        for (int y = 0; y < height / 8; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(255, 255, 255));
        const QString path = photoPath(name);
        // JPEG does not keep colours exactly, which is why the tests compare channels with
        // thresholds instead of equal values.
        EXPECT_TRUE(image.save(path, "JPEG", 90));
        return path;
    }

    static Asset assetFor(const QString& path) { return test::assetForFile(path); }

    // Requests and waits for the final delivery; every delivery in order.
    static std::vector<Delivery> fetch(ImageManager& manager, const Asset& asset, QSize target, ImageContentMode mode,
                                       ImageDeliveryMode delivery = ImageDeliveryMode::opportunistic)
    {
        // Held by shared pointers and copied into the callback, because the callback can outlive
        // this function: after a timeout the request is still pending, and a late delivery must
        // not write to a dead stack frame.
        auto deliveries = std::make_shared<std::vector<Delivery>>();
        auto finished = std::make_shared<bool>(false);
        manager.requestImage(asset, target, mode, ImageRequestOptions{delivery, ImageResizeMode::exact, false},
                             [deliveries, finished](const QImage& image, bool degraded) {
                                 // The flag stays true after fetch has returned, so a surplus
                                 // delivery that arrives during a later wait in the same test is
                                 // caught here as well.
                                 EXPECT_FALSE(*finished) << "a delivery after the final one";
                                 deliveries->push_back({image, degraded});
                                 *finished = !degraded;
                             });
        // Waiting runs the event loop, through which the deliveries come; blocking the thread
        // instead would hold them up. After 20 seconds the test is marked failed, and whatever
        // came so far is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return *finished; }, 20000));
        return *deliveries;
    }

    static QImage finalImage(ImageManager& manager, const Asset& asset, QSize target,
                             ImageContentMode mode = ImageContentMode::aspectFill)
    {
        // The last delivery is the final one unless fetch timed out. The result is null when the
        // photo could not be decoded, so callers can test failure with isNull.
        const std::vector<Delivery> deliveries = fetch(manager, asset, target, mode);
        return deliveries.empty() ? QImage() : deliveries.back().image;
    }

    // The middle pixel lies clear of the white band makeJpeg paints, so it shows the photo's own
    // colour whichever way the photo is turned.
    static QColor centre(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

    // Counts the JPEG files the manager left in its disk cache. Subfolders are searched because an
    // entry lies in a folder named after the first two characters of its key. A directory that was
    // not made yet counts as 0.
    int cachedThumbnailFiles() const
    {
        int count = 0;
        for (QDirIterator it(dir.filePath(QStringLiteral("thumbnails")), {QStringLiteral("*.jpg")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++count;
        return count;
    }

    QTemporaryDir dir;
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

TEST_F(ImageManagerTest, ScalesDownToFitOrFillKeepingTheAspectRatio)
{
    ImageManager manager(configuration());
    const Asset wide = assetFor(makeJpeg(QStringLiteral("wide.jpg"), 800, 400));
    struct Case
    {
        QSize target;
        ImageContentMode mode;
        QSize expected;
    };
    // Fill takes the larger of the two scales and crops nothing; fit takes the smaller. For 800 ×
    // 400 in 100 × 100 the scales are 0.125 and 0.25, so fill gives 200 × 100 and fit gives 100 ×
    // 50. The scale stops at 1.
    const Case cases[] = {
        {{100, 100}, ImageContentMode::aspectFill, {200, 100}},
        {{100, 100}, ImageContentMode::aspectFit, {100, 50}},
        {{300, 300}, ImageContentMode::aspectFill, {600, 300}},
        {{2000, 2000}, ImageContentMode::aspectFit, {800, 400}}, // never enlarged
        {ImageManager::maximumSize(), ImageContentMode::aspectFit, {800, 400}},
    };
    for (const Case& c : cases) {
        // High quality matters here: the one manager serves the cases in turn, and an
        // opportunistic request could first deliver a smaller image left by an earlier case, which
        // would break the count of one.
        const std::vector<Delivery> deliveries = fetch(manager, wide, c.target, c.mode, ImageDeliveryMode::highQuality);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_FALSE(deliveries[0].degraded);
        EXPECT_EQ(deliveries[0].image.size(), c.expected) << c.target.width() << " mode " << int(c.mode);
    }
}

TEST_F(ImageManagerTest, AppliesTheExifOrientation)
{
    const QString path = makeJpeg(QStringLiteral("turned.jpg"), 400, 200);
    {
        // Taking the raw pointer with release works whether Exiv2 returns an auto_ptr or a
        // unique_ptr. The block closes the image before the manager opens the file.
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
        image->readMetadata();
        // Orientation 6 means the stored pixels are to be turned 90° clockwise for display. The
        // cast matters, since Exiv2 takes the tag's type from the C++ type and EXIF stores the
        // orientation as an unsigned short.
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->writeMetadata();
    }
    ImageManager manager(configuration());
    const QImage image = finalImage(manager, assetFor(path), QSize(100, 100), ImageContentMode::aspectFit);
    // 400 × 200 stored is 200 × 400 upright, and fitting that into 100 × 100 scales by a quarter.
    // Had the target been applied before the turn, the size would be 100 × 50.
    ASSERT_EQ(image.size(), QSize(50, 100));
    // Turned clockwise: the white band that ran along the top now runs down the right edge.
    EXPECT_GT(qGray(image.pixel(image.width() - 2, image.height() / 2)), 220);
    // Pure red has a grey value of 87 and white has 255, so 150 and 220 keep the two apart even
    // after JPEG blurring. The band is about 6 pixels wide here, and the point 2 pixels from the
    // edge falls inside it.
    EXPECT_LT(qGray(image.pixel(2, image.height() / 2)), 150);
}

TEST_F(ImageManagerTest, OpportunisticDeliversASmallerCachedImageFirstThenTheFinalOne)
{
    ImageManager manager(configuration());
    const Asset asset = assetFor(makeJpeg(QStringLiteral("a.jpg"), 1200, 800));
    // Puts a small image into the cache for the next request to find. To fill 64 × 64 the photo is
    // scaled by 64 / 800 = 0.08, giving 96 × 64.
    ASSERT_EQ(finalImage(manager, asset, QSize(64, 64)).size(), QSize(96, 64));

    const std::vector<Delivery> deliveries = fetch(manager, asset, QSize(300, 300), ImageContentMode::aspectFill);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[0].degraded);
    // The degraded image keeps the size it was cached at and is not enlarged to the 450 × 300 of
    // the final one; scaling it up is left to whoever shows it.
    EXPECT_EQ(deliveries[0].image.size(), QSize(96, 64));
    EXPECT_FALSE(deliveries[1].degraded);
    EXPECT_EQ(deliveries[1].image.size(), QSize(450, 300));

    // High quality delivers the final image only.
    const std::vector<Delivery> once
        = fetch(manager, asset, QSize(200, 200), ImageContentMode::aspectFit, ImageDeliveryMode::highQuality);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_FALSE(once[0].degraded);
    // 800 × 200 / 1200 is 133.3, rounded to 133. Smaller images of this photo are in the cache by
    // now, yet high quality passes them over.
    EXPECT_EQ(once[0].image.size(), QSize(200, 133));
}

// A HEIF file that carries its own small thumbnail, as phones write them.
QString makeHeifWithThumbnail(const QString& path, int width, int height, int thumbnailSide)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 50);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    // libheif may pad its rows, so the stride can exceed width × 3. Pixels are addressed by the
    // stride; with width × 3 the rows would drift apart.
    int stride = 0;
    uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels + y * stride + x * 3;
            // A mostly green pixel, so the tests can recognise the colour after lossy coding.
            p[0] = 30, p[1] = 160, p[2] = 40;
        }
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, nullptr, &handle);
    heif_image_handle* thumbnail = nullptr;
    // The thumbnail is scaled to fit a square of thumbnailSide: 640 × 480 with a side of 320
    // becomes 320 × 240.
    heif_context_encode_thumbnail(context, image, handle, encoder, nullptr, thumbnailSide, &thumbnail);
    heif_context_write_to_file(context, QFile::encodeName(path).constData());
    // libheif makes no thumbnail when the image already fits into the square, and the handle then
    // stays null.
    if (thumbnail)
        heif_image_handle_release(thumbnail);
    // The caller owns the handles, the image and the encoder, so each is released here before the
    // context they came from.
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return path;
}

TEST_F(ImageManagerTest, HeifDecodesAndItsEmbeddedThumbnailComesFirstWhenLargeEnough)
{
    ImageManager manager(configuration());
    const Asset asset = assetFor(makeHeifWithThumbnail(photoPath(QStringLiteral("phone.heic")), 640, 480, 320));

    // The embedded thumbnail, 320 × 240, is near enough to the 400 × 300 wanted to be worth
    // showing while the full image is decoded.
    const std::vector<Delivery> deliveries = fetch(manager, asset, QSize(400, 400), ImageContentMode::aspectFit);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[0].degraded);
    EXPECT_EQ(deliveries[0].image.size(), QSize(320, 240));
    EXPECT_FALSE(deliveries[1].degraded);
    EXPECT_EQ(deliveries[1].image.size(), QSize(400, 300));
    EXPECT_GT(qGreen(centre(deliveries[1].image).rgb()), 120);

    // Too small a thumbnail for the size asked: only the final image.
    ImageManager fresh(configuration());
    // A fresh manager is needed: the first one holds the 400 × 300 image in memory and could
    // deliver that as a degraded one. At 1000 × 1000 the 320 pixels of the embedded thumbnail are
    // too few, and the final image stays at its own 640 × 480.
    const std::vector<Delivery> large = fetch(fresh, asset, QSize(1000, 1000), ImageContentMode::aspectFit);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0].image.size(), QSize(640, 480));
}

TEST_F(ImageManagerTest, RawFilesShowTheirLargestPreviewTurnedUpright)
{
    // A stand-in for a camera file: exiv2 finds its preview the same way, by content.
    const QString path = photoPath(QStringLiteral("camera.dng"));
    // The body is red and the preview embedded below is blue, so the colour of the result tells
    // which of the two was shown.
    ASSERT_TRUE(QFile::copy(makeJpeg(QStringLiteral("body.jpg"), 1600, 1200, Qt::red), path));
    {
        QImage preview(320, 240, QImage::Format_RGB32);
        preview.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(preview.save(&buffer, "JPEG", 90));
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
        image->readMetadata();
        // ExifThumb works on the image's EXIF data in memory; the preview and the orientation
        // reach the file together with writeMetadata.
        Exiv2::ExifThumb(image->exifData())
            .setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->writeMetadata();
    }
    ImageManager manager(configuration());
    const QImage image = finalImage(manager, assetFor(path), QSize(100, 100), ImageContentMode::aspectFit);
    // The preview is stored as 320 × 240; turned upright it is 240 × 320, which fits 100 × 100 as
    // 75 × 100.
    ASSERT_EQ(image.size(), QSize(75, 100));
    EXPECT_GT(qBlue(centre(image).rgb()), 200);
}

TEST_F(ImageManagerTest, NothingIsDeliveredAfterCancellation)
{
    ImageManager manager(configuration());
    const Asset asset = assetFor(makeJpeg(QStringLiteral("c.jpg"), 600, 400));
    int delivered = 0;
    auto count = [&delivered](const QImage&, bool) { ++delivered; };
    const ImageRequestOptions options{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false};

    // Cancelled at once, and cancelled after its decode finished but before delivery.
    const int early = manager.requestImage(asset, QSize(100, 100), ImageContentMode::aspectFill, options, count);
    manager.cancelImageRequest(early);
    const int late = manager.requestImage(asset, QSize(120, 120), ImageContentMode::aspectFill, options, count);
    manager.waitForDecodes();
    // The finished image may already be waiting for its delivery. The finalImage call that follows
    // runs the event loop, and would bring that delivery in if the cancellation had missed it.
    manager.cancelImageRequest(late);
    // A cached image is delivered through the event loop too, so it can still be cancelled.
    ASSERT_FALSE(finalImage(manager, asset, QSize(80, 80)).isNull());
    // The same size and mode as the image just fetched, so the answer comes from the cache and no
    // decode is there to be stopped; the delivery itself has to be cancelled.
    const int hit = manager.requestImage(asset, QSize(80, 80), ImageContentMode::aspectFill, options, count);
    manager.cancelImageRequest(hit);
    manager.cancelImageRequest(12345); // unknown ids are ignored

    manager.waitForDecodes();
    // The count means something only after the event loop has run: a delivery still queued would
    // be made in these turns and show up in it.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_EQ(delivered, 0);
    // A cancelled request must also leave the manager's books, or the records would pile up while
    // a grid scrolls.
    EXPECT_EQ(manager.pendingRequestCount(), 0);
}

// A grid scrolled fast asks for many photos and gives most of them up before a
// decoder is free: what was given up leaves the decoders' queue at once instead of
// waiting there behind every newer request, and nothing of it is decoded.
TEST_F(ImageManagerTest, CancelledDecodesLeaveTheQueueAtOnce)
{
    ImageManager::Configuration config = configuration();
    // With a single decoder, one slow decode holds up the rest and a queue builds behind it.
    config.threads = 1;
    ImageManager manager(config);
    // Noise, so each decode takes a while; links, so each photo has keys of its own.
    QImage noise(4000, 3000, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            // A pseudo-random sequence from a fixed seed, so the picture is the same at each run.
            // The unsigned 32-bit product wraps around, which is part of the generator.
            seed = seed * 1664525u + 1013904223u;
            // The colour comes from the upper 24 bits of the seed, as the low bits of such a
            // generator repeat after short periods. The top byte is set to make the pixel opaque.
            line[x] = 0xff000000u | (seed >> 8);
        }
    }
    const QString original = photoPath(QStringLiteral("noise.jpg"));
    ASSERT_TRUE(noise.save(original, "JPEG", 90));
    std::vector<Asset> assets;
    for (int i = 0; i < 60; ++i) {
        const QString link = photoPath(QStringLiteral("link%1.jpg").arg(i));
        // Links spare the test from encoding and storing sixty large photos, while their different
        // paths keep the requests from sharing one decode.
        ASSERT_EQ(::symlink(QFile::encodeName(original).constData(), QFile::encodeName(link).constData()), 0);
        assets.push_back(assetFor(link));
    }
    const ImageRequestOptions options{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false};
    std::vector<int> ids;
    for (const Asset& asset : assets)
        ids.push_back(manager.requestImage(asset, QSize(224, 224), ImageContentMode::aspectFill, options,
                                           [](const QImage&, bool) {}));
    // The cancellation needs something to remove: with fewer decodes waiting, an empty queue
    // afterwards would say little about it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.queuedDecodeCount() >= 10; }, 20000));

    for (const int id : ids)
        manager.cancelImageRequest(id);
    // Checked before the event loop runs again, so the decodes must be gone when
    // cancelImageRequest returns, not at some later turn.
    EXPECT_EQ(manager.queuedDecodeCount(), 0);
    // Taken after the cancellations and before the wait, so the difference below is what was still
    // decoded for requests nobody held any more.
    const int decodedBefore = manager.decodeCount();
    manager.waitForDecodes();
    QCoreApplication::processEvents();
    EXPECT_LE(manager.decodeCount(), decodedBefore + 1); // at most the one a decoder had begun
    EXPECT_EQ(manager.pendingRequestCount(), 0);

    // A photo given up is decoded when it is asked for again.
    EXPECT_EQ(finalImage(manager, assets[30], QSize(224, 224)).height(), 224);
}

TEST_F(ImageManagerTest, BadFilesEndWithOneFinalDeliveryWithoutImageAndOneLogLine)
{
    const QString good = makeJpeg(QStringLiteral("good.jpg"), 1600, 1200);
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray jpeg = source.readAll();

    auto write = [this](const QString& name, const QByteArray& bytes) {
        QFile file(photoPath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // The files fail at different points: no bytes, a wrong type behind a photo's name, a JPEG
    // that breaks off in its pixels or soon after its start, an unknown extension, a missing path
    // and a folder. For the caller they end alike, with one final delivery and no image.
    const QString cases[] = {
        write(QStringLiteral("empty.jpg"), {}),
        write(QStringLiteral("notes.jpg"), "just some text, not a photo\n"),
        write(QStringLiteral("truncated.jpg"), jpeg.left(jpeg.size() / 3)),
        write(QStringLiteral("header-only.jpg"), jpeg.left(600)),
        write(QStringLiteral("noise.heic"), QByteArray(4096, '\x5a')),
        write(QStringLiteral("unknown.xyz"), QByteArray(2048, '\x01')),
        photoPath(QStringLiteral("missing.jpg")),
        dir.filePath(QStringLiteral("photos")), // a directory
    };
    ImageManager manager(configuration());
    for (const QString& path : cases) {
        // Clearing the log here ties the one line expected below to this path.
        log->clear();
        const std::vector<Delivery> deliveries
            = fetch(manager, assetFor(path), QSize(300, 300), ImageContentMode::aspectFill);
        // One delivery also means that the part of the truncated photo which can be decoded is not
        // handed out as a degraded image.
        ASSERT_EQ(deliveries.size(), 1u) << path.toStdString();
        EXPECT_TRUE(deliveries[0].image.isNull()) << path.toStdString();
        EXPECT_FALSE(deliveries[0].degraded);
        const QStringList lines = log->lines(u"photos");
        ASSERT_EQ(lines.size(), 1) << path.toStdString();
        // The line names the full path, so a reader of the log can find the bad file.
        EXPECT_TRUE(lines[0].contains(path)) << lines[0].toStdString();
    }
    // Nothing of a failed decode may reach the disk cache, where a later run would take it for the
    // photo's thumbnail.
    EXPECT_EQ(cachedThumbnailFiles(), 0);
}

TEST_F(ImageManagerTest, ImagesOverThePixelLimitAreRefusedBeforeDecoding)
{
    ImageManager::Configuration config = configuration();
    // The limit itself is still allowed: 1000 × 1000 is exactly 1,000,000 pixels and decodes,
    // while 1001 × 1000 makes 1,001,000 and is refused.
    config.pixelLimit = 1'000'000;
    ImageManager manager(config);
    const Asset small = assetFor(makeJpeg(QStringLiteral("small.jpg"), 1000, 1000));
    const Asset bomb = assetFor(makeJpeg(QStringLiteral("bomb.jpg"), 1001, 1000));
    EXPECT_FALSE(finalImage(manager, small, QSize(100, 100)).isNull());
    log->clear();
    EXPECT_TRUE(finalImage(manager, bomb, QSize(100, 100)).isNull());
    // The limit holds for a full-size request as for a thumbnail. Each of the two refusals writes
    // a line of its own, hence the two lines below.
    EXPECT_TRUE(finalImage(manager, bomb, ImageManager::maximumSize()).isNull());
    ASSERT_EQ(log->lines(u"photos").size(), 2);
    EXPECT_TRUE(log->lines(u"photos")[0].contains(QStringLiteral("too many pixels")));
}

TEST_F(ImageManagerTest, ARestartedManagerServesThumbnailsFromTheDiskCache)
{
    const QString path = makeJpeg(QStringLiteral("kept.jpg"), 900, 600, Qt::blue);
    const Asset asset = assetFor(path);
    {
        ImageManager first(configuration());
        // The photo is scaled by 300 / 600 to 450 × 300. The manager goes out of scope right
        // after, so what the second one finds must come from disk.
        ASSERT_EQ(finalImage(first, asset, QSize(300, 300)).size(), QSize(450, 300));
    }
    ASSERT_EQ(cachedThumbnailFiles(), 1);

    // Spoil the photo in place, keeping its size and time: only the cache can still answer.
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // ReadWrite does not truncate, so the zeros overwrite the old bytes from the start and the
        // size stays the same.
        file.write(QByteArray(int(file.size()), '\0'));
    }
    // Overwriting moved the modification time on, which would mark the cached thumbnail as out of
    // date. utimensat puts both times back to the nanosecond.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    ImageManager second(configuration());
    const std::vector<Delivery> deliveries = fetch(second, asset, QSize(300, 300), ImageContentMode::aspectFill);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].degraded);
    ASSERT_EQ(deliveries[0].image.size(), QSize(450, 300));
    // The photo is nothing but zeros by now, so a blue picture can only be the cached one.
    EXPECT_GT(qBlue(centre(deliveries[0].image).rgb()), 200);
}

TEST_F(ImageManagerTest, AFileRewrittenOnDiskGetsAFreshThumbnail)
{
    const QString path = makeJpeg(QStringLiteral("edited.jpg"), 900, 600, Qt::red);
    const Asset before = assetFor(path);
    ImageManager manager(configuration());
    EXPECT_GT(qRed(centre(finalImage(manager, before, QSize(200, 200))).rgb()), 200);

    // Another program saves over the photo; its time moves on.
    makeJpeg(QStringLiteral("edited.jpg"), 900, 600, Qt::blue);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Two saves in quick succession could carry nearly the same time; five seconds more make
        // the change plain whatever the file system's resolution.
        file.setFileTime(QFileInfo(path).lastModified().addSecs(5), QFileDevice::FileModificationTime);
    }
    // The asset is made again after the time was changed, so it describes the file as rewritten;
    // `before` still describes the red one.
    const Asset after = assetFor(path);
    EXPECT_GT(qBlue(centre(finalImage(manager, after, QSize(200, 200))).rgb()), 200);
    // A new run that still holds the asset as it was reads the file as it is now.
    ImageManager restarted(configuration());
    // The old asset must not bring the red thumbnail back from the disk cache: what counts is the
    // file's present state, not the time the asset remembers.
    EXPECT_GT(qBlue(centre(finalImage(restarted, before, QSize(200, 200))).rgb()), 200);
}

TEST_F(ImageManagerTest, CachingAheadWarmsTheMemoryCacheAndStoppingDropsIt)
{
    ImageManager manager(configuration());
    AssetList assets;
    for (int i = 0; i < 4; ++i)
        assets.push_back(assetFor(makeJpeg(QStringLiteral("ahead%1.jpg").arg(i), 640, 480)));
    const ImageRequestOptions options{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false};
    manager.startCachingImages(assets, QSize(320, 320), ImageContentMode::aspectFit, options);
    manager.waitForDecodes();
    // A turn of the event loop lets the finished decodes be taken in before the cache is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.memoryCache().count(), 4);

    // A request for a warmed image is answered without decoding: one final delivery, on the next turn.
    bool delivered = false;
    manager.requestImage(assets[2], QSize(320, 320), ImageContentMode::aspectFit, options,
                         [&](const QImage& image, bool degraded) {
                             delivered = true;
                             EXPECT_EQ(image.size(), QSize(320, 240));
                             EXPECT_FALSE(degraded);
                         });
    // The callback must not run inside requestImage, even when the image is at hand. Callers can
    // rely on having the request's id before a delivery comes.
    EXPECT_FALSE(delivered);
    // A single turn without waiting has to be enough, which leaves no room for a decode.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);

    manager.stopCachingImagesForAllAssets();
    EXPECT_EQ(manager.memoryCache().count(), 0);
    // The bytes are checked beside the count, since the two are reported separately and a wrong
    // sum would shrink the room for later images.
    EXPECT_EQ(manager.memoryCache().bytes(), 0);
}

TEST_F(ImageManagerTest, ImageDataIsTheFilesBytes)
{
    ImageManager manager(configuration());
    const QString path = makeJpeg(QStringLiteral("data.jpg"), 300, 200);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();

    // An optional tells "not answered yet" from "answered with no bytes", which is what a missing
    // file gives below.
    std::optional<QByteArray> data;
    manager.requestImageData(assetFor(path), [&](const QByteArray& bytes) { data = bytes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.has_value(); }, 10000));
    EXPECT_EQ(*data, expected);

    data.reset();
    // A file that is gone is still answered, with empty data, so a caller does not wait in vain.
    manager.requestImageData(assetFor(photoPath(QStringLiteral("gone.jpg"))),
                             [&](const QByteArray& bytes) { data = bytes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.has_value(); }, 10000));
    EXPECT_TRUE(data->isEmpty());
}

TEST(MemoryImageCacheTest, NeverHoldsMoreThanItsBoundWhileScrollingThroughManyPhotos)
{
    const qint64 bound = 4 * 1024 * 1024;
    MemoryImageCache cache(bound);
    // 120 × 3 bytes a row and 90 rows make 32,400 bytes, so at most 129 tiles fit into the 4 MB
    // bound. The check for more than 100 makes sure the cache uses its room and does not evict too
    // eagerly.
    const QImage tile(120, 90, QImage::Format_RGB888); // about 32 KB
    qint64 highest = 0;
    for (int i = 0; i < 100'000; ++i) {
        ASSERT_TRUE(cache.insert(QStringLiteral("k%1").arg(i), QStringLiteral("f%1").arg(i), tile));
        // Recorded after every insertion, so a bound exceeded for a while in the middle of the run
        // is noticed too.
        highest = std::max(highest, cache.bytes());
    }
    EXPECT_LE(highest, bound);
    EXPECT_GT(cache.count(), 100);
    // The most recent stay, the oldest went.
    EXPECT_FALSE(cache.find(QStringLiteral("k99999")).isNull());
    EXPECT_TRUE(cache.find(QStringLiteral("k0")).isNull());
    // Every byte put in is held or was evicted to make room.
    EXPECT_EQ(cache.evictedBytes() + cache.bytes(), 100'000 * MemoryImageCache::costOf(tile));
    // One image bigger than an eighth of the bound is not kept at all.
    EXPECT_FALSE(cache.insert(QStringLiteral("huge"), QStringLiteral("h"), QImage(1000, 1000, QImage::Format_RGB32)));
    EXPECT_LE(cache.bytes(), bound);
}

// Moving the focus through photos shown big fills the cache with large images:
// they make room among themselves, and the grid's thumbnails stay.
TEST(MemoryImageCacheTest, LargeImagesHoldAtMostAThirdOfTheBound)
{
    const qint64 bound = 64 * 1024 * 1024;
    MemoryImageCache cache(bound);
    const QImage thumbnail(336, 224, QImage::Format_RGB888); // about 220 KB
    // At 5,121,600 bytes each, four of these make 20.5 MB and stay below a third of the bound,
    // about 22.4 MB; a fifth has to push one out. The 150 thumbnails take 33.9 MB, so both kinds
    // fit side by side.
    const QImage large(1600, 1067, QImage::Format_RGB888); // about 5 MB
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(cache.insert(QStringLiteral("t%1").arg(i), QStringLiteral("t%1").arg(i), thumbnail));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(cache.insert(QStringLiteral("l%1").arg(i), QStringLiteral("l%1").arg(i), large));
        EXPECT_LE(cache.largeBytes(), bound / 3);
        EXPECT_LE(cache.bytes(), bound);
    }
    EXPECT_FALSE(cache.find(QStringLiteral("l39")).isNull());
    EXPECT_TRUE(cache.find(QStringLiteral("l0")).isNull());
    // Looking a thumbnail up also marks it as recently used. After this loop the large images are
    // the ones unused for longest, and so the first to go below.
    for (int i = 0; i < 150; ++i)
        EXPECT_FALSE(cache.find(QStringLiteral("t%1").arg(i)).isNull()) << i;
    // The thumbnails still take the whole bound when they need it, large images and all.
    for (int i = 150; i < 400; ++i)
        ASSERT_TRUE(cache.insert(QStringLiteral("t%1").arg(i), QStringLiteral("t%1").arg(i), thumbnail));
    EXPECT_LE(cache.bytes(), bound);
    // The cache should stay nearly full: the room left over is less than one large image.
    EXPECT_GT(cache.bytes(), bound - MemoryImageCache::costOf(large));
    // 400 thumbnails would need about 90 MB, more than the whole bound, so the large images had to
    // give way before the older thumbnails did.
    EXPECT_EQ(cache.largeBytes(), 0);
    cache.clear();
    EXPECT_EQ(cache.largeBytes(), 0);
}

TEST(MemoryImageCacheTest, RecentlyUsedImagesSurviveEvictionAndLargestOfPicksTheBiggest)
{
    const QImage small(10, 10, QImage::Format_RGB32); // 400 bytes
    const QImage medium(20, 20, QImage::Format_RGB32); // 1600 bytes
    // Room for sixteen medium images. The two of group a and fifteen more of b come to 400 + 16 ×
    // 1600 = 26,000 bytes against 25,600, so the last insertion has to evict one.
    MemoryImageCache cache(16 * 1600);
    cache.insert(QStringLiteral("a-small"), QStringLiteral("a"), small);
    cache.insert(QStringLiteral("a-medium"), QStringLiteral("a"), medium);
    // The second argument of insert groups the images of one photo, and largestOf searches such a
    // group rather than a single key.
    EXPECT_EQ(cache.largestOf(QStringLiteral("a")).size(), QSize(20, 20));
    for (int i = 0; i < 15; ++i) {
        // The lookup renews the small image before each insertion. That leaves a-medium, untouched
        // since the start, as the oldest when room runs out.
        cache.find(QStringLiteral("a-small"));
        cache.insert(QStringLiteral("b%1").arg(i), QStringLiteral("b"), medium);
    }
    EXPECT_FALSE(cache.find(QStringLiteral("a-small")).isNull());
    EXPECT_TRUE(cache.find(QStringLiteral("a-medium")).isNull());
    // The group has to forget its evicted member: the largest of a is now the small image, not an
    // empty answer.
    EXPECT_EQ(cache.largestOf(QStringLiteral("a")).size(), QSize(10, 10));
}

} // namespace

namespace {

TEST(ThumbnailCacheTest, TrimRemovesTheOldestEntriesFirst)
{
    QTemporaryDir dir;
    const ThumbnailCache cache(dir.path());
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QStringList keys;
    for (int i = 0; i < 6; ++i) {
        // Keys run from 00abcdef to 05abcdef. Their first two characters differ, so the entries
        // lie in six folders and trimming has to compare ages across them.
        keys << QStringLiteral("%1abcdef").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(cache.store(keys.last(), image));
    }
    // Age the first three by a day each step, oldest first.
    for (int i = 0; i < 3; ++i) {
        QFile file(dir.filePath(keys[i].left(2) + QLatin1Char('/') + keys[i] + QStringLiteral(".jpg")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The first three become 10, 9 and 8 days old; the others keep the time at which they were
        // stored.
        file.setFileTime(QDateTime::currentDateTime().addDays(-10 + i), QFileDevice::FileModificationTime);
    }
    // The six pictures are the same, so the size of one file stands for each of them.
    const qint64 one
        = QFileInfo(dir.filePath(keys[5].left(2) + QLatin1Char('/') + keys[5] + QStringLiteral(".jpg"))).size();
    // Six entries have to shrink to the size of four, so the two oldest go. The third is aged as
    // well but stays, since trimming stops once the rest fits.
    EXPECT_LE(cache.trim(4 * one), 4 * one);
    EXPECT_TRUE(cache.load(keys[0]).isNull());
    EXPECT_TRUE(cache.load(keys[1]).isNull());
    for (int i = 2; i < 6; ++i)
        EXPECT_FALSE(cache.load(keys[i]).isNull()) << i;
}

} // namespace

namespace {

TEST_F(ImageManagerTest, IdenticalRequestsInFlightShareOneDecode)
{
    ImageManager manager(configuration());
    const Asset asset = assetFor(makeJpeg(QStringLiteral("shared.jpg"), 1600, 1200));
    // The two options differ in their last field alone. The photo is a local file, so the
    // difference must not lead to a second decode.
    const ImageRequestOptions local{ImageDeliveryMode::highQuality, ImageResizeMode::exact, false};
    const ImageRequestOptions full{ImageDeliveryMode::highQuality, ImageResizeMode::exact, true};
    std::vector<QImage> first, second, third;
    // The callback keeps a reference to the vector it is given, so the three vectors have to live
    // until no delivery can come any more.
    auto collect
        = [](std::vector<QImage>& into) { return [&into](const QImage& image, bool) { into.push_back(image); }; };

    // The on-device and the full request of one photo, and a third that gives up.
    manager.requestImage(asset, QSize(400, 400), ImageContentMode::aspectFit, local, collect(first));
    manager.requestImage(asset, QSize(400, 400), ImageContentMode::aspectFit, full, collect(second));
    const int cancelled
        = manager.requestImage(asset, QSize(400, 400), ImageContentMode::aspectFit, full, collect(third));
    // Giving up one of three requests must not stop the decode the other two are waiting for.
    manager.cancelImageRequest(cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.empty() && !second.empty(); }, 20000));
    // A little more event loop, so that a second delivery or one for the cancelled request would
    // arrive before the counts are checked.
    QTest::qWait(20);
    EXPECT_EQ(manager.decodeCount(), 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].size(), QSize(400, 300));
    EXPECT_EQ(second[0].size(), QSize(400, 300));
    EXPECT_TRUE(third.empty());
    EXPECT_EQ(manager.pendingRequestCount(), 0);

    // Every requester gone: the decode is dropped and a later request makes its own.
    const int lone = manager.requestImage(asset, QSize(300, 300), ImageContentMode::aspectFit, full, collect(third));
    manager.cancelImageRequest(lone);
    manager.waitForDecodes();
    QTest::qWait(20);
    // The vector is still empty: neither the request that left the shared decode nor the lone one
    // was answered.
    EXPECT_TRUE(third.empty());
    // The dropped decode must not linger as one in flight, or this request would join it and wait
    // for an image that does not come.
    EXPECT_FALSE(finalImage(manager, asset, QSize(300, 300), ImageContentMode::aspectFit).isNull());
}

} // namespace

namespace {

// A thumbnail as a file manager leaves it in the shared cache: a PNG named by the MD5
// of `uri`, carrying Thumb::URI and Thumb::MTime.
void writeSharedThumbnail(const QString& root, const QString& size, const QString& uri, qint64 mtime, QSize pixels,
                          QColor colour)
{
    QImage thumbnail(pixels, QImage::Format_ARGB32);
    thumbnail.fill(colour);
    // Qt writes these texts into the PNG's text chunks, where the manager looks for the file and
    // the time the thumbnail was made from.
    thumbnail.setText(QStringLiteral("Thumb::URI"), uri);
    thumbnail.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    QDir().mkpath(root + QLatin1Char('/') + size);
    // The hash is taken over the URI's bytes, so a single character escaped differently leads to
    // another file name.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex());
    ASSERT_TRUE(
        thumbnail.save(root + QLatin1Char('/') + size + QLatin1Char('/') + md5 + QStringLiteral(".png"), "PNG"));
}

// Whole seconds, the unit Thumb::MTime is written in.
qint64 mtimeOf(const QString& path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

QStringList filesBelow(const QString& root)
{
    QStringList files;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next() + QLatin1Char(' ')
                + QString::number(QFileInfo(it.filePath()).lastModified().toMSecsSinceEpoch());
    // QDirIterator promises no order, and two listings can be compared only once they are sorted.
    files.sort();
    return files;
}

TEST_F(ImageManagerTest, AValidSharedThumbnailIsTheFirstDegradedImageUntilOurOwnCacheHasOne)
{
    // Points the shared cache into the test's folder for this scope, so that the thumbnails of
    // whoever runs the tests are neither found nor touched.
    const ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg-cache"))));
    // A name that needs escaping in its URI, as the thumbnailers escape it.
    const QString path = makeJpeg(QStringLiteral("\u00C9t\u00E9 1;#.jpg"), 1200, 800, Qt::red);
    // Spelled out by hand rather than taken from uriOf, which is under test here: É becomes
    // %C3%89, the space %20, the semicolon %3B and # becomes %23. The slashes of the folder stay
    // as they are.
    const QString uri = QStringLiteral("file://")
        + QString::fromLatin1(QUrl::toPercentEncoding(dir.filePath(QStringLiteral("photos")), "/"))
        + QStringLiteral("/%C3%89t%C3%A9%201%3B%23.jpg");
    ASSERT_EQ(FreedesktopThumbnails::uriOf(path), uri);
    // The two shared sizes are blue and green while the photo is red, so the colour of a delivery
    // tells its source.
    writeSharedThumbnail(sharedThumbnailRoot(), QStringLiteral("large"), uri, mtimeOf(path), QSize(256, 171), Qt::blue);
    writeSharedThumbnail(sharedThumbnailRoot(), QStringLiteral("x-large"), uri, mtimeOf(path), QSize(512, 341),
                         Qt::green);
    const QStringList sharedBefore = filesBelow(sharedThumbnailRoot());
    const Asset asset = assetFor(path);
    {
        ImageManager manager(configuration());
        // A grid tile: the large one, scaled to the tile, then our own decode.
        const std::vector<Delivery> tile = fetch(manager, asset, QSize(128, 128), ImageContentMode::aspectFill);
        ASSERT_EQ(tile.size(), 2u);
        EXPECT_TRUE(tile[0].degraded);
        // The tile is the photo scaled by 128 / 800, 192 × 128. The shared thumbnail of 256 × 171
        // is larger and is brought down to that same size before it is delivered.
        EXPECT_EQ(tile[0].image.size(), QSize(192, 128));
        // An exact comparison is possible, as PNG loses nothing and the picture has a single
        // colour.
        EXPECT_EQ(centre(tile[0].image).rgb(), QColor(Qt::blue).rgb());
        EXPECT_FALSE(tile[1].degraded);
        EXPECT_EQ(tile[1].image.size(), QSize(192, 128));
        EXPECT_GT(qRed(centre(tile[1].image).rgb()), 200);
    }
    {
        // A larger view takes the x-large one (a fresh manager: no smaller image of
        // ours in memory); one that wants no degraded image gets none.
        ImageManager manager(configuration());
        // The view wants 600 pixels, more than the 256 of the large thumbnail can fill well, so
        // the x-large one with 512 is chosen.
        const std::vector<Delivery> large = fetch(manager, asset, QSize(600, 600), ImageContentMode::aspectFit);
        ASSERT_EQ(large.size(), 2u);
        EXPECT_EQ(centre(large[0].image).rgb(), QColor(Qt::green).rgb());
        EXPECT_EQ(
            fetch(manager, asset, QSize(500, 500), ImageContentMode::aspectFit, ImageDeliveryMode::highQuality).size(),
            1u);
    }
    // Our own cache has the tile now: its image is the only one.
    ImageManager restarted(configuration());
    const std::vector<Delivery> again = fetch(restarted, asset, QSize(128, 128), ImageContentMode::aspectFill);
    // The final image comes from the disk cache at once, so there is no wait for a shared
    // thumbnail to bridge.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GT(qRed(centre(again[0].image).rgb()), 200);
    EXPECT_EQ(filesBelow(sharedThumbnailRoot()), sharedBefore) << "the shared cache is never written";
    EXPECT_TRUE(log->lines(u"photos").isEmpty());
}

TEST_F(ImageManagerTest, StaleForeignOrBrokenSharedThumbnailsArePassedOver)
{
    const ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg-cache"))));
    const QString root = sharedThumbnailRoot();
    // A way to spoil the shared thumbnail of the photo at `path`, and whether that deserves a log
    // line. An outdated or foreign entry is ordinary and passed over in silence; a file that
    // cannot be read as a picture is reported.
    struct Case
    {
        const char* name;
        bool logged;
        std::function<void(const QString& path)> write;
    };
    // Where the large shared thumbnail of a photo belongs. The folder is made here too, because
    // some cases write the file themselves without writeSharedThumbnail.
    const auto md5Path = [&root](const QString& path) {
        const QString uri = FreedesktopThumbnails::uriOf(path);
        QDir().mkpath(root + QStringLiteral("/large"));
        return root + QStringLiteral("/large/")
            + QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex())
            + QStringLiteral(".png");
    };
    const auto writeBytes = [](const QString& file, const QByteArray& bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    const std::vector<Case> cases{
        {"stale", false,
         [&](const QString& path) {
             // The picture is sound and the URI right, but the time it names is 60 seconds off the
             // photo's, so it may show an earlier state.
             writeSharedThumbnail(root, QStringLiteral("large"), FreedesktopThumbnails::uriOf(path), mtimeOf(path) - 60,
                                  QSize(256, 171), Qt::blue);
         }},
        {"another file's", false,
         [&](const QString& path) {
             // In this file's place, but made of another one.
             const QString other = FreedesktopThumbnails::uriOf(photoPath(QStringLiteral("other.jpg")));
             // other.jpg need not exist, since just its URI is used. After the rename the file
             // name fits this photo while the text inside names the other one, so checking the
             // name alone would show a wrong picture.
             writeSharedThumbnail(root, QStringLiteral("large"), other, mtimeOf(path), QSize(256, 171), Qt::blue);
             QFile::rename(md5Path(photoPath(QStringLiteral("other.jpg"))), md5Path(path));
         }},
        {"without its text", false,
         [&](const QString& path) {
             QImage plain(256, 171, QImage::Format_RGB32);
             plain.fill(Qt::blue);
             // Without Thumb::URI and Thumb::MTime nothing says which state of which file the
             // picture shows, so it cannot be used.
             ASSERT_TRUE(plain.save(md5Path(path), "PNG"));
         }},
        {"not a PNG", true, [&](const QString& path) { writeBytes(md5Path(path), "no picture at all\n"); }},
        {"cut short", true,
         [&](const QString& path) {
             writeSharedThumbnail(root, QStringLiteral("large"), FreedesktopThumbnails::uriOf(path), mtimeOf(path),
                                  QSize(256, 171), Qt::blue);
             QFile file(md5Path(path));
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             const QByteArray whole = file.readAll();
             file.close();
             // The file begins as a valid PNG and lacks its last 40 bytes, so the fault shows
             // while it is read, not at its signature.
             writeBytes(md5Path(path), whole.left(whole.size() - 40));
         }},
    };
    ImageManager manager(configuration());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new photo for each case, so no image cached for an earlier one can be delivered first.
        const QString path = makeJpeg(QStringLiteral("case%1.jpg").arg(n++), 1200, 800, Qt::red);
        c.write(path);
        log->clear();
        const std::vector<Delivery> deliveries
            = fetch(manager, assetFor(path), QSize(128, 128), ImageContentMode::aspectFill);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_FALSE(deliveries[0].degraded);
        EXPECT_GT(qRed(centre(deliveries[0].image).rgb()), 200);
        const QStringList lines = log->lines(u"photos");
        // The reported line names the thumbnail's path, not the photo's, as the photo itself is
        // fine.
        ASSERT_EQ(lines.size(), c.logged ? 1 : 0) << lines.join(QLatin1Char('\n')).toStdString();
        if (c.logged) {
            EXPECT_TRUE(lines[0].contains(md5Path(path))) << lines[0].toStdString();
        }
    }
}

} // namespace

namespace {

// A camera's EXIF thumbnail of `stored` (the photo's pixels as stored, before its
// orientation): 160 × 120, the picture scaled into it and padded with black bars.
QByteArray cameraThumbnail(const QImage& stored)
{
    // A photo of 3000 × 2000 becomes 160 × 106 here, which leaves black bars of 7 rows above and
    // below.
    const QImage scaled = stored.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage thumbnail(160, 120, QImage::Format_RGB32);
    thumbnail.fill(Qt::black);
    // The painter is a temporary and ends with this statement, so the image is free to be saved
    // below.
    QPainter(&thumbnail).drawImage((160 - scaled.width()) / 2, (120 - scaled.height()) / 2, scaled);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "JPEG", 90);
    return bytes;
}

void embedThumbnail(const QString& path, const QByteArray& thumbnail, int orientation)
{
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    image->readMetadata();
    Exiv2::ExifThumb(image->exifData())
        .setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
    // The photo's pixels and the thumbnail stay as stored; this tag alone says how both are to be
    // turned.
    image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
    image->writeMetadata();
}

// Which of four colours is seen at each quarter point: top left, top right,
// bottom left, bottom right.
QString quarters(const QImage& image)
{
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    const char names[] = "rgbw";
    QString seen;
    // The quarter points are the middles of the four quarters and map onto each other under every
    // turn and mirror. The upright picture reads rgbw; turned clockwise it reads brwg.
    for (const QPointF at : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)}) {
        const QColor c = image.pixelColor(int(at.x() * image.width()), int(at.y() * image.height()));
        int best = 0;
        double nearest = 1e9;
        for (int i = 0; i < 4; ++i) {
            // The nearest colour is taken, since scaling and JPEG coding shift the values a
            // little.
            const double d
                = std::hypot(c.red() - colours[i].red(), c.green() - colours[i].green(), c.blue() - colours[i].blue());
            if (d < nearest) {
                nearest = d;
                best = i;
            }
        }
        seen += QLatin1Char(names[best]);
    }
    return seen;
}

} // namespace

// The thumbnail a camera stored in the file comes first, as the photo will look:
// turned by the photo's orientation and without the bars that pad it to 4:3.
TEST_F(ImageManagerTest, TheEmbeddedThumbnailComesFirstTurnedAndTrimmedLikeTheFinalImage)
{
    // Four coloured quarters, so every turn and mirror shows; large enough that its
    // decode takes longer than reading the thumbnail (a decode that ends first makes
    // the thumbnail needless, and it is dropped).
    QImage stored(3000, 2000, QImage::Format_RGB32);
    QPainter painter(&stored);
    painter.fillRect(0, 0, 1500, 1000, Qt::red);
    painter.fillRect(1500, 0, 1500, 1000, Qt::green);
    painter.fillRect(0, 1000, 1500, 1000, Qt::blue);
    painter.fillRect(1500, 1000, 1500, 1000, Qt::white);
    // Ends the painting before the image is saved and read in the loop.
    painter.end();
    ImageManager manager(configuration());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString path = photoPath(QStringLiteral("turned%1.jpg").arg(orientation));
        ASSERT_TRUE(stored.save(path, "JPEG", 95));
        embedThumbnail(path, cameraThumbnail(stored), orientation);
        const std::vector<Delivery> deliveries
            = fetch(manager, assetFor(path), QSize(300, 300), ImageContentMode::aspectFit);
        // A new file per orientation keeps the cached images of the one before from standing in
        // for the embedded thumbnail.
        ASSERT_EQ(deliveries.size(), 2u);
        ASSERT_TRUE(deliveries[0].degraded);
        ASSERT_FALSE(deliveries[1].degraded);
        const QImage& quick = deliveries[0].image;
        const QImage& final = deliveries[1].image;
        // The longer side keeps its 160 pixels: trimming takes off the bars and nothing of the
        // picture.
        EXPECT_EQ(std::max(quick.width(), quick.height()), 160);
        EXPECT_EQ(final.size(), orientation >= 5 ? QSize(200, 300) : QSize(300, 200));
        // Trimmed, the thumbnail's ratio is 160 / 106, about 1.51 against 1.5 for the photo. With
        // its bars it would be 1.33, well outside the tolerance.
        EXPECT_NEAR(double(quick.width()) / quick.height(), double(final.width()) / final.height(), 0.03);
        EXPECT_EQ(quarters(quick), quarters(final));
    }
}

// Real camera files (mate-backgrounds): the camera's thumbnail first, the decode
// after; a request cancelled once its thumbnail came gets nothing more.
TEST_F(ImageManagerTest, RealCameraPhotosShowTheirThumbnailFirstAndNothingAfterCancellation)
{
    const QString folder = QStringLiteral("/usr/share/backgrounds/mate/nature/");
    if (!QFileInfo::exists(folder + QStringLiteral("Storm.jpg")))
        GTEST_SKIP() << "mate-backgrounds is not installed";
    ImageManager manager(configuration());
    for (const QString& name : {QStringLiteral("Storm.jpg"), QStringLiteral("Blinds.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = photoPath(name);
        ASSERT_TRUE(QFile::copy(folder + name, path));
        const std::vector<Delivery> deliveries
            = fetch(manager, assetFor(path), QSize(400, 400), ImageContentMode::aspectFill);
        ASSERT_EQ(deliveries.size(), 2u);
        EXPECT_TRUE(deliveries[0].degraded);
        EXPECT_LE(std::max(deliveries[0].image.width(), deliveries[0].image.height()), 196);
        EXPECT_FALSE(deliveries[1].degraded);
        EXPECT_GE(std::min(deliveries[1].image.width(), deliveries[1].image.height()), 400);
        // The same picture: the thumbnail's mean colour is the photo's.
        const QColor quick
            = deliveries[0].image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
        const QColor final
            = deliveries[1].image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
        // Scaling to a single pixel averages the picture. Comparing grey values with some room
        // allows for the different coding of the two.
        EXPECT_LT(std::abs(qGray(quick.rgb()) - qGray(final.rgb())), 24);

        int delivered = 0;
        int id = 0;
        // The callback reads `id` by reference. That works because deliveries come through the
        // event loop, after requestImage has returned and the id has been assigned.
        id = manager.requestImage(assetFor(path), QSize(300, 300), ImageContentMode::aspectFill,
                                  ImageRequestOptions{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false},
                                  [&](const QImage& image, bool degraded) {
                                      ++delivered;
                                      EXPECT_TRUE(degraded);
                                      EXPECT_FALSE(image.isNull());
                                      manager.cancelImageRequest(id);
                                  });
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered > 0; }, 20000));
        // Lets a decode that is still running come to its end, so its result has the chance to be
        // delivered wrongly before the count is checked.
        manager.waitForDecodes();
        QTest::qWait(50);
        EXPECT_EQ(delivered, 1);
        EXPECT_EQ(manager.pendingRequestCount(), 0);
    }
}

// A thumbnail is data from the file like any other: a broken or implausible one is
// passed over, and the photo still comes.
TEST_F(ImageManagerTest, BrokenOrImplausibleEmbeddedThumbnailsArePassedOver)
{
    QImage small(160, 120, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QByteArray valid;
    {
        QBuffer buffer(&valid);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "JPEG", 90));
    }
    // The frame header claims 60,000 × 60,000 pixels.
    QByteArray huge = valid;
    // FF C0 marks the frame header of a baseline JPEG. After the marker come two bytes of length
    // and one of precision, so the height starts at offset 5 and the width at offset 7.
    const qsizetype frame = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    for (const int at : {5, 7}) {
        // Both numbers are stored high byte first: EA 60 is 60,000. The rest of the file stays
        // valid, so the claimed size alone makes it implausible.
        huge[frame + at] = char(0xEA);
        huge[frame + at + 1] = char(0x60);
    }
    const struct
    {
        const char* name;
        QByteArray thumbnail;
    } cases[] = {
        {"not a JPEG", QByteArray(3000, 'x')},
        {"cut short", valid.left(valid.size() / 3)},
        {"huge", huge},
    };
    ImageManager manager(configuration());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeJpeg(QStringLiteral("bad%1.jpg").arg(n++), 900, 600, Qt::red);
        embedThumbnail(path, c.thumbnail, 1);
        const std::vector<Delivery> deliveries
            = fetch(manager, assetFor(path), QSize(128, 128), ImageContentMode::aspectFill);
        // The number of deliveries is left open; what counts is that the last one is the red photo
        // and that no blue picture came before it.
        ASSERT_FALSE(deliveries.empty());
        EXPECT_FALSE(deliveries.back().degraded);
        EXPECT_GT(qRed(centre(deliveries.back().image).rgb()), 200);
        for (const Delivery& d : deliveries)
            EXPECT_LT(qBlue(centre(d.image).rgb()), 100) << "the broken thumbnail was shown";
    }
}

// A grid asks for a screenful of tiles in one turn, in the order it wants them
// decoded backwards: the newest request goes first, even to an idle decoder.
TEST_F(ImageManagerTest, RequestsOfOneTurnAreDecodedNewestFirst)
{
    ImageManager::Configuration config = configuration();
    // With one decoder the order of the final deliveries is the order of the decodes.
    config.threads = 1;
    ImageManager manager(config);
    std::vector<QString> finals;
    const ImageRequestOptions options{ImageDeliveryMode::highQuality, ImageResizeMode::exact, false};
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("turn%1.jpg").arg(i);
        // The next photo is written between two requests, which gives the idle decoder ample time
        // to start on turn0 too early. It must hold back until the turn is over, and the event
        // loop first runs in the wait below.
        manager.requestImage(assetFor(makeJpeg(name, 1200, 800)), QSize(200, 200), ImageContentMode::aspectFill,
                             options, [&finals, name](const QImage&, bool degraded) {
                                 if (!degraded)
                                     finals.push_back(name);
                             });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return finals.size() == 5; }, 20000));
    EXPECT_EQ(
        finals,
        (std::vector<QString>{QStringLiteral("turn4.jpg"), QStringLiteral("turn3.jpg"), QStringLiteral("turn2.jpg"),
                              QStringLiteral("turn1.jpg"), QStringLiteral("turn0.jpg")}));
}
