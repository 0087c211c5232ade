// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips8>

#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/HalfFloat.h"
#include "platform/vision/FingerprintImage.h"
#include "platform/vision/VisualFingerprint.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace corvellane {
namespace {

constexpr int side = VisualFingerprint::side;
using Pixels = std::vector<std::uint8_t>;

// Builds a tightly packed RGB square, three bytes per pixel and no padding between rows. paint
// gets a pointer to the bytes of pixel (x, y), which start at (y * side + x) * 3; a byte it does
// not set stays 0.
Pixels make(const std::function<void(int x, int y, std::uint8_t* rgb)>& paint)
{
    Pixels pixels(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            paint(x, y, pixels.data() + (size_t(y) * side + x) * 3);
    return pixels;
}

// The second argument is the row stride in bytes: side * 3, since make leaves no padding.
std::vector<float> describe(const Pixels& pixels)
{
    return VisualFingerprint::describe(pixels.data(), side * 3);
}

// Euclidean distance. A length mismatch is recorded as a failure, and the sum then runs over the
// shorter vector only, so no read goes past an end.
float distance(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    float sum = 0;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
}

// Fixed synthetic images that reach every block: smooth ramps, hard edges in
// all directions, strong colours, noise.
std::vector<std::pair<const char*, Pixels>> syntheticImages()
{
    std::vector<std::pair<const char*, Pixels>> images;
    // Dividing by side - 1 lets each ramp cover the full 0 to 255: the last column gives 255 in
    // red, and the last corner, where x + y is 2 * side - 2, gives 255 in blue.
    images.emplace_back("ramps", make([](int x, int y, std::uint8_t* p) {
                            p[0] = std::uint8_t(x * 255 / (side - 1));
                            p[1] = std::uint8_t(y * 255 / (side - 1));
                            p[2] = std::uint8_t((x + y) * 255 / (2 * side - 2));
                        }));
    images.emplace_back("checks and disc", make([](int x, int y, std::uint8_t* p) {
                            // Cells of 23 by 17 pixels give vertical and horizontal edges; the red
                            // disc of radius 70 around (200, 120) adds edges in every direction.
                            const bool check = ((x / 23) + (y / 17)) % 2 == 0;
                            const int dx = x - 200, dy = y - 120;
                            const bool disc = dx * dx + dy * dy < 70 * 70;
                            p[0] = disc ? 230 : (check ? 40 : 200);
                            p[1] = disc ? 30 : (check ? 60 : 190);
                            p[2] = disc ? 20 : (check ? 90 : 120);
                        }));
    images.emplace_back("diagonals", make([](int x, int y, std::uint8_t* p) {
                            // Lines of equal 3x + 7y slant, and so do the edges. At (10, 0) the
                            // division 30 / 29 gives band 1 and a level of 128; at (20, 0), 60 /
                            // 29 gives band 2 and 250.
                            const int band = ((x * 3 + y * 7) / 29) % 3;
                            const std::uint8_t v = std::uint8_t(band == 0 ? 15 : band == 1 ? 128 : 250);
                            p[0] = v;
                            p[1] = std::uint8_t(255 - v);
                            // Blue follows half the level in the upper half and is flat in the
                            // lower, so the halves differ in colour as well.
                            p[2] = std::uint8_t(y < side / 2 ? v / 2 : 255);
                        }));
    // The standard fixes the sequence of mt19937 for a seed, so the noise is the same on every
    // platform. The plain remainder keeps that, where a standard distribution would not promise
    // it.
    std::mt19937 random(7);
    images.emplace_back("noise", make([&random](int, int, std::uint8_t* p) {
                            for (int c = 0; c < 3; ++c)
                                p[c] = std::uint8_t(random() % 256);
                        }));
    // No edges at all, so every gradient is 0: the case where a normalisation could divide by
    // zero.
    images.emplace_back("one colour", make([](int, int, std::uint8_t* p) {
                            p[0] = 90;
                            p[1] = 140;
                            p[2] = 200;
                        }));
    return images;
}

class VisualFingerprintTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the imaging libraries are set up before a
    // test writes or reads a picture.
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // googletest builds a new fixture for each test, so each starts with an empty folder, which is
    // deleted with its files when the fixture goes.
    QTemporaryDir folder;
};

// The vectors against a separate reading of the definition in plain Python,
// in double precision: every block, the scaling and the norm must agree.
TEST_F(VisualFingerprintTest, MatchesTheIndependentReference)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // The macro must expand to a string literal, because it is joined with the file name at
    // compile time.
    const QString script = QStringLiteral(CORVELLANE_TEST_FIXTURES "/fingerprint_reference.py");
    ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();

    const auto images = syntheticImages();
    QStringList files;
    // Raw RGB bytes without a header. The files are passed in the order of the images, and output
    // line i is later taken for image i. Each QFile closes at the end of its round, so the data is
    // written out before the script starts.
    for (size_t i = 0; i < images.size(); ++i) {
        QFile file(folder.filePath(QStringLiteral("image%1.rgb").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(images[i].second.data()), qint64(images[i].second.size()));
        files << file.fileName();
    }
    QProcess process;
    process.start(python, QStringList{script} + files);
    // Waits two minutes at most; a script that cannot start fails here too.
    ASSERT_TRUE(process.waitForFinished(120'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // One line per image. trimmed drops the last newline, which would otherwise give an empty
    // extra entry and break the count below.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(images.size()));

    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(images[i].first);
        const std::vector<float> ours = describe(images[i].second);
        ASSERT_EQ(ours.size(), size_t(VisualFingerprint::valueCount));
        const QList<QByteArray> fields = lines[qsizetype(i)].split(' ');
        ASSERT_EQ(fields.size(), VisualFingerprint::valueCount);
        std::vector<float> reference;
        for (const QByteArray& field : fields)
            reference.push_back(field.toFloat());
        // Two views of the error: the largest single difference and the distance over all values.
        // The distance is never the smaller of the two, so if only the second check fails, many
        // small errors add up and no single value is far off.
        float worst = 0;
        for (size_t k = 0; k < ours.size(); ++k)
            worst = std::max(worst, std::abs(ours[k] - reference[k]));
        EXPECT_LT(worst, 1e-4f);
        EXPECT_LT(distance(ours, reference), 1e-4f);
    }
}

// Hand-checked cells of a one-colour image, where every block has a closed
// form: no layout, no gradients, the whole histogram in the cells around one
// colour.
TEST_F(VisualFingerprintTest, OneColourImageHasItsClosedForm)
{
    const std::vector<float> grey = describe(make([](int, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 128; }));
    ASSERT_EQ(grey.size(), size_t(VisualFingerprint::valueCount));
    float norm = 0;
    for (float v : grey)
        norm += v * v;
    // The vector has length 1, so one common factor lies on all blocks; the checks below have to
    // cancel it or divide it out.
    EXPECT_NEAR(std::sqrt(norm), 1.0f, 1e-5f);

    // Before the norm, layout cell 0 is 1.5 * (0 - 0.05772) / 4.619 and the first
    // hog value 1.25 * (0 - 0.06121) / 1.262: their ratio survives normalisation.
    const float layout0 = 1.5f * (0 - 0.05772f) / 4.619f;
    const float hog0 = 1.25f * (0 - 0.06121f) / 1.262f;
    // The layout block starts at index 0 and the hog block at 96. The expected values are about
    // -0.01874 and -0.06063, a ratio of 0.309.
    EXPECT_NEAR(grey[0] / grey[96], layout0 / hog0, 1e-4f);
    // Grey 128 is L = 53.585, a = b = 0: the glob block's mean lightness.
    const float scale = grey[96] / hog0;
    // scale is the common factor of the norm, found from one value whose form before the norm is
    // known. Dividing by it gives that form for other cells: here 0.25 * 0.935 / 41.83, about
    // 0.0056.
    EXPECT_NEAR(grey[608] / scale, 0.25f * (53.585f - 52.65f) / 41.83f, 1e-4f);
    // The mean of a is 0 in grey, so only the offset of 3.048 remains, which gives about -0.0182.
    EXPECT_NEAR(grey[609] / scale, 0.25f * (0 - 3.048f) / 41.83f, 1e-4f);
    // L' = 50 falls between L bins 1 and 2; a = b = 0 between bins 2 and 3:
    // eight cells of weight 1/8 each, sqrt 0.35355.
    const int cell = (1 * 6 + 2) * 6 + 2;
    // The histogram starts at 614 and has six bins per axis, with L changing slowest. Bins 1, 2
    // and 2 give cell 50, index 664, and a value of 1.25 * 0.2024 / 0.8447, about 0.299.
    EXPECT_NEAR(grey[614 + cell] / scale, 1.25f * (std::sqrt(0.125f) - 0.1512f) / 0.8447f, 1e-4f);
}

TEST_F(VisualFingerprintTest, StoredFormCarriesItsVersion)
{
    // stored turns the valueCount floats of describe into storedCount floats that end with the
    // version tag, which isCurrent looks for in the packed bytes.
    const std::vector<float> stored = VisualFingerprint::stored(describe(syntheticImages()[0].second));
    ASSERT_EQ(stored.size(), size_t(VisualFingerprint::storedCount));
    const QByteArray packed = HalfFloat::pack(stored);
    EXPECT_TRUE(VisualFingerprint::isCurrent(packed));

    EXPECT_FALSE(VisualFingerprint::isCurrent(QByteArray()));
    // A half float takes two bytes, so this is one value too few and the next line one too many.
    EXPECT_FALSE(VisualFingerprint::isCurrent(packed.left(packed.size() - 2)));
    EXPECT_FALSE(VisualFingerprint::isCurrent(packed + QByteArray(2, '\0')));
    // A peer's vector of 768 floats, or ours under another version.
    EXPECT_FALSE(VisualFingerprint::isCurrent(HalfFloat::pack(std::vector<float>(768, 0.01f))));
    QByteArray otherVersion = packed;
    // Half floats are one apart between 1024 and 2048, so neighbouring versions added to 1024 have
    // different bits. The tag is the last value, low byte first. Only these two bytes change, so
    // the size still fits and the version alone must lead to the refusal.
    const quint16 tag = HalfFloat::encode(1024.0f + VisualFingerprint::descriptorVersion + 1);
    otherVersion[otherVersion.size() - 2] = char(tag & 0xFF);
    otherVersion[otherVersion.size() - 1] = char(tag >> 8);
    EXPECT_FALSE(VisualFingerprint::isCurrent(otherVersion));
    // A vector of the wrong length gives an empty result, not a short one with a tag.
    EXPECT_TRUE(VisualFingerprint::stored({1.0f, 2.0f}).empty());
}

// Photo files of every kind come to the same square as the pixels they show.
TEST_F(VisualFingerprintTest, FilesOfEveryKindReachTheSameSquare)
{
    // A scene with structure, larger than the square and wider than tall.
    const int width = 960, height = 640;
    // Built by a lambda called on the spot, so the buffer can be const. It must outlive rgb,
    // because new_from_memory keeps using this memory and makes no copy.
    const Pixels scene = [&] {
        Pixels pixels(size_t(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = pixels.data() + (size_t(y) * width + x) * 3;
                const bool check = ((x / 60) + (y / 45)) % 2 == 0;
                // Both ramps stay inside a byte: 30 + 959 / 8 is 149 at most, and 180 - 639 / 8 is
                // 101 at least.
                p[0] = std::uint8_t(check ? 200 : 30 + x / 8);
                p[1] = std::uint8_t(check ? 180 - y / 8 : 60);
                p[2] = std::uint8_t(x < width / 2 ? 50 : 220);
            }
        return pixels;
    }();
    // The copy at the end changes only the header: it marks the three bands as sRGB, which raw
    // memory does not tell.
    vips::VImage rgb = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(scene.data()), scene.size(), width,
                                                     height, 3, VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // PNG is lossless, so the reference vector comes from the exact pixels.
    const std::string png = path("scene.png").toStdString();
    rgb.pngsave(png.c_str());
    const auto reference = VisualFingerprint::compute(path("scene.png"));
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->size(), size_t(VisualFingerprint::storedCount));
    // The vectors compared below end with this same tag, so it adds 0 to their distances.
    EXPECT_EQ(reference->back(), VisualFingerprint::versionTag());

    // One way of writing the scene, and the distance from the PNG reference that its result must
    // stay under: 0.05 for the lossy JPEG rows, 0.01 for the lossless one.
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> write;
        float within;
    };
    const std::vector<Case> cases{
        {"scene.jpg",
         [&](const std::string& file) { rgb.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 95)); }, 0.05f},
        // Resampling with alpha rounds a little differently.
        {"opaque.png", [&](const std::string& file) { rgb.bandjoin_const({255}).pngsave(file.c_str()); }, 0.01f},
        // Stored sideways with an EXIF orientation that turns it upright.
        {"rotated.jpg",
         [&](const std::string& file) {
             // A turn by 270 degrees and the 90 clockwise that orientation 6 asks for make a full
             // circle, so the shown picture is the scene again. The file holds 640 by 960 pixels,
             // and a reader that ignored the tag would see it on its side. copy gives an image of
             // its own to set metadata on, since libvips images can be shared.
             vips::VImage turned = rgb.rot(VIPS_ANGLE_D270).copy();
             turned.set(VIPS_META_ORIENTATION, 6);
             turned.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 95));
         },
         0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(path(c.name).toStdString());
        QString error;
        const auto values = VisualFingerprint::compute(path(c.name), &error);
        ASSERT_TRUE(values) << error.toStdString();
        EXPECT_LT(distance(*values, *reference), c.within);
    }

    // A CMYK photo is read in the colours it shows: the same as its pixels
    // turned into sRGB in full and stored as such.
    const std::string cmykFile = path("cmyk.jpg").toStdString();
    const std::string cmykShownFile = path("cmyk-shown.png").toStdString();
    // JPEG and the smaller range of inks both change the colours, so the comparison starts from
    // the file read back and not from rgb. Both vectors then contain the same loss, and what
    // remains is how compute itself reaches sRGB.
    rgb.colourspace(VIPS_INTERPRETATION_CMYK).jpegsave(cmykFile.c_str(), vips::VImage::option()->set("Q", 95));
    vips::VImage cmyk = vips::VImage::new_from_file(cmykFile.c_str());
    // If the file had been saved as RGB, the comparison below would pass without testing CMYK at
    // all.
    ASSERT_EQ(cmyk.interpretation(), VIPS_INTERPRETATION_CMYK);
    cmyk.colourspace(VIPS_INTERPRETATION_sRGB).pngsave(cmykShownFile.c_str());
    const auto fromCmyk = VisualFingerprint::compute(path("cmyk.jpg"));
    const auto cmykShown = VisualFingerprint::compute(path("cmyk-shown.png"));
    ASSERT_TRUE(fromCmyk && cmykShown);
    EXPECT_LT(distance(*fromCmyk, *cmykShown), 0.05f);

    // A grey photo is the same as its colour form with equal channels.
    const std::string greyFile = path("grey.png").toStdString();
    const std::string greyRgbFile = path("grey-rgb.png").toStdString();
    vips::VImage grey = rgb.colourspace(VIPS_INTERPRETATION_B_W);
    grey.pngsave(greyFile.c_str());
    // The same band three times, marked as sRGB. Both files are lossless and show equal colours,
    // which is why the bound can be as tight as 0.001.
    vips::VImage::bandjoin({grey, grey, grey})
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(greyRgbFile.c_str());
    const auto fromGrey = VisualFingerprint::compute(path("grey.png"));
    const auto fromGreyRgb = VisualFingerprint::compute(path("grey-rgb.png"));
    ASSERT_TRUE(fromGrey && fromGreyRgb);
    EXPECT_LT(distance(*fromGrey, *fromGreyRgb), 1e-3f);

    // Transparency is flattened onto black: a half-transparent photo equals
    // the photo darkened by half.
    const std::string halfFile = path("half.png").toStdString();
    const std::string darkFile = path("dark.png").toStdString();
    // Alpha 128 over black leaves 128 / 255 of each channel: 200 becomes about 100. The dark file
    // gets the same factor before it goes back to bytes, and the bound of 0.02 allows for
    // rounding.
    rgb.bandjoin_const({128}).pngsave(halfFile.c_str());
    (rgb * (128.0 / 255.0))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(darkFile.c_str());
    const auto half = VisualFingerprint::compute(path("half.png"));
    const auto dark = VisualFingerprint::compute(path("dark.png"));
    ASSERT_TRUE(half && dark);
    EXPECT_LT(distance(*half, *dark), 0.02f);
}

TEST_F(VisualFingerprintTest, SquareIsTheCentreAtFullSide)
{
    // Left third red, middle white, right third blue: the centre square of a
    // 3:1 picture is the white third only.
    const int width = 1200, height = 400;
    // The black image supplies only the size; new_from_image gives a constant image of that size
    // with three bands.
    vips::VImage left = vips::VImage::black(400, 400).new_from_image({255, 0, 0});
    vips::VImage middle = vips::VImage::black(400, 400).new_from_image({255, 255, 255});
    vips::VImage right = vips::VImage::black(400, 400).new_from_image({0, 0, 255});
    vips::VImage wide = left.join(middle, VIPS_DIRECTION_HORIZONTAL)
                            .join(right, VIPS_DIRECTION_HORIZONTAL)
                            .cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Three squares of 400 make 1200 by 400, so the centre square is columns 400 to 799, exactly
    // the white third.
    ASSERT_EQ(wide.width(), width);
    ASSERT_EQ(wide.height(), height);
    wide.pngsave(path("wide.png").toStdString().c_str());
    const FingerprintImage::Result square = FingerprintImage::load(path("wide.png"));
    ASSERT_EQ(square.pixels.size(), size_t(side) * side * 3) << square.error.toStdString();
    // Samples the middle row near both sides and in the centre. Red would pull green and blue
    // down, and blue would pull red and green down, so a square that is off centre or squeezed
    // from the full width fails near a side. Two pixels are left out at each border, where
    // resampling may mix in the neighbours.
    for (const int x : {2, side / 2, side - 3}) {
        const std::uint8_t* p = square.pixels.data() + (size_t(side / 2) * side + x) * 3;
        EXPECT_GE(p[0], 250);
        EXPECT_GE(p[1], 250);
        EXPECT_GE(p[2], 250);
    }
}

TEST_F(VisualFingerprintTest, UnreadableFilesFailWithAReason)
{
    // Starts like a JPEG, so a look at the first bytes alone would accept it; the failure has to
    // come from decoding.
    QFile broken(path("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\xFF\xD8\xFF\xE0 not really a photo");
    broken.close();
    for (const QString& file : {path("broken.jpg"), path("missing.jpg")}) {
        // New in each round, so a reason left by the broken file cannot pass for that of the
        // missing one.
        QString error;
        EXPECT_FALSE(VisualFingerprint::compute(file, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
} // namespace corvellane
