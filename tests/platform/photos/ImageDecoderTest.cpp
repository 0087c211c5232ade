// The imaging headers come before Qt's: glib uses the word "signals".
#include <vips/vips8>

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageDecoder.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Log.h"
#include "support/TestPhotos.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// Saves the stored pixels as a JPEG whose EXIF orientation is the one given.
QString writeOriented(const QTemporaryDir& dir, const vips::VImage& stored, int orientation)
{
    const QString path = dir.filePath(QStringLiteral("o%1.jpg").arg(orientation));
    vips::VImage tagged = stored.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    tagged.jpegsave(path.toUtf8().constData(), vips::VImage::option()->set("Q", 100));
    return path;
}

// Decodes fail in parallel: each message names its own file and its own error,
// never what another decode left in the library's shared error buffer.
TEST(ImageDecoder, ParallelFailuresReportTheirOwnFile)
{
    ImagingLibraries::initialize("tests");
    // libvips's own warnings about the damaged files go to the log, kept out of the test's output.
    const auto log = std::make_shared<CapturingLogSink>();
    const std::shared_ptr<LogSink> previous = Log::setSink(log);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.jpg"));
    test::writeTestPhoto(good, 1200, 900);
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray jpeg = source.readAll();
    auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString truncated = write(QStringLiteral("alpha-truncated.jpg"), jpeg.left(jpeg.size() / 3));
    const QString notes = write(QStringLiteral("beta-notes.png"), "just some text, not a photo\n");

    auto run = [](const QString& path, const QString& other) {
        QStringList wrong;
        for (int i = 0; i < 60; ++i) {
            const ImageDecoder::Result result
                = ImageDecoder::thumbnail(path, QSize(200, 200), ImageContentMode::aspectFit, 1'000'000'000);
            if (!result.image.isNull() || !result.error.contains(QFileInfo(path).fileName())
                || result.error.contains(other))
                wrong << result.error;
        }
        return wrong;
    };
    QFuture<QStringList> first = QtConcurrent::run(run, truncated, QStringLiteral("beta-notes"));
    QFuture<QStringList> second = QtConcurrent::run(run, notes, QStringLiteral("alpha-truncated"));
    EXPECT_EQ(first.result(), QStringList());
    EXPECT_EQ(second.result(), QStringList());
    Log::setSink(previous);
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// A RAW photo: its embedded preview where that fills the size asked for, else the
// sensor image developed (at half size when that is enough, in full for 1:1).
TEST(ImageDecoder, RawPhotosAreDevelopedWhenThePreviewIsTooSmall)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IMG_0001.dng"));
    test::writeMinimalDng(path, 256, 192, QColor(220, 40, 30), 64, 48, QColor(30, 40, 220));
    struct Case
    {
        const char* name;
        QSize target;
        QSize expected;
        bool developed; // red: the sensor; blue: the preview
    };
    const Case cases[] = {
        {"a thumbnail the preview fills", {32, 32}, {32, 24}, false},
        {"a screen size larger than the preview", {100, 100}, {100, 75}, true},
        {"the original, 1:1", {}, {256, 192}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageDecoder::Result result
            = ImageDecoder::thumbnail(path, c.target, ImageContentMode::aspectFit, 1'000'000'000);
        ASSERT_FALSE(result.image.isNull()) << result.error.toStdString();
        EXPECT_EQ(result.image.size(), c.expected);
        const QColor centre = result.image.pixelColor(result.image.width() / 2, result.image.height() / 2);
        if (c.developed)
            EXPECT_GT(centre.red(), centre.blue() + 60) << centre.name().toStdString();
        else
            EXPECT_GT(centre.blue(), centre.red() + 60) << centre.name().toStdString();
    }
    // Too many pixels is refused before anything is developed.
    EXPECT_TRUE(ImageDecoder::thumbnail(path, {}, ImageContentMode::aspectFit, 1000).image.isNull());
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// Grey images, with and without alpha, come out as the same grey in every channel.
TEST(ImageDecoder, GreyImagesKeepTheirGrey)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir dir;
    const vips::VImage grey = vips::VImage::black(40, 30) + 90;
    const struct
    {
        const char* name;
        vips::VImage image;
    } cases[] = {
        {"grey.png", grey.cast(VIPS_FORMAT_UCHAR)},
        {"grey-alpha.png", grey.bandjoin_const({255}).cast(VIPS_FORMAT_UCHAR)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        c.image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
            .write_to_file(QFile::encodeName(path).constData());
        const ImageDecoder::Result result
            = ImageDecoder::thumbnail(path, QSize(40, 30), ImageContentMode::aspectFit, 1'000'000);
        ASSERT_FALSE(result.image.isNull()) << c.name << ": " << result.error.toStdString();
        const QColor pixel = result.image.pixelColor(20, 15);
        EXPECT_EQ(pixel.red(), 90) << c.name;
        EXPECT_EQ(pixel.green(), 90) << c.name;
        EXPECT_EQ(pixel.blue(), 90) << c.name;
        EXPECT_EQ(pixel.alpha(), 255) << c.name;
    }
}

// A region of the upright photo is the same part of the whole photo decoded
// upright, for every EXIF orientation, also where it runs over the edge.
TEST(ImageDecoder, ARegionIsThatPartOfTheUprightPhotoInEveryOrientation)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir dir;
    // 96 × 64 stored pixels in blocks of 16, each block its own colour.
    const int width = 96, height = 64, block = 16;
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(size_t(y) * width + x) * 3];
            p[0] = (unsigned char)(40 * (x / block));
            p[1] = (unsigned char)(60 * (y / block));
            p[2] = (unsigned char)(255 - 30 * (x / block + y / block));
        }
    const vips::VImage stored
        = vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path = writeOriented(dir, stored, orientation);
        const QSize upright = orientation >= 5 ? QSize(height, width) : QSize(width, height);
        ASSERT_EQ(ImageDecoder::pixelSize(path), upright) << orientation;
        const ImageDecoder::Result whole
            = ImageDecoder::thumbnail(path, QSize(), ImageContentMode::aspectFit, 1'000'000);
        ASSERT_EQ(whole.image.size(), upright) << orientation;
        for (const QRect wanted : {QRect(16, 8, 32, 24), QRect(upright.width() - 20, upright.height() - 12, 40, 40)}) {
            const ImageDecoder::Result part = ImageDecoder::region(path, wanted, 1'000'000);
            const QRect clipped = wanted.intersected(QRect(QPoint(0, 0), upright));
            ASSERT_EQ(part.image.size(), clipped.size()) << orientation << " " << part.error.toStdString();
            // Block centres away from the JPEG's blurred block edges.
            for (int y = 4; y < clipped.height(); y += 8)
                for (int x = 4; x < clipped.width(); x += 8) {
                    const QColor a(part.image.pixel(x, y)), b(whole.image.pixel(clipped.x() + x, clipped.y() + y));
                    EXPECT_NEAR(a.red(), b.red(), 12) << orientation << " at " << x << "," << y;
                    EXPECT_NEAR(a.green(), b.green(), 12) << orientation << " at " << x << "," << y;
                    EXPECT_NEAR(a.blue(), b.blue(), 12) << orientation << " at " << x << "," << y;
                }
        }
    }
    EXPECT_TRUE(
        ImageDecoder::region(dir.filePath(QStringLiteral("o1.jpg")), QRect(200, 200, 10, 10), 1'000'000).image.isNull())
        << "a region outside the photo";
    EXPECT_TRUE(ImageDecoder::region(dir.filePath(QStringLiteral("o1.jpg")), QRect(0, 0, 96, 64), 100).image.isNull())
        << "a region over the pixel limit";
}

// Small thumbnails take their own scaling path: every EXIF orientation turns them
// upright, each block of the photo where it belongs, for sizes scaled on load and
// after; a large one, scaled otherwise, agrees.
TEST(ImageDecoder, AThumbnailIsThePhotoUprightInEveryOrientation)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir dir;
    // 1200 × 720 stored pixels in blocks of 120, each block its own colour.
    const int width = 1200, height = 720, block = 120;
    const auto colourOf = [](int bx, int by) { return QColor(25 * bx, 40 * by, 255 - 20 * (bx + by)); };
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QColor colour = colourOf(x / block, y / block);
            unsigned char* p = &pixels[(size_t(y) * width + x) * 3];
            p[0] = (unsigned char)colour.red();
            p[1] = (unsigned char)colour.green();
            p[2] = (unsigned char)colour.blue();
        }
    const vips::VImage stored
        = vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    // 200: loaded at a quarter and scaled; 150: loaded at an eighth as it is; 700: the large path.
    for (const int side : {200, 150, 700}) {
        ASSERT_EQ(side > ImageDecoder::averagedSide, side == 700);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const QString path = writeOriented(dir, stored, orientation);
            const QSize upright = orientation >= 5 ? QSize(height, width) : QSize(width, height);
            const QSize expected = ImageDecoder::scaledSize(upright, QSize(side, side), ImageContentMode::aspectFit);
            const ImageDecoder::Result thumb
                = ImageDecoder::thumbnail(path, QSize(side, side), ImageContentMode::aspectFit, 1'000'000);
            ASSERT_EQ(thumb.image.size(), expected) << side << " " << orientation << " " << thumb.error.toStdString();
            const double scale = double(expected.width()) / upright.width();
            for (int uy = block / 2; uy < upright.height(); uy += block)
                for (int ux = block / 2; ux < upright.width(); ux += block) {
                    const QPoint at
                        = ImageDecoder::storedRegion(QRect(ux, uy, 1, 1), QSize(width, height), orientation).topLeft();
                    const QColor want = colourOf(at.x() / block, at.y() / block);
                    const QColor got(thumb.image.pixel(int(ux * scale), int(uy * scale)));
                    EXPECT_NEAR(got.red(), want.red(), 12) << side << " " << orientation << " at " << ux << "," << uy;
                    EXPECT_NEAR(got.green(), want.green(), 12) << side << " " << orientation;
                    EXPECT_NEAR(got.blue(), want.blue(), 12) << side << " " << orientation;
                }
        }
    }
}

} // namespace
} // namespace corvellane
