/*
 * Checks the thumbnail widget with photos written to a temporary folder, following a request from
 * the moment a photo is set until its image arrives or hiding the widget drops it. Results come
 * through the event loop, so the tests wait for the request to empty.
 */
#include "ui/AssetThumbnail.h"
#include "TestPhotos.h"

#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvellane;

namespace {

class AssetThumbnailTest : public ::testing::Test {
protected:
    Asset makePhoto(const QString& name, int width, int height, QColor colour)
    {
        return test::writeTestPhoto(dir.filePath(name), width, height, colour);
    }

    QTemporaryDir dir;
    MemoryPhotoService service;
    // Built on the address of service, so it stays declared below it and is destroyed first.
    PhotoLibrary library{&service};
};

TEST_F(AssetThumbnailTest, AsksForItsSideInPixelsAndShowsTheImageOnBlack)
{
    const Asset photo = makePhoto(QStringLiteral("t.jpg"), 800, 400, Qt::yellow);
    AssetThumbnail view(photo, &library, 100);
    view.resize(100, 100);
    view.show();
    EXPECT_DOUBLE_EQ(view.requestedSide(), 100 * view.devicePixelRatioF());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.request().has_value(); }, 10000));
    EXPECT_EQ(view.image().size(), QSize(200, 100)); // fills 100 × 100

    // Fitted whole and centred, the 2:1 image covers rows 25 to 74: row 5 is bare, row 50 is
    // photo.
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(50, 5), QColor(Qt::black)); // letterbox above the wide photo
    EXPECT_GT(qRed(shot.pixel(50, 50)), 200);
}

TEST_F(AssetThumbnailTest, AnotherPhotoReplacesTheRequestAndHidingCancelsIt)
{
    const Asset first = makePhoto(QStringLiteral("1.jpg"), 400, 400, Qt::red);
    const Asset second = makePhoto(QStringLiteral("2.jpg"), 400, 400, Qt::blue);
    AssetThumbnail view(first, &library, 64);
    view.show();
    view.setAsset(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.request().has_value(); }, 10000));
    // Time for a late result of the red photo to show up and spoil the blue one.
    QTest::qWait(50);
    EXPECT_GT(qBlue(view.image().pixel(10, 10)), 200);

    view.setAsset(first);
    EXPECT_TRUE(view.image().isNull());
    view.hide();
    EXPECT_FALSE(view.request());
    // With the decode finished and events run, a null image means the result was dropped, not just
    // late.
    library.imageManager().waitForDecodes();
    QTest::qWait(50);
    EXPECT_TRUE(view.image().isNull());
}

} // namespace
