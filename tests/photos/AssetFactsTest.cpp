// The imaging headers come before Qt's: glib uses the word "signals".
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include "photos/AssetFacts.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/CapturingLogSink.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

using namespace corvellane;

namespace {

using ExifTags = std::map<std::string, std::string>;

const ExifTags cameraExif{
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "Canon EOS R6"},
    {"Exif.Photo.LensModel", "RF24-105mm F4 L IS USM"},
    {"Exif.Photo.ISOSpeedRatings", "800"},
    {"Exif.Photo.FNumber", "28/10"},
    {"Exif.Photo.ExposureTime", "1/250"},
    {"Exif.Photo.FocalLength", "50/1"},
    {"Exif.Photo.Flash", "9"}, // fired, compulsory
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 11/1"},
    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
    {"Exif.GPSInfo.GPSLongitude", "2/1 20/1 60/1"},
};

// Drives a task to its end on the test thread's event loop.
template<class T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

class AssetFactsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("test"); }
    void SetUp() override { previous = Log::setSink(sink); }
    void TearDown() override { Log::setSink(previous); }

    QString makeJpeg(const QString& name, const ExifTags& tags) const
    {
        const QString file = dir.filePath(name);
        vips::VImage::gaussnoise(64, 48).cast(VIPS_FORMAT_UCHAR).write_to_file(QFile::encodeName(file).constData());
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString()).release());
        image->readMetadata();
        for (const auto& [key, value] : tags)
            image->exifData()[key] = value;
        image->writeMetadata();
        return file;
    }

    QString makeHeic(const QString& name, const ExifTags& tags) const
    {
        // vips carries the JPEG's EXIF block into the HEIF "Exif" item.
        const QString jpeg = makeJpeg(name + ".source.jpg", tags);
        const QString file = dir.filePath(name);
        vips::VImage::new_from_file(QFile::encodeName(jpeg).constData())
            .heifsave(QFile::encodeName(file).constData(),
                      vips::VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)->set("Q", 30));
        return file;
    }

    static Asset assetAt(const QString& path)
    {
        Asset asset;
        asset.localIdentifier = "0F6C0B31-6E57-4E3B-9A85-2C2D8B0E8A11/L0/001";
        asset.path = path;
        return asset;
    }

    QTemporaryDir dir;
    std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previous;
};

TEST_F(AssetFactsTest, ReadsTheFactsOfJpegAndHeicFiles)
{
    for (const QString& file : {makeJpeg("IMG_0001.JPG", cameraExif), makeHeic("IMG_0002.HEIC", cameraExif)}) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray before = [&] {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const AssetFacts facts = run(AssetFacts::detailed(assetAt(file), false));
        EXPECT_EQ(facts.filename, file.section(u'/', -1));
        // Make and model joined as written, even when the model repeats the make.
        EXPECT_EQ(facts.camera, "Canon Canon EOS R6");
        EXPECT_EQ(facts.lens, "RF24-105mm F4 L IS USM");
        EXPECT_EQ(facts.iso, 800);
        EXPECT_DOUBLE_EQ(facts.aperture.value_or(0), 2.8);
        EXPECT_DOUBLE_EQ(facts.shutter.value_or(0), 0.004);
        EXPECT_DOUBLE_EQ(facts.focalLength.value_or(0), 50);
        EXPECT_EQ(facts.flash, true);
        // Reading never touches the photo.
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before);
    }
}

TEST_F(AssetFactsTest, CameraFromWhatTheFileHas)
{
    const AssetFacts modelOnly
        = run(AssetFacts::detailed(assetAt(makeJpeg("a.jpg", {{"Exif.Image.Model", "X100V"}})), false));
    EXPECT_EQ(modelOnly.camera, "X100V");
    const AssetFacts none
        = run(AssetFacts::detailed(assetAt(makeJpeg("b.jpg", {{"Exif.Photo.ISOSpeedRatings", "100"}})), false));
    EXPECT_FALSE(none.camera);
    EXPECT_EQ(none.iso, 100);
    EXPECT_FALSE(none.flash);
}

TEST_F(AssetFactsTest, AbsurdRationalsAreIgnoredAndTheRestKept)
{
    const QString file = makeJpeg("odd.jpg",
                                  {
                                      {"Exif.Image.Model", "Odd"},
                                      {"Exif.Photo.ExposureTime", "2000000000/1"},
                                      {"Exif.Photo.FNumber", "2000000000/3"},
                                      {"Exif.Photo.FocalLength", "1/0"},
                                      {"Exif.Photo.ISOSpeedRatings", "100"},
                                  });
    const AssetFacts facts = run(AssetFacts::detailed(assetAt(file), false));
    EXPECT_EQ(facts.camera, "Odd");
    EXPECT_EQ(facts.iso, 100);
    EXPECT_FALSE(facts.shutter);
    EXPECT_FALSE(facts.aperture);
    EXPECT_FALSE(facts.focalLength);
    EXPECT_GE(sink->lines(u"metadata").size(), 2);
}

TEST_F(AssetFactsTest, AnUnreadableFileGivesTheQuickFacts)
{
    const QString file = dir.filePath("broken.jpg");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a photo");
    f.close();
    const Asset asset = assetAt(file);
    EXPECT_EQ(run(AssetFacts::detailed(asset, false)), AssetFacts::quick(asset));
    EXPECT_EQ(AssetFacts::quick(asset).filename, "broken.jpg");
    EXPECT_FALSE(run(AssetFacts::tryDetailed(asset, true)));
    EXPECT_FALSE(run(AssetFacts::detailed(assetAt(dir.filePath("missing.jpg")), false)).camera);
}

TEST_F(AssetFactsTest, PlaceOfTheLocation)
{
    Asset asset = assetAt(dir.filePath("x.jpg"));
    EXPECT_FALSE(run(AssetFacts::place(asset)));
    asset.location = GeoLocation{48.8530, 2.3499, std::nullopt};
    EXPECT_EQ(run(AssetFacts::place(asset)), QStringLiteral("Paris \u00B7 Île-de-France Region \u00B7 France"));
    // Berlin's region is called Berlin too: it is named once.
    asset.location = GeoLocation{52.5200, 13.4050, std::nullopt};
    EXPECT_EQ(run(AssetFacts::place(asset)), QStringLiteral("Berlin \u00B7 Germany"));
    asset.location = GeoLocation{35.0, -40.0, std::nullopt};
    EXPECT_FALSE(run(AssetFacts::place(asset)));
}

TEST(AssetFactsTextTest, ShutterText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        {0.004, "1/250"},
        {0.3, "1/3"},
        {0.5, "1/2"},
        {1.0 / 3000, "1/3000"},
        {2, "2.0 s"},
        {1, "1.0 s"},
        {15.04, "15.0 s"},
        {0, "—"},
        {-0.01, "—"},
        {-2, "—"},
        {nan, "—"},
        // Extremes print as far as they make sense and never overflow.
        {1.0 / 4611686018427387904.0, "1/4611686018427387904"},
        {1.0 / 9223372036854775808.0, "—"},
        {1e-300, "—"},
        {std::numeric_limits<double>::denorm_min(), "—"},
        {inf, "—"},
        {-inf, "—"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AssetFacts::shutterText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(AssetFactsTextTest, ExposureLineIgnoresTheLocale)
{
    // German writes 1,8: the panel must not.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(AssetFacts::exposureLine(26, 1.8, 0.01, 50),
              QStringLiteral("26 mm \u00B7 f/1.8 \u00B7 1/100 \u00B7 ISO 50"));
    EXPECT_EQ(AssetFacts::exposureLine(std::nullopt, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(AssetFacts::exposureLine(std::nullopt, std::nullopt, std::nullopt, 800), QStringLiteral("ISO 800"));
    EXPECT_EQ(AssetFacts::exposureLine(4.25, 2.75, 2.5, std::nullopt),
              QStringLiteral("4 mm \u00B7 f/2.8 \u00B7 2.5 s"));
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST(AssetFactsTextTest, Traits)
{
    EXPECT_EQ(AssetFacts::traits(AssetFacts::hdr | AssetFacts::livePhoto, true), (QStringList{"HDR", "Live", "burst"}));
    EXPECT_EQ(AssetFacts::traits(31, false), (QStringList{"panorama", "HDR", "screenshot", "Live", "portrait"}));
    Asset asset;
    EXPECT_TRUE(AssetFacts::traits(asset).isEmpty());
    asset.isScreenshot = true;
    EXPECT_EQ(AssetFacts::traits(asset), QStringList{"screenshot"});
    asset.isPanorama = asset.isHDR = true;
    EXPECT_EQ(AssetFacts::traits(asset), (QStringList{"panorama", "HDR", "screenshot"}));
}

} // namespace
