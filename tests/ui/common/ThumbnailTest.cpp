#include "ui/common/Thumbnail.h"
#include "support/TestPhotos.h"

#include "model/PerfMonitor.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/CapturingLogSink.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvellane;

namespace {

class ThumbnailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previousSink = Log::setSink(std::make_shared<CapturingLogSink>());
    }
    void TearDown() override { Log::setSink(previousSink); }

    QImage painted(Thumbnail& tile, const Thumbnail::Look& look)
    {
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        tile.paint(painter, QRect(0, 0, 100, 100), look);
        return image;
    }
    static bool isYellow(QColor c) { return c.red() > 200 && c.green() > 160 && c.blue() < 80; }
    static int count(const QImage& image, QRect area, const std::function<bool(QColor)>& test)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += test(image.pixelColor(x, y));
        return n;
    }

    QTemporaryDir dir;
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    PerfMonitor monitor{[] { return 0.0; }, [] { return std::optional<quint64>(); }, false};
    std::shared_ptr<LogSink> previousSink;
};

} // namespace

TEST_F(ThumbnailTest, LoadsOnceCountsInTheMonitorAndAsksAtOnePointSixTimesTheSide)
{
    const Asset photo = test::writeTestPhoto(dir.filePath(QStringLiteral("a.jpg")), 800, 600, Qt::red);
    Thumbnail tile(photo, &library, &monitor);
    int changes = 0;
    tile.onChange = [&] { ++changes; };
    tile.appear(140, 2, true);
    EXPECT_EQ(tile.requestedSide(), 448);
    EXPECT_EQ(monitor.inFlight(), 1);
    tile.appear(140, 2, true); // already loading
    EXPECT_EQ(monitor.inFlight(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isSettled(); }, 10000));
    EXPECT_EQ(monitor.inFlight(), 0);
    EXPECT_EQ(monitor.thumbsLoaded(), 1);
    EXPECT_FALSE(tile.image().isNull());
    EXPECT_GE(changes, 1);
    // Shown and settled: appearing again asks nothing, leaving reports nothing.
    tile.disappear();
    tile.appear(140, 2, true);
    EXPECT_FALSE(tile.request());
    EXPECT_EQ(monitor.thumbsLoaded(), 1);

    Thumbnail strip(photo, &library, &monitor);
    strip.appear(62, 2, false);
    EXPECT_EQ(strip.requestedSide(), 124);
}

TEST_F(ThumbnailTest, LeavingWhileLoadingCancelsAndAPreliminaryImageAsksAgainOnReturn)
{
    const Asset photo = test::writeTestPhoto(dir.filePath(QStringLiteral("b.jpg")), 400, 300, Qt::blue);
    Thumbnail tile(photo, &library, &monitor);
    tile.appear(100, 1, true);
    tile.disappear();
    EXPECT_FALSE(tile.request());
    EXPECT_EQ(monitor.inFlight(), 0);
    EXPECT_EQ(monitor.thumbsLoaded(), 1); // a cancelled request counts as finished
    EXPECT_EQ(library.imageManager().pendingRequestCount(), 0);

    // Only a quick preliminary image came before the tile left: it keeps it
    // and asks for the final one when it returns.
    tile.appear(100, 1, true);
    QImage quick(20, 20, QImage::Format_RGB32);
    quick.fill(Qt::green);
    tile.receive(quick, true);
    EXPECT_TRUE(tile.request());
    tile.disappear();
    EXPECT_EQ(tile.image(), quick);
    tile.appear(100, 1, true);
    EXPECT_TRUE(tile.request());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isSettled(); }, 10000));
    EXPECT_NE(tile.image(), quick);

    // A final delivery without image after a preliminary one keeps that one and does not ask again.
    Thumbnail other(photo, &library, &monitor);
    other.appear(100, 1, true);
    other.receive(quick, true);
    other.receive(QImage(), false);
    EXPECT_EQ(other.image(), quick);
    other.disappear();
    other.appear(100, 1, true);
    EXPECT_FALSE(other.request());
}

TEST_F(ThumbnailTest, AFailedLoadShowsThePlaceholderAndAsksAgainNextTime)
{
    Asset missing = test::assetForFile(dir.filePath(QStringLiteral("missing.jpg")));
    Thumbnail tile(missing, &library, &monitor);
    tile.appear(100, 1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isSettled(); }, 10000));
    EXPECT_TRUE(tile.image().isNull());
    EXPECT_EQ(monitor.inFlight(), 0);
    tile.appear(100, 1, true);
    EXPECT_TRUE(tile.request());
}

TEST_F(ThumbnailTest, DrawsStarsMarkBadgeRingsAndTintAsTheLookSays)
{
    Thumbnail tile(Asset{}, nullptr, nullptr);
    QImage photo(200, 100, QImage::Format_RGB32);
    photo.fill(Qt::darkGray);
    tile.receive(photo, false);

    const QRect bottomCentre(30, 80, 40, 17);
    const QRect topRight(75, 3, 22, 14);
    const QRect topLeft(3, 3, 40, 14);
    const auto fresh = [] { return Thumbnail::Look(); };
    Thumbnail::Look look = fresh();
    QImage plain = painted(tile, look);
    EXPECT_EQ(count(plain, bottomCentre, isYellow), 0);
    EXPECT_EQ(plain.pixelColor(50, 50), QColor(Qt::darkGray)); // the photo fills the square

    look.rating = 3;
    const QImage three = painted(tile, look);
    look.rating = 1;
    const QImage one = painted(tile, look);
    EXPECT_GT(count(three, bottomCentre, isYellow), 2 * count(one, bottomCentre, isYellow));
    look.rating = -1;
    EXPECT_EQ(count(painted(tile, look), bottomCentre, isYellow), 0);

    look = fresh();
    look.isMarkedForDeletion = true;
    const QImage marked = painted(tile, look);
    EXPECT_GT(count(marked, topRight, [](QColor c) { return c.red() > 200 && c.green() < 120; }), 5);
    EXPECT_LT(marked.pixelColor(50, 50).red(), QColor(Qt::darkGray).red()); // dimmed

    const auto white = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
    look = fresh();
    look.badge = QStringLiteral("0.42");
    EXPECT_EQ(count(painted(tile, look), topLeft, white), 0);
    look.hovering = true;
    EXPECT_GT(count(painted(tile, look), topLeft, white), 3);

    look = fresh();
    look.isFocus = true;
    look.isSelected = true;
    const QImage focused = painted(tile, look);
    EXPECT_TRUE(isYellow(focused.pixelColor(1, 50)));
    EXPECT_TRUE(isYellow(focused.pixelColor(2, 50)));
    EXPECT_GT(focused.pixelColor(50, 50).blue(), QColor(Qt::darkGray).blue()); // accent tint
    look.isFocus = false;
    const QImage selected = painted(tile, look);
    EXPECT_EQ(selected.pixelColor(1, 50), look.accent);
    EXPECT_NE(selected.pixelColor(2, 50), look.accent);
}
