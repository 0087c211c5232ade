#include "ui/common/AssetImage.h"
#include "support/TestPhotos.h"

#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/CapturingLogSink.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace corvellane;

namespace {

class AssetImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previousSink = Log::setSink(std::make_shared<CapturingLogSink>()); // bad files log; keep the output clean
    }
    void TearDown() override { Log::setSink(previousSink); }

    Asset makePhoto(const QString& name, int width, int height, QColor colour)
    {
        return test::writeTestPhoto(dir.filePath(name), width, height, colour);
    }
    static Asset assetAt(const QString& path) { return test::assetForFile(path); }

    static bool settled(const AssetImage& view) { return !view.isWaiting() && !view.isDegraded(); }
    static bool progressShown(const AssetImage& view) { return view.findChild<QProgressBar*>()->isVisible(); }

    QTemporaryDir dir;
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::shared_ptr<LogSink> previousSink;
};

TEST_F(AssetImageTest, PixelsNamesTheBitmapSizeWithAMultiplicationSign)
{
    EXPECT_EQ(AssetImage::pixels(QImage(4032, 3024, QImage::Format_RGB32)), QStringLiteral("4032\u00D73024"));
    EXPECT_EQ(AssetImage::pixels(QImage()), QStringLiteral("?"));
}

TEST_F(AssetImageTest, ShowsTheFinalImageFittedWithItsPixelChipAndNoNote)
{
    const Asset photo = makePhoto(QStringLiteral("a.jpg"), 1200, 800, Qt::red);
    AssetImage view(photo, &library, QSize(600, 600), true);
    view.resize(400, 300);
    EXPECT_EQ(view.ticket(), 0);
    view.show();
    EXPECT_EQ(view.ticket(), 1);
    EXPECT_TRUE(view.request() && view.localRequest());
    EXPECT_TRUE(progressShown(view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(view); }, 10000));

    EXPECT_EQ(view.image().size(), QSize(600, 400));
    EXPECT_FALSE(progressShown(view));
    EXPECT_TRUE(view.showsPixelChip());
    EXPECT_FALSE(view.showsFetchingNote());
    const QImage shot = view.grab().toImage();
    EXPECT_GT(qRed(shot.pixel(200, 150)), 200); // the photo fills the middle
    EXPECT_EQ(view.pixelChipRect().topLeft(), QPoint(10, 10));

    // A new target size alone starts no new load; neither does the chrome.
    view.setTargetSize(QSize(100, 100));
    view.setChrome(false);
    EXPECT_EQ(view.ticket(), 1);
    EXPECT_FALSE(view.showsPixelChip());
}

TEST_F(AssetImageTest, SteppingToAnotherPhotoClearsAtOnceAndDropsTheEarlierDeliveries)
{
    const Asset first = makePhoto(QStringLiteral("first.jpg"), 900, 600, Qt::red);
    const Asset second = makePhoto(QStringLiteral("second.jpg"), 600, 900, Qt::blue);
    AssetImage view(first, &library, QSize(300, 300), false);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(view); }, 10000));

    view.setAsset(second);
    EXPECT_EQ(view.ticket(), 2);
    EXPECT_TRUE(view.image().isNull());
    EXPECT_TRUE(progressShown(view));
    // Step on and back at once: only the last load may show.
    view.setAsset(first);
    view.setAsset(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(view); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(view.image().size(), QSize(200, 300));
    EXPECT_GT(qBlue(view.image().pixel(100, 150)), 200);
    // The same photo again (same identifier) starts nothing.
    view.setAsset(second);
    EXPECT_EQ(view.ticket(), 4);
}

TEST_F(AssetImageTest, APhotoWithoutImageEndsTheWaitWithoutIndicatorOrNote)
{
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a photo");
    file.close();

    AssetImage view(assetAt(path), &library, QSize(300, 300), true);
    view.resize(300, 200);
    view.show();
    EXPECT_TRUE(progressShown(view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWaiting(); }, 10000));
    EXPECT_FALSE(progressShown(view));
    EXPECT_TRUE(view.image().isNull());
    EXPECT_FALSE(view.showsFetchingNote());
    EXPECT_FALSE(view.showsPixelChip());
    view.grab(); // paints without an image
}

TEST_F(AssetImageTest, HidingCancelsBothRequestsAndKeepsTheImage)
{
    const Asset photo = makePhoto(QStringLiteral("h.jpg"), 800, 600, Qt::green);
    AssetImage view(photo, &library, QSize(200, 200), false);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(view); }, 10000));
    const QImage shown = view.image();

    view.hide();
    EXPECT_FALSE(view.request());
    EXPECT_FALSE(view.localRequest());
    EXPECT_EQ(view.image(), shown);

    // Hidden while loading: nothing reaches the view afterwards.
    const Asset other = makePhoto(QStringLiteral("o.jpg"), 800, 600, Qt::blue);
    view.show();
    view.setAsset(other);
    view.hide();
    EXPECT_EQ(library.imageManager().pendingRequestCount(), 0);
    library.imageManager().waitForDecodes();
    QTest::qWait(50);
    EXPECT_TRUE(view.image().isNull());
    EXPECT_TRUE(view.isDegraded());
}

TEST_F(AssetImageTest, DestroyedWhileLoadingLeavesNothingBehind)
{
    const Asset photo = makePhoto(QStringLiteral("d.jpg"), 1600, 1200, Qt::gray);
    auto view = std::make_unique<AssetImage>(photo, &library, QSize(800, 800), true);
    view->show();
    view.reset();
    EXPECT_EQ(library.imageManager().pendingRequestCount(), 0);
    library.imageManager().waitForDecodes();
    QTest::qWait(50);
}

} // namespace
