/*
 * Checks a photo score and a utility flag on drawn images, and on real photographs where a set is
 * installed. The helpers paint a detailed colour scene, a blurred copy of it, a page of text and a
 * flat screen layout. Scores are compared with each other or with the range -1 to 1, not with
 * fixed numbers, so the scoring can be tuned without touching the tests.
 */
#include "platform/vision/AestheticsScorer.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

namespace corvellane {
namespace {

// A stand-in for a photograph: smooth colour gradients, a few shapes and grain.
QImage scene(int width = 512, int height = 384, int grain = 10, double gain = 1.0)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same grain in every run, so the comparisons between scores are
    // repeatable.
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With grain 10 this is -10 to 10. One value goes to all three channels, so the grain
            // itself is grey.
            const int n = int(random.bounded(2 * grain + 1)) - grain;
            const int r = int((60 + 150 * x / width + n) * gain);
            const int g = int((90 + 100 * y / height + n) * gain);
            // Blue falls from left to right under a check of 16-pixel squares, every second one 50
            // brighter; these hard edges are detail that blurring removes.
            const int b = int((170 - 90 * x / width + ((x / 16 + y / 16) % 2) * 50 + n) * gain);
            image.setPixel(x, y, qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(int(220 * gain), int(180 * gain), int(40 * gain)));
    painter.drawEllipse(QRect(width / 4, height / 4, width / 3, height / 3));
    return image;
}

// A 512 by 384 scene passes through 32 by 24 pixels, so a 16-pixel check square shrinks to a
// single pixel.
QImage blurred(const QImage& image)
{
    // Down and up again: the detail is gone, the colours stay.
    return image.scaled(image.width() / 16, image.height() / 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage page()
{
    QImage image(384, 512, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 248));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    // The last baseline is 30 + 27 * 16 = 462, inside the height of 512.
    for (int line = 0; line < 28; ++line)
        painter.drawText(24, 30 + line * 16,
                         QStringLiteral("The quick brown fox jumps over the lazy dog %1").arg(line));
    return image;
}

QImage screen()
{
    QImage image(512, 320, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    // Wide flat areas with straight edges and no grain, unlike the scene.
    painter.fillRect(0, 0, 512, 28, QColor(52, 60, 72));
    painter.fillRect(0, 28, 120, 292, QColor(210, 214, 220));
    painter.fillRect(140, 50, 340, 40, QColor(40, 110, 220));
    painter.fillRect(140, 110, 340, 180, Qt::white);
    return image;
}

TEST(AestheticsScorerTest, DetailExposureAndColourRaiseTheScore)
{
    const QImage photo = scene();
    const AestheticsScorer::Result good = AestheticsScorer::score(photo);
    EXPECT_FALSE(good.utility);
    EXPECT_GT(good.overall, AestheticsScorer::score(blurred(photo)).overall);
    EXPECT_GT(good.overall, AestheticsScorer::score(scene(512, 384, 10, 0.12)).overall); // far too dark
    // Grayscale8 drops the hue and keeps the structure, so only colour separates the two
    // measurements.
    EXPECT_GT(AestheticsScorer::measure(photo).colourfulness,
              AestheticsScorer::measure(photo.convertToFormat(QImage::Format_Grayscale8)).colourfulness);
}

TEST(AestheticsScorerTest, ScreensAndPagesAreUtilityImages)
{
    EXPECT_TRUE(AestheticsScorer::score(page()).utility);
    EXPECT_TRUE(AestheticsScorer::score(screen()).utility);
    // A lack of fine detail alone must not turn a photo into a utility image.
    EXPECT_FALSE(AestheticsScorer::score(blurred(scene())).utility);
}

TEST(AestheticsScorerTest, EveryImageGetsAFiniteScoreInRange)
{
    QImage black(64, 64, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(64, 64, QImage::Format_RGB32);
    white.fill(Qt::white);
    // A null image, a single pixel, a strip two pixels wide and flat areas without any spread are
    // where an average or a ratio could divide by zero and give NaN or infinity.
    for (const QImage& image : {QImage(), QImage(1, 1, QImage::Format_RGB32), QImage(2, 900, QImage::Format_RGB32),
                                black, white, QImage(40, 30, QImage::Format_Indexed8), scene(3, 3)}) {
        const AestheticsScorer::Result result = AestheticsScorer::score(image);
        EXPECT_TRUE(std::isfinite(result.overall));
        EXPECT_GE(result.overall, -1.0f);
        EXPECT_LE(result.overall, 1.0f);
    }
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

TEST(AestheticsScorerTest, RealPhotographsAreNoUtilityImages)
{
    // The pictures come from a system package, so a machine without them skips this test instead
    // of failing it.
    const QDir nature(QStringLiteral("/usr/share/backgrounds/mate/nature"));
    const QStringList names = nature.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        GTEST_SKIP() << "mate-backgrounds is not installed";
    for (const QString& name : names) {
        const QImage image
            = QImage(nature.filePath(name)).scaled(512, 512, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Scaling a null image gives a null image, so this also catches a file that could not be
        // loaded.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        const AestheticsScorer::Result result = AestheticsScorer::score(image);
        EXPECT_FALSE(result.utility) << name.toStdString();
        EXPECT_TRUE(std::isfinite(result.overall)) << name.toStdString();
    }
}

} // namespace
} // namespace corvellane
