#include <vips/vips8>

#include "platform/imaging/ShrinkOnLoad.h"

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageDecoder.h"
#include "platform/vision/FingerprintImage.h"
#include "platform/vision/VisualFingerprint.h"
#include "support/SampleLibrary.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace corvellane {
namespace {

using vips::VImage;

TEST(ShrinkOnLoad, TheFactorIsTheLargestThatStillGivesThePixelsNeeded)
{
    struct Case
    {
        QSize stored, needed;
        int factor;
    };
    const Case cases[] = {
        {{6000, 4000}, {450, 300}, 8}, // a grid tile of a 24 MP photo
        {{6000, 4000}, {480, 320}, 8}, // the fingerprint's square, filled
        {{3600, 2400}, {450, 300}, 8}, // exactly enough
        {{3599, 2400}, {450, 300}, 4}, // one pixel short
        {{2000, 1500}, {400, 300}, 4}, {{1600, 1200}, {400, 300}, 4},   {{1000, 800}, {450, 300}, 2},
        {{800, 600}, {450, 300}, 1},   {{6000, 4000}, {6000, 4000}, 1}, // the full size
        {{6000, 4000}, {}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShrinkOnLoad::jpegFactor(c.stored, c.needed), c.factor)
            << c.stored.width() << "x" << c.stored.height() << " for " << c.needed.width() << "x" << c.needed.height();
}

// What libvips's own thumbnail gave before: the quality to keep.
QImage libvipsThumbnail(const QString& path, QSize box, bool centreCrop)
{
    auto options = VImage::option()->set("height", box.height())->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (centreCrop)
        options->set("crop", VIPS_INTERESTING_CENTRE);
    else
        options->set("size", VIPS_SIZE_DOWN);
    VImage image = VImage::thumbnail(path.toStdString().c_str(), box.width(), options);
    if (image.has_alpha())
        image = image.flatten();
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
    QImage copy(static_cast<const uchar*>(memory.get()), image.width(), image.height(), image.width() * 3,
                QImage::Format_RGB888);
    return copy.copy();
}

// The mean difference of two images of one size, in levels of 255 per channel.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

// What saving at JPEG quality 90 changes in an image: the yardstick of the tolerance.
double reencoded(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return meanDifference(QImage::fromData(bytes, "JPEG"), image);
}

double distance(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return std::sqrt(sum);
}

// Over the sample library's JPEGs (camera and phone photos of 1 to 18 MP,
// portrait ones turned by EXIF), a grid tile and a fingerprint's square
// decoded at the deeper shrink look as libvips's thumbnail made them: closer
// on average than a re-encode at quality 90 of that thumbnail, and the
// fingerprints closer than re-encodes of one photo.
TEST(ShrinkOnLoad, ResultsOverTheSampleLibraryLookAsTheyDidBefore)
{
    if (const std::optional<QString> tool = test::missingSampleLibraryTool())
        GTEST_SKIP() << tool->toStdString() << " is not installed: the sample library script needs it";
    ImagingLibraries::initialize("tests");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.filePath(QStringLiteral("library"));
    const std::optional<QString> failure = test::writeSampleLibrary(QStringLiteral(CORVELLANE_TEST_FIXTURES), root, 26);
    ASSERT_FALSE(failure) << failure->toStdString();

    const int side = VisualFingerprint::side;
    int compared = 0, deeper = 0;
    double worstTile = 0, worstSquare = 0, worstDistance = 0;
    QDirIterator files(root, {QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QSize size = ImageDecoder::pixelSize(path);
        if (!size.isValid() || size.width() < 2 * side || path.contains(QStringLiteral("/.")))
            continue; // the odd files and tiny ones: nothing to shrink
        SCOPED_TRACE(path.toStdString());

        // A grid tile: 300 × 300, filled.
        const QSize tileBox = ImageDecoder::scaledSize(size, QSize(300, 300), ImageContentMode::aspectFill);
        const ImageDecoder::Result tile
            = ImageDecoder::thumbnail(path, QSize(300, 300), ImageContentMode::aspectFill, 200'000'000);
        ASSERT_FALSE(tile.image.isNull()) << tile.error.toStdString();
        const QImage tileBefore = libvipsThumbnail(path, tileBox, false);
        ASSERT_EQ(tile.image.size(), tileBefore.size());
        const double tileDifference = meanDifference(tile.image, tileBefore);

        // The fingerprint's centre square, and the fingerprint itself.
        const FingerprintImage::Result square = FingerprintImage::load(path);
        ASSERT_TRUE(square.error.isEmpty()) << square.error.toStdString();
        const QImage squareBefore = libvipsThumbnail(path, QSize(side, side), true);
        ASSERT_EQ(squareBefore.size(), QSize(side, side));
        const QImage squareNow(square.pixels.data(), side, side, side * 3, QImage::Format_RGB888);
        const double squareDifference = meanDifference(squareNow, squareBefore);
        const double apart
            = distance(VisualFingerprint::describe(square.pixels.data(), side * 3),
                       VisualFingerprint::describe(squareBefore.constBits(), int(squareBefore.bytesPerLine())));

        // Each within what saving today's result as a JPEG of quality 90 would change.
        EXPECT_LT(tileDifference, reencoded(tileBefore));
        EXPECT_LT(squareDifference, reencoded(squareBefore));
        EXPECT_LT(tileDifference, 4.0);
        EXPECT_LT(squareDifference, 4.0);
        EXPECT_LT(apart, 0.035) << "re-encodes of one photo lie up to 0.05 apart";
        worstTile = std::max(worstTile, tileDifference);
        worstSquare = std::max(worstSquare, squareDifference);
        worstDistance = std::max(worstDistance, apart);
        ++compared;
        const QSize filled = ImageDecoder::scaledSize(size, QSize(side, side), ImageContentMode::aspectFill);
        if (ShrinkOnLoad::jpegFactor(size, filled) >= 4)
            ++deeper;
    }
    EXPECT_GE(compared, 10) << "the sample library holds fewer photos than it should";
    EXPECT_GE(deeper, 3) << "too few photos were shrunk by 4 or 8 while loading";
    std::printf(
        "compared %d photos: worst mean difference %.2f (tile), %.2f (square) levels; fingerprints %.4f apart\n",
        compared, worstTile, worstSquare, worstDistance);
}

} // namespace
} // namespace corvellane
