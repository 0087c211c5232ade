/*
 * Checks the conversion of JPEG and RAW files to HEIC, the plan that picks which file becomes the
 * photo and which goes along, and the byte budget that holds back concurrent pieces. The fixture
 * keeps source images in one temporary folder and converts into another, so a test can show that a
 * failed or cancelled conversion left nothing there. Finished files are read back through readHeic
 * and judged by their size, pixels, profile and EXIF. The budget test needs no files and runs
 * outside the fixture.
 */
#include "HeicFiles.h"
#include "import/ImportPhotos.h"
#include "support/TestPhotos.h"

#include "import/HEICConversion.h"
#include "import/ImportPlan.h"
#include "import/MemoryBudget.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/LogCapture.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvellane {
namespace {

using test::exifText;
using test::readHeic;

// GoogleTest builds a new fixture for each test, so folders and captured log lines are not shared
// and file names such as "a.jpg" can be used again.
class HEICConversionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an unusable
    // folder.
    void SetUp() override { ASSERT_TRUE(folder.isValid() && temporary.isValid()); }

    QString path(const QString& name) const { return folder.filePath(name); }

    // 64 × 48 stored pixels, red on the left and blue on the right, turned by
    // orientation 6: upright it is 48 × 64 with red on top.
    QString turnedJpeg(const QString& name)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the image is saved.
        QPainter(&image).fillRect(0, 0, 32, 48, Qt::red);
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a QString.
        EXPECT_TRUE(image.save(path(name), "JPEG", 95));
        // Exiv2's factory returns different smart pointer types in different releases; taking the
        // pointer out with release() works with either.
        std::unique_ptr<Exiv2::Image> file(
            Exiv2::ImageFactory::open(QFile::encodeName(path(name)).toStdString()).release());
        file->readMetadata();
        Exiv2::ExifData& exif = file->exifData();
        // Orientation is a 16-bit EXIF field, and the cast makes Exiv2 store it with that type
        // instead of as a wider integer.
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Image.Make"] = "Corvellane";
        exif["Exif.Image.Model"] = "Tester";
        exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Three fractions for degrees, minutes and seconds: 48° 51′ 24″.
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
        file->writeMetadata();
        return path(name);
    }

    // Gives a DNG that can be developed. The green that goes with the 32 × 24 size is far from the
    // default warm red, so a look at the centre pixel tells which colour reached the result.
    QString developableDng(const QString& name, QColor colour = QColor(200, 60, 40))
    {
        test::writeMinimalDng(path(name), 64, 48, colour, 32, 24, Qt::green);
        std::unique_ptr<Exiv2::Image> file(
            Exiv2::ImageFactory::open(QFile::encodeName(path(name)).toStdString()).release());
        file->readMetadata();
        file->exifData()["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
        // South here and north in turnedJpeg: the reference letter shows which source the EXIF
        // came from.
        file->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        file->exifData()["Exif.GPSInfo.GPSLatitude"] = "33/1 52/1 0/1";
        file->writeMetadata();
        return path(name);
    }

    // Hidden entries and folders are listed too, so a partial file under a dot name would also be
    // noticed.
    QStringList leftovers() const
    {
        return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir folder;
    QTemporaryDir temporary;
    LogCapture log;
};

// The text form of a mode must survive the round trip, since reading it back is an exact match.
TEST_F(HEICConversionTest, ModesAreKeptByTheirExactRawValue)
{
    for (HEICMode mode : heicmode::all) {
        EXPECT_EQ(heicmode::fromRawValue(heicmode::rawValue(mode)), mode);
        EXPECT_FALSE(heicmode::label(mode).isEmpty());
        EXPECT_FALSE(heicmode::explanation(mode).isEmpty());
    }
    EXPECT_EQ(heicmode::label(HEICMode::keepRAW), QStringLiteral("RAW + HEIC"));
    EXPECT_EQ(heicmode::rawValue(heicmode::defaultMode), QStringLiteral("fromJPEG"));
    // Case counts, and unknown text gives no mode instead of quietly becoming the default one.
    for (const char* other : {"FromJPEG", "", "fromjpeg", "none"})
        EXPECT_FALSE(heicmode::fromRawValue(QString::fromLatin1(other))) << other;
}

// The folder is dropped and the text after the last dot is replaced: "a.b.jpg" keeps its inner dot
// and becomes "a.b.HEIC", while a name without an extension simply gains one.
TEST_F(HEICConversionTest, TheHeicNameReplacesOnlyTheLastExtension)
{
    EXPECT_EQ(ImportPlan::heicName(QStringLiteral("/x/photo.jpeg")), QStringLiteral("photo.HEIC"));
    EXPECT_EQ(ImportPlan::heicName(QStringLiteral("/x/a.b.jpg")), QStringLiteral("a.b.HEIC"));
    EXPECT_EQ(ImportPlan::heicName(QStringLiteral("/x/IMG_0042.CR3")), QStringLiteral("IMG_0042.HEIC"));
    EXPECT_EQ(ImportPlan::heicName(QStringLiteral("/x/plain")), QStringLiteral("plain.HEIC"));
}

// Turning the pixels and resetting the orientation tag belong together: upright pixels that still
// carried orientation 6 would be turned a second time by a viewer.
TEST_F(HEICConversionTest, ReencodedJpegIsUprightWithItsExifAndAProfile)
{
    const QString jpeg = turnedJpeg(QStringLiteral("turned.jpg"));
    ASSERT_TRUE(HEICConversion::isJPEG(jpeg));
    QString error;
    const std::optional<QString> heic = HEICConversion::recompress(jpeg, temporary.path(), nullptr, &error);
    ASSERT_TRUE(heic) << error.toStdString();
    EXPECT_TRUE(QFileInfo(*heic).fileName().startsWith(QStringLiteral("import-")));
    EXPECT_TRUE(heic->endsWith(QStringLiteral(".heic")));

    const auto content = readHeic(*heic);
    ASSERT_TRUE(content) << "libheif reads the file";
    // The stored 64 × 48 comes out as 48 × 64, because orientation 6 is a quarter turn.
    EXPECT_EQ(content->width, 48);
    EXPECT_EQ(content->height, 64);
    // Red on top, blue below: the pixels themselves are upright.
    const QColor top = content->pixels.pixelColor(24, 8), bottom = content->pixels.pixelColor(24, 56);
    // Both samples lie 24 pixels from the colour boundary at y = 32, and the limits are loose
    // because JPEG and HEIC each lose some detail.
    EXPECT_GT(top.red(), 180);
    EXPECT_LT(top.blue(), 80);
    EXPECT_GT(bottom.blue(), 180);
    EXPECT_LT(bottom.red(), 80);
    EXPECT_FALSE(content->icc.isEmpty()) << "sRGB named when the JPEG names no profile";
    EXPECT_EQ(exifText(content->exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(exifText(content->exif, "Exif.Image.Make"), "Corvellane");
    EXPECT_EQ(exifText(content->exif, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(exifText(content->exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(exifText(content->exif, "Exif.GPSInfo.GPSLatitude"), "48/1 51/1 24/1");
}

TEST_F(HEICConversionTest, DevelopedRawIsDisplayP3WithTheRawFilesExif)
{
    const QString dng = developableDng(QStringLiteral("IMG_1.dng"));
    QString error;
    const std::optional<QString> heic = HEICConversion::develop(dng, temporary.path(), nullptr, &error);
    ASSERT_TRUE(heic) << error.toStdString();
    const auto content = readHeic(*heic);
    ASSERT_TRUE(content);
    EXPECT_GT(content->width, 0);
    // The profile is compared byte for byte, not by its name.
    EXPECT_EQ(content->icc, HEICConversion::displayP3Profile());
    EXPECT_EQ(exifText(content->exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(exifText(content->exif, "Exif.Image.Make"), "Corvellane");
    EXPECT_EQ(exifText(content->exif, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(exifText(content->exif, "Exif.GPSInfo.GPSLatitudeRef"), "S");
    // The sensor data's layout does not travel with the photo.
    EXPECT_EQ(exifText(content->exif, "Exif.Image.CFAPattern"), "");
    // exifText gives an empty string for an absent key, so this asserts that the tag is gone.
    EXPECT_EQ(exifText(content->exif, "Exif.Image.DNGVersion"), "");
    // A warm red sensor colour stays a warm red.
    const QColor centre = content->pixels.pixelColor(content->width / 2, content->height / 2);
    // Developing shifts the exact values, so only the relation between channels is tested. The
    // source 200, 60, 40 has red 140 above green; a lead of more than 40 is enough, and green may
    // fall at most 9 below blue.
    EXPECT_GT(centre.red(), centre.green() + 40) << centre.name().toStdString();
    EXPECT_GT(centre.green(), centre.blue() - 10) << centre.name().toStdString();
}

TEST_F(HEICConversionTest, FailuresAndCancellationLeaveNoFile)
{
    // Not an image at all; a TIFF only dressed as a RAW file.
    QFile broken(path(QStringLiteral("broken.jpg")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg");
    // Closing flushes the text to disk before the converter opens the file.
    broken.close();
    test::writeDng(path(QStringLiteral("fake.dng")), 32, 24, QSize(16, 12), Qt::green);
    EXPECT_FALSE(HEICConversion::recompress(path(QStringLiteral("broken.jpg")), temporary.path()));
    EXPECT_FALSE(HEICConversion::develop(path(QStringLiteral("fake.dng")), temporary.path()));
    EXPECT_FALSE(HEICConversion::develop(path(QStringLiteral("missing.dng")), temporary.path()));
    // The flag is set before the calls, so sources that would otherwise convert must be given up
    // on the flag alone.
    const std::atomic_bool cancelled{true};
    EXPECT_FALSE(HEICConversion::develop(developableDng(QStringLiteral("a.dng")), temporary.path(), &cancelled));
    EXPECT_FALSE(HEICConversion::recompress(turnedJpeg(QStringLiteral("a.jpg")), temporary.path(), &cancelled));
    // One look after all five calls covers both the failures and the cancellations.
    EXPECT_EQ(leftovers(), QStringList());
    // A missing file counts as 0 bytes, so sizes can be added up without a separate check.
    EXPECT_EQ(HEICConversion::size(path(QStringLiteral("missing.dng"))), 0);
}

// Which file becomes the photo and which goes along, for every kind of item and mode.
TEST_F(HEICConversionTest, PlansFollowTheDecisionTable)
{
    // The JPEG and the DNG of a pair share a base name, as do the PNG and its DNG; IMG_2 has no
    // partner.
    const QString jpeg = turnedJpeg(QStringLiteral("IMG_1.jpg"));
    const QString raw = developableDng(QStringLiteral("IMG_1.dng"));
    const QString lone = developableDng(QStringLiteral("IMG_2.dng"));
    QImage png(16, 16, QImage::Format_RGB32);
    png.fill(Qt::gray);
    ASSERT_TRUE(png.save(path(QStringLiteral("IMG_3.png"))));
    const QString png3 = path(QStringLiteral("IMG_3.png"));
    const QString raw3 = developableDng(QStringLiteral("IMG_3.dng"));

    // The last field is the RAW partner and stays empty for a lone file. A lone RAW file is the
    // item's own url instead, which is why loneRaw has no partner.
    const ImportItem pair{QStringLiteral("IMG_1.jpg"), jpeg, {}, 0, 0, 0, raw};
    const ImportItem loneJpeg{QStringLiteral("IMG_1.jpg"), jpeg, {}, 0, 0, 0, {}};
    const ImportItem loneRaw{QStringLiteral("IMG_2.dng"), lone, {}, 0, 0, 0, {}};
    const ImportItem pngPair{QStringLiteral("IMG_3.png"), png3, {}, 0, 0, 0, raw3};
    const ImportItem lonePng{QStringLiteral("IMG_3.png"), png3, {}, 0, 0, 0, {}};
    // The lone RAW rows depend on the item itself being recognised as RAW, so this is checked
    // before the table is used.
    ASSERT_TRUE(loneRaw.isRaw());

    // How the photo is obtained: the item's own file, a JPEG encoded again, or a RAW file
    // developed.
    enum Photo { asIs, reencoded, developed };
    struct Case
    {
        const char* name;
        ImportItem item;
        std::optional<HEICMode> mode;
        Photo photo;
        std::optional<QString> source; // converted from; none: the item's own file as is
        std::optional<QString> alternate;
    };
    // In the rows with a mode, the RAW file goes along only under keepRAW; with no mode a pair
    // keeps both files. A PNG is never encoded again, so a PNG pair converts only under fromRAW,
    // by developing its partner. A lone RAW file is developed even under fromJPEG, and under
    // keepRAW it is both the source and the alternate.
    const std::vector<Case> cases{
        {"pair, no mode", pair, std::nullopt, asIs, std::nullopt, raw},
        {"pair, fromJPEG", pair, HEICMode::fromJPEG, reencoded, jpeg, std::nullopt},
        {"pair, fromRAW", pair, HEICMode::fromRAW, developed, raw, std::nullopt},
        {"pair, keepRAW", pair, HEICMode::keepRAW, reencoded, jpeg, raw},
        {"lone JPEG, fromRAW", loneJpeg, HEICMode::fromRAW, reencoded, jpeg, std::nullopt},
        {"lone RAW, no mode", loneRaw, std::nullopt, asIs, std::nullopt, std::nullopt},
        {"lone RAW, fromJPEG", loneRaw, HEICMode::fromJPEG, developed, lone, std::nullopt},
        {"lone RAW, keepRAW", loneRaw, HEICMode::keepRAW, developed, lone, lone},
        {"PNG pair, fromJPEG", pngPair, HEICMode::fromJPEG, asIs, std::nullopt, std::nullopt},
        {"PNG pair, keepRAW", pngPair, HEICMode::keepRAW, asIs, std::nullopt, raw3},
        {"PNG pair, fromRAW", pngPair, HEICMode::fromRAW, developed, raw3, std::nullopt},
        {"lone PNG, fromRAW", lonePng, HEICMode::fromRAW, asIs, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This runs the real conversion, so the plan comes back with its output file already
        // written.
        const ImportPlan plan = ImportPlan::make(c.item, c.mode, temporary.path());
        EXPECT_EQ(plan.id, c.item.id);
        EXPECT_EQ(plan.alternate, c.alternate);
        EXPECT_FALSE(plan.fellBack);
        if (c.photo == asIs) {
            EXPECT_EQ(plan.photo, c.item.url);
            EXPECT_EQ(plan.photoName, QFileInfo(c.item.url).fileName());
            EXPECT_TRUE(plan.temporary.isEmpty());
            // Both sizes stay 0 when nothing was converted, so an untouched file adds nothing to a
            // before-and-after comparison.
            EXPECT_EQ(plan.convertedFrom, 0);
            EXPECT_EQ(plan.convertedTo, 0);
            continue;
        }
        // Fatal, because the checks below read this file. The new photo must also be the one
        // temporary file the plan names.
        ASSERT_EQ(plan.temporary, QStringList{plan.photo});
        EXPECT_TRUE(plan.photo.startsWith(temporary.path()));
        // The name comes from the converted source, not from the item; each row that reaches this
        // point names a source, so the dereference holds.
        EXPECT_EQ(plan.photoName, ImportPlan::heicName(*c.source));
        EXPECT_EQ(plan.convertedFrom, QFileInfo(*c.source).size());
        EXPECT_EQ(plan.convertedTo, QFileInfo(plan.photo).size());
        const auto content = readHeic(plan.photo);
        ASSERT_TRUE(content);
        // The profile shows which path was taken: a developed RAW must carry Display P3 and a JPEG
        // encoded again must not. Comparing the two truth values checks both directions.
        EXPECT_EQ(content->icc == HEICConversion::displayP3Profile(), c.photo == developed);
        QFile::remove(plan.photo);
    }
}

// When the RAW file cannot be developed, the pair is planned as if no mode were set: the JPEG is
// the photo and the RAW file goes along, although a successful fromRAW would have left it out.
TEST_F(HEICConversionTest, AFailedConversionFallsBackToTheItemAsItIs)
{
    const QString jpeg = turnedJpeg(QStringLiteral("IMG_4.jpg"));
    test::writeDng(path(QStringLiteral("IMG_4.dng")), 32, 24, QSize(16, 12), Qt::green); // LibRaw cannot develop it
    const ImportItem pair{QStringLiteral("IMG_4.jpg"), jpeg, {}, 0, 0, 0, path(QStringLiteral("IMG_4.dng"))};
    const ImportPlan plan = ImportPlan::make(pair, HEICMode::fromRAW, temporary.path());
    EXPECT_TRUE(plan.fellBack);
    EXPECT_EQ(plan.photo, jpeg);
    EXPECT_EQ(plan.photoName, QStringLiteral("IMG_4.jpg"));
    EXPECT_EQ(plan.alternate, path(QStringLiteral("IMG_4.dng")));
    EXPECT_TRUE(plan.temporary.isEmpty());
    EXPECT_EQ(plan.convertedFrom - plan.convertedTo, 0);
    // Exactly one line, naming the file that failed: the fallback is reported once and not
    // silently.
    EXPECT_TRUE(log->lines(u"import").filter(QStringLiteral("conversion failed: IMG_4.dng")).size() == 1)
        << log->lines().join('\n').toStdString();
    EXPECT_EQ(leftovers(), QStringList());
}

// What the thumbnails refuse is not converted: refused from the header, before
// any pixel is decoded, for a JPEG and for a RAW file's developed size alike.
TEST_F(HEICConversionTest, APhotoOverThePixelLimitIsRefusedBeforeDecoding)
{
    // Ties the two limits together, so that changing one without the other fails here.
    EXPECT_EQ(HEICConversion::pixelLimit, ImageManager::Configuration{}.pixelLimit) << "the thumbnails' limit";
    QString error;
    // 64 × 48 = 3072 pixels: one limit below, one at it.
    EXPECT_FALSE(
        HEICConversion::recompress(turnedJpeg(QStringLiteral("a.jpg")), temporary.path(), nullptr, &error, 3071));
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    EXPECT_FALSE(
        HEICConversion::develop(developableDng(QStringLiteral("a.dng")), temporary.path(), nullptr, &error, 3071));
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    EXPECT_EQ(leftovers(), QStringList());
    // The JPEG written for the first call is used again. With 3072 pixels against a limit of 3072
    // it passes, so the limit itself is still allowed.
    const std::optional<QString> fits
        = HEICConversion::recompress(path(QStringLiteral("a.jpg")), temporary.path(), nullptr, &error, 3072);
    EXPECT_TRUE(fits) << error.toStdString();
}

// The memory budget lets pieces run together only while they fit; one larger
// than the whole budget runs alone rather than never.
TEST(MemoryBudgetTest, PiecesWaitForRoomAndAHugeOneRunsAlone)
{
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.acquire(60));
    // Atomic, because the waiting thread writes it while this thread reads it.
    std::atomic_bool second = false;
    std::thread waiting([&] {
        budget.acquire(60);
        second = true;
    });
    // Gives the thread time to reach its wait; without the pause the next check could pass merely
    // because the thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(second) << "60 + 60 do not fit in 100";
    budget.release(60);
    // Joining returns only once the second acquire has got its 60, so the checks below do not race
    // with it.
    waiting.join();
    EXPECT_TRUE(second);
    EXPECT_EQ(budget.inUse(), 60);
    const std::atomic_bool cancelled = true;
    // The second piece still holds 60 of 100, so this request would have to wait; the flag makes
    // it return false, and the failed call needs no release.
    EXPECT_FALSE(budget.acquire(60, &cancelled)) << "a cancelled wait takes nothing";
    budget.release(60);
    // With nothing in use even 1000 against a budget of 100 is granted; otherwise such a piece
    // would wait forever.
    EXPECT_TRUE(budget.acquire(1000)) << "alone, the huge piece runs";
    budget.release(1000);
    // Back at 0, which also shows that the cancelled request was never counted.
    EXPECT_EQ(budget.inUse(), 0);
    // At least 1 GiB; the LL suffix keeps the comparison in 64 bits.
    EXPECT_GE(MemoryBudget::defaultBytes(), 1LL << 30);
}

} // namespace
} // namespace corvellane
