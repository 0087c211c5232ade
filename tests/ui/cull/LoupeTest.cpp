#include "ui/support/CullViewTestSupport.h"

#include "support/WaitUntil.h"
#include "ui/common/ScreenRoom.h"
#include "ui/cull/Loupe.h"

#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>

using namespace corvellane;

namespace {

class LoupeTest : public test::CullFixture
{
protected:
    // A photo of 3000 × 2000 whose left half is red and right half blue.
    Asset writePhoto()
    {
        QImage image(3000, 2000, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 1500; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(0, 0, 255));
        const QString path = folder.filePath(QStringLiteral("halves.jpg"));
        EXPECT_TRUE(image.save(path, "JPEG", 95));
        Asset asset = test::assetForFile(path);
        asset.pixelWidth = 3000;
        asset.pixelHeight = 2000;
        return asset;
    }

    void open(const Asset& asset, QPointF focusAt = {0.5, 0.5})
    {
        loupe = std::make_unique<Loupe>(asset, &library, focusAt);
        loupe->resize(1000, 700);
        loupe->show();
        processEvents();
    }

    void waitForOriginal()
    {
        // The header probe and the decode run on pools that a loaded machine can
        // hold up for seconds: wait for the loupe itself; the bound only ends a hang.
        const bool finished = test::waitUntil(
            [this] {
                library.imageManager().waitForDecodes();
                return loupe->isFinished();
            },
            60'000);
        processEvents();
        ASSERT_TRUE(finished);
    }

    void move(QPointF at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent event(QEvent::MouseMove, at, at, Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(loupe.get(), &event);
    }

    std::unique_ptr<Loupe> loupe;
};

} // namespace

// The loupe on a laptop's screen: it opens no larger than the room below the
// title bar, its minimum lowered to fit too, so the bottom of the photo can
// always be brought into view.
TEST(LoupeSize, OpensWithinTheScreenItsMinimumIncluded)
{
    const struct
    {
        QSize available, size, minimum;
    } cases[] = {
        {{1920, 1050}, {1100, 760}, {900, 640}}, {{1366, 738}, {1100, 698}, {900, 640}}, // 1366 × 768 under a top panel
        {{1280, 720}, {1100, 680}, {900, 640}},  {{1280, 650}, {1100, 610}, {900, 610}}, // 1280 × 720 under two panels
        {{800, 600}, {792, 560}, {792, 560}},
    };
    for (const auto& c : cases) {
        const QSize room = ScreenRoom::of(c.available);
        const QSize minimum = ScreenRoom::minimumIn(Loupe::minimumSheetSize, room);
        EXPECT_EQ(ScreenRoom::fit(Loupe::openingSize, minimum, room), c.size)
            << c.available.width() << "×" << c.available.height();
        EXPECT_EQ(minimum, c.minimum) << c.available.width() << "×" << c.available.height();
    }
}

// Shown on the screen there is (ctest runs it on a 1280 × 720 one too): the
// sheet lies inside the screen's available area with room for its title bar.
TEST_F(LoupeTest, OpensInsideTheScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    SCOPED_TRACE(QStringLiteral("%1 × %2").arg(available.width()).arg(available.height()).toStdString());
    if (available.width() < Loupe::minimumSheetSize.width())
        GTEST_SKIP() << "a screen narrower than any window of the program";
    QWidget presenter;
    presenter.resize(available.size() - QSize(0, ScreenRoom::titleBar));
    presenter.show();
    processEvents();
    Loupe sheet(writePhoto(), &library, {0.5, 0.5}, &presenter);
    sheet.show();
    processEvents();
    EXPECT_LE(sheet.width(), available.width());
    EXPECT_LE(sheet.height() + ScreenRoom::titleBar, available.height());
    EXPECT_LE(sheet.minimumHeight() + ScreenRoom::titleBar, available.height());
    EXPECT_TRUE(available.contains(sheet.geometry())) << "the sheet lies inside the screen";
    sheet.close();
}

TEST_F(LoupeTest, CentringAndClampingKeepThePhotoOverTheView)
{
    const QSizeF view(1000, 700);
    const QSizeF photo(3000, 2000);
    struct Case
    {
        QPointF unit;
        QSizeF view;
        QSizeF photo;
        QPointF offset;
    };
    const Case cases[] = {
        {{0, 0}, view, photo, {0, 0}}, // the top left corner at the view's
        {{1, 1}, view, photo, {1000 - 3000, 700 - 2000}}, // the bottom right at the view's
        {{0.5, 0.5}, view, photo, {500 - 1500, 350 - 1000}},
        {{-2, 7}, view, photo, {0, 700 - 2000}}, // outside the photo: its edge
        {{0.9, 0.1}, QSizeF(4000, 700), photo, {500, 0}}, // a wider view keeps it centred across
        {{0.9, 0.9}, QSizeF(4000, 3000), photo, {500, 500}},
        {{qQNaN(), 0.5}, view, QSizeF(0, 0), {500, 350}}, // no size: finite, centred
    };
    for (const Case& c : cases) {
        const QPointF offset = Loupe::clamped(Loupe::centred(c.unit, c.view, c.photo), c.view, c.photo);
        EXPECT_TRUE(std::isfinite(offset.x()) && std::isfinite(offset.y()));
        EXPECT_DOUBLE_EQ(offset.x(), c.offset.x()) << c.unit.x() << "," << c.unit.y();
        EXPECT_DOUBLE_EQ(offset.y(), c.offset.y()) << c.unit.x() << "," << c.unit.y();
    }
    EXPECT_EQ(Loupe::oneToOne(QSize(3000, 2000), 2.0), QSizeF(1500, 1000));
    EXPECT_EQ(Loupe::oneToOne(QSize(3000, 2000), 1.0), QSizeF(3000, 2000));
    EXPECT_EQ(Loupe::oneToOne(QSize(3000, 2000), 0.0), QSizeF(3000, 2000)) << "no scale reads as one";
}

TEST_F(LoupeTest, ShowsTheOriginalPixelForPixelAndFollowsThePointer)
{
    const Asset asset = writePhoto();
    open(asset, QPointF(0.5, 0.5));
    EXPECT_TRUE(loupe->fetchingPanel()->isVisible());
    EXPECT_FALSE(loupe->tagsRow()->isVisible());
    waitForOriginal();
    ASSERT_FALSE(loupe->image().isNull());
    EXPECT_EQ(loupe->image().size(), QSize(3000, 2000));
    EXPECT_TRUE(loupe->tagsRow()->isVisible());
    EXPECT_EQ(loupe->sizeTag(), QStringLiteral("1:1 \u00B7 3000\u00D72000"));
    EXPECT_EQ(loupe->oneToOneSize(), QSizeF(3000, 2000) / loupe->devicePixelRatioF());

    // Opened on the centre: the boundary of the halves in the middle of the view.
    EXPECT_EQ(loupe->offset(), QPointF(500 - 1500, 350 - 1000));
    const QImage shown = loupe->grab().toImage();
    const int scale = int(loupe->devicePixelRatioF());
    EXPECT_EQ(QColor(shown.pixel(497 * scale, 350 * scale)).red() > 200, true);
    EXPECT_EQ(QColor(shown.pixel(503 * scale, 350 * scale)).blue() > 200, true);

    // Following: the pointer at the top left shows the photo's top left.
    move(QPointF(0, 0));
    EXPECT_EQ(loupe->offset(), QPointF(0, 0));
    move(QPointF(999, 699));
    EXPECT_NEAR(loupe->offset().x(), 1000 - 3000, 3.0);
    EXPECT_NEAR(loupe->offset().y(), 700 - 2000, 3.0);
    move(QPointF(5000, -50)); // outside: the edges
    EXPECT_EQ(loupe->offset(), QPointF(1000 - 3000, 0));
}

TEST_F(LoupeTest, AClickFreezesAndADragPansWithinThePhoto)
{
    open(writePhoto(), QPointF(0.25, 0.25));
    waitForOriginal();
    EXPECT_TRUE(loupe->isAiming());
    EXPECT_TRUE(loupe->modeTag().startsWith(QStringLiteral("follows the cursor")));
    QTest::mouseClick(loupe.get(), Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_FALSE(loupe->isAiming());
    EXPECT_EQ(loupe->modeTag(), QStringLiteral("frozen \u2014 click to resume"));
    const QPointF frozen = loupe->offset();
    move(QPointF(10, 10));
    EXPECT_EQ(loupe->offset(), frozen) << "frozen: the pointer moves nothing";
    QTest::mouseClick(loupe.get(), Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_TRUE(loupe->isAiming());

    // A drag freezes and pans, never uncovering the view.
    move(QPointF(500, 350));
    const QPointF start = loupe->offset();
    QTest::mousePress(loupe.get(), Qt::LeftButton, {}, QPoint(500, 350));
    move(QPointF(505, 352), Qt::LeftButton); // below the threshold: nothing yet
    EXPECT_EQ(loupe->offset(), start);
    move(QPointF(400, 300), Qt::LeftButton);
    EXPECT_FALSE(loupe->isAiming());
    EXPECT_EQ(loupe->offset(), start + QPointF(-100, -50));
    move(QPointF(5000, 5000), Qt::LeftButton);
    EXPECT_EQ(loupe->offset(), QPointF(0, 0));
    QTest::mouseRelease(loupe.get(), Qt::LeftButton, {}, QPoint(5000, 5000));
    EXPECT_FALSE(loupe->isAiming()) << "the end of a drag is no click";
}

TEST_F(LoupeTest, AnOriginalThatCannotBeHadOffersToTryAgain)
{
    Asset missing;
    missing.localIdentifier = QStringLiteral("gone/L0/001");
    missing.path = folder.filePath(QStringLiteral("gone.jpg"));
    missing.pixelWidth = 0; // a size the library never learnt
    missing.pixelHeight = 0;
    open(missing, QPointF(qQNaN(), qInf()));
    waitForOriginal();
    EXPECT_TRUE(loupe->unavailablePanel()->isVisible());
    EXPECT_FALSE(loupe->tagsRow()->isVisible());
    EXPECT_TRUE(loupe->closeButton()->isVisible());
    const QPointF offset = loupe->offset();
    EXPECT_TRUE(std::isfinite(offset.x()) && std::isfinite(offset.y()));
    move(QPointF(20, 20));
    EXPECT_TRUE(std::isfinite(loupe->offset().x()) && std::isfinite(loupe->offset().y()));

    loupe->downloadButton()->click();
    EXPECT_FALSE(loupe->isFinished());
    EXPECT_TRUE(loupe->fetchingPanel()->isVisible());
    waitForOriginal();
    EXPECT_TRUE(loupe->unavailablePanel()->isVisible());
    // Escape closes it, also with the keyboard on the button.
    loupe->downloadButton()->setFocus();
    QSignalSpy closed(loupe.get(), &QDialog::finished);
    QTest::keyClick(loupe->downloadButton(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(loupe->isVisible());
}

TEST_F(LoupeTest, APhotoTooLargeFor1To1SaysSoInsteadOfOfferingADownload)
{
    // A real PNG whose header declares 65000 × 65000 pixels, as the
    // catalogue read it; its pixels are never asked for.
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << quint32(data.size());
        bytes += type + data;
        quint32 crc = 0xffffffffu;
        for (const char c : type + data) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        QByteArray tail;
        QDataStream(&tail, QIODevice::WriteOnly) << (crc ^ 0xffffffffu);
        return bytes + tail;
    };
    QByteArray header;
    QDataStream(&header, QIODevice::WriteOnly)
        << quint32(65000) << quint32(65000) << quint8(8) << quint8(2) << quint8(0) << quint8(0) << quint8(0);
    const QString path = folder.filePath(QStringLiteral("huge.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IEND", {}));
    file.close();
    Asset huge = test::assetForFile(path);
    huge.pixelWidth = 65000;
    huge.pixelHeight = 65000;

    open(huge);
    EXPECT_TRUE(loupe->isTooLarge());
    EXPECT_TRUE(loupe->isFinished());
    EXPECT_FALSE(loupe->request()) << "nothing is decoded";
    EXPECT_TRUE(loupe->unavailablePanel()->isVisible());
    EXPECT_EQ(loupe->unavailableTitle(), QStringLiteral("Too large to show at 1:1"));
    EXPECT_FALSE(loupe->downloadButton()->isVisible());
    EXPECT_TRUE(std::isfinite(loupe->offset().x()) && std::isfinite(loupe->offset().y()));
}

TEST_F(LoupeTest, ALocalFileOfUnknownSizeIsNeverSaidToBeMissing)
{
    // A JPEG whose header declares 65000 × 65000 pixels, its size not in the
    // catalogue: the header is read and the loupe says what is wrong.
    const QString hugePath = folder.filePath(QStringLiteral("huge.jpg"));
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::gray);
    ASSERT_TRUE(small.save(hugePath, "JPEG"));
    QFile huge(hugePath);
    ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
    QByteArray bytes = huge.readAll();
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    // The frame header: marker, length, precision, then height and width.
    for (const qsizetype at : {frame + 5, frame + 7}) {
        bytes[at] = char(0xFD);
        bytes[at + 1] = char(0xE8);
    }
    huge.seek(0);
    huge.write(bytes);
    huge.close();
    const QString brokenPath = folder.filePath(QStringLiteral("broken.jpg"));
    QFile broken(brokenPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a photo at all");
    broken.close();

    struct Case
    {
        QString path;
        QString title;
    };
    for (const Case& c : {Case{hugePath, QStringLiteral("Too large to show at 1:1")},
                          Case{brokenPath, QStringLiteral("Can't show this photo at 1:1")}}) {
        Asset asset = test::assetForFile(c.path);
        asset.pixelWidth = 0;
        asset.pixelHeight = 0;
        open(asset);
        waitForOriginal();
        EXPECT_TRUE(loupe->unavailablePanel()->isVisible()) << c.path.toStdString();
        EXPECT_EQ(loupe->unavailableTitle(), c.title);
        EXPECT_FALSE(loupe->downloadButton()->isVisible()) << "a file on this disk is not downloaded";
    }
    EXPECT_EQ(loupe->pixelSize(), QSize()) << "the broken file has no size";
}

TEST_F(LoupeTest, ALargeOriginalIsDecodedOnlyWhereTheViewLooks)
{
    // 5000 × 3600: red on the left, blue on the right, a green band at the top.
    QImage image(5000, 3600, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, 2500, 3600, Qt::red);
        painter.fillRect(2500, 0, 2500, 3600, Qt::blue);
        painter.fillRect(0, 0, 5000, 200, Qt::green);
    }
    const QString path = folder.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(image.save(path, "JPEG", 90));
    Asset asset = test::assetForFile(path);
    asset.pixelWidth = 5000;
    asset.pixelHeight = 3600;
    ASSERT_GT(qint64(asset.pixelWidth) * asset.pixelHeight, Loupe::regionThreshold);

    open(asset, QPointF(0.5, 0.5));
    waitForOriginal();
    ASSERT_TRUE(loupe->showsRegions());
    ASSERT_FALSE(loupe->image().isNull());
    const QRect full(0, 0, 5000, 3600);
    EXPECT_LT(qint64(loupe->imageRect().width()) * loupe->imageRect().height(),
              qint64(full.width()) * full.height() / 4)
        << "only a part is decoded";
    EXPECT_TRUE(loupe->imageRect().contains(loupe->visiblePixels()));
    EXPECT_EQ(loupe->oneToOneSize(), QSizeF(5000, 3600) / loupe->devicePixelRatioF());
    // Each pixel lands where the whole photo would put it: the halves meet in the middle.
    const QImage shown = loupe->grab().toImage();
    const int scale = int(loupe->devicePixelRatioF());
    EXPECT_GT(QColor(shown.pixel(490 * scale, 350 * scale)).red(), 200);
    EXPECT_GT(QColor(shown.pixel(510 * scale, 350 * scale)).blue(), 200);

    // The pointer at the top left: that corner is decoded and shown.
    move(QPointF(0, 0));
    test::waitUntil(
        [this] {
            library.imageManager().waitForDecodes();
            return loupe->imageRect().contains(loupe->visiblePixels());
        },
        60'000);
    EXPECT_EQ(loupe->offset(), QPointF(0, 0));
    ASSERT_TRUE(loupe->imageRect().contains(loupe->visiblePixels()));
    EXPECT_EQ(loupe->imageRect().topLeft(), QPoint(0, 0));
    const QImage corner = loupe->grab().toImage();
    EXPECT_GT(QColor(corner.pixel(100 * scale, 100 * scale)).green(), 200);
    EXPECT_GT(QColor(corner.pixel(100 * scale, 400 * scale)).red(), 200);
}

TEST_F(LoupeTest, ClosingWhileFetchingCancelsTheRequest)
{
    open(writePhoto());
    ASSERT_TRUE(loupe->request());
    EXPECT_EQ(library.imageManager().pendingRequestCount(), 1);
    loupe->closeButton()->click();
    EXPECT_EQ(library.imageManager().pendingRequestCount(), 0);
    library.imageManager().waitForDecodes();
    processEvents();
    EXPECT_TRUE(loupe->image().isNull());
}
