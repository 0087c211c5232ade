/*
 * Runs image requests through a PhotoLibrary over an in-memory photo service whose assets point at
 * real files in a temporary folder, so the decoding is real. Callbacks append sizes and degraded
 * flags to locals, and each test spins the event loop until the results it needs are in. Those
 * locals are captured by reference, so a test has to outwait its requests, or cancel them, before
 * it returns. The expected sizes follow two rules: thumbnails cover a square, while the other
 * sized requests fit inside their target.
 */
#include "photos/PhotoLibrary.h"
#include "support/TestPhotos.h"

#include "platform/photos/MemoryPhotoService.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace corvellane;

namespace {

class PhotoLibraryImagesTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no photo is written to an invalid
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Asset makePhoto(const QString& name, int width, int height)
    {
        return test::writeTestPhoto(dir.filePath(name), width, height);
    }

    QTemporaryDir dir;
    MemoryPhotoService service;
    // Declared after the service it points to, so it is destroyed first.
    PhotoLibrary library{&service};
};

TEST_F(PhotoLibraryImagesTest, ThumbnailFillsASquareOfTheSideAndEndsWithAFinalImage)
{
    const Asset asset = makePhoto(QStringLiteral("wide.jpg"), 600, 400);
    // Warm a smaller size first, so the opportunistic request has a degraded image at hand.
    std::vector<std::pair<QSize, bool>> small;
    library.thumbnail(asset, 60, [&](const QImage& image, bool degraded) {
        small.push_back({image.size(), degraded});
    });
    // Waits for the final small image; without it the larger request might find nothing to show as
    // its degraded first step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !small.empty() && !small.back().second; }, 10000));

    std::vector<std::pair<QSize, bool>> updates;
    const int id = library.thumbnail(asset, 300, [&](const QImage& image, bool degraded) {
        updates.push_back({image.size(), degraded});
    });
    EXPECT_GT(id, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates.empty() && !updates.back().second; }, 10000));
    // The short side fills the square: 400 becomes 300, a factor of 0.75, so 600 becomes 450. The
    // degraded 90x60 is the earlier request's result, 600x400 scaled by 60/400.
    const std::vector<std::pair<QSize, bool>> expected{{QSize(90, 60), true}, {QSize(450, 300), false}};
    EXPECT_EQ(updates, expected);
}

TEST_F(PhotoLibraryImagesTest, ImageRequestsFitTheTargetAndTheOriginalIsFullSize)
{
    const Asset asset = makePhoto(QStringLiteral("photo.jpg"), 800, 600);
    std::vector<QSize> local;
    std::vector<std::pair<QSize, bool>> full;
    std::optional<QSize> original;
    library.localImage(asset, QSize(400, 400), [&](const QImage& image) { local.push_back(image.size()); });
    library.image(asset, QSize(200, 200), [&](const QImage& image, bool degraded) {
        full.push_back({image.size(), degraded});
    });
    library.original(asset, true, [&](const QImage& image) { original = image.size(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !local.empty() && !full.empty() && original; }, 10000));
    // Keeps the event loop running a little longer, so a surplus callback would land in the
    // vectors and break the exact comparisons.
    QTest::qWait(20);
    // The long side limits the fit: 800 to 400 halves 600 to 300, and 800 to 200 below quarters it
    // to 150.
    EXPECT_EQ(local, std::vector<QSize>{QSize(400, 300)});
    EXPECT_EQ(full, (std::vector<std::pair<QSize, bool>>{{QSize(200, 150), false}}));
    EXPECT_EQ(*original, QSize(800, 600));
}

TEST_F(PhotoLibraryImagesTest, AMissingPhotoStillGetsItsOneFinalCallbackWithoutImage)
{
    Asset gone = makePhoto(QStringLiteral("gone.jpg"), 100, 100);
    // Deleted after the asset was made, so the request carries a plausible asset whose path leads
    // nowhere.
    QFile::remove(gone.path);
    int localCalls = 0, originalCalls = 0, thumbnailCalls = 0;
    bool allNull = true;
    library.localImage(gone, QSize(100, 100), [&](const QImage& image) { ++localCalls, allNull &= image.isNull(); });
    library.original(gone, false, [&](const QImage& image) { ++originalCalls, allNull &= image.isNull(); });
    library.thumbnail(gone, 100, [&](const QImage& image, bool degraded) {
        ++thumbnailCalls, allNull &= image.isNull();
        EXPECT_FALSE(degraded);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return localCalls && originalCalls && thumbnailCalls; }, 10000));
    QTest::qWait(20);
    // The wait already saw each counter above zero, so a sum of 3 means exactly one call each.
    EXPECT_EQ(localCalls + originalCalls + thumbnailCalls, 3);
    EXPECT_TRUE(allNull);
}

TEST_F(PhotoLibraryImagesTest, CancellingThroughTheManagerSilencesTheCallback)
{
    const Asset asset = makePhoto(QStringLiteral("c.jpg"), 400, 300);
    bool called = false;
    const int id = library.thumbnail(asset, 100, [&](const QImage&, bool) { called = true; });
    library.imageManager().cancelImageRequest(id);
    // Lets any decode under way finish, then runs the event loop, so a callback that survived the
    // cancel would have its chance to arrive.
    library.imageManager().waitForDecodes();
    QTest::qWait(20);
    EXPECT_FALSE(called);
}

} // namespace

namespace {

// A RAW-only photo: its preview comes first where a preliminary image is wanted,
// the original is the whole sensor image developed.
TEST_F(PhotoLibraryImagesTest, ARawOnlyPhotosOriginalIsTheDevelopedSensorImage)
{
    const QString path = dir.filePath(QStringLiteral("IMG_0002.dng"));
    // The sensor image is green and the preview blue, so colour as well as size tells which one
    // was delivered.
    test::writeMinimalDng(path, 320, 240, QColor(40, 200, 40), 120, 90, QColor(30, 40, 220));
    const Asset asset = test::assetForFile(path);
    std::optional<QImage> original;
    library.original(asset, false, [&](const QImage& image) { original = image; });
    std::vector<std::pair<QSize, bool>> updates;
    library.thumbnail(asset, 200, [&](const QImage& image, bool degraded) {
        updates.push_back({image.size(), degraded});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return original && !updates.empty() && !updates.back().second; }, 20000));
    ASSERT_EQ(original->size(), QSize(320, 240));
    const QColor centre = original->pixelColor(160, 120);
    EXPECT_GT(centre.green(), centre.blue() + 60) << centre.name().toStdString();
    // The embedded preview comes first at its own 120x90. The final image scales 240 to 200, and
    // 320 * 200 / 240 = 266.7 rounds to 267.
    const std::vector<std::pair<QSize, bool>> expected{{QSize(120, 90), true}, {QSize(267, 200), false}};
    EXPECT_EQ(updates, expected);
}

} // namespace
