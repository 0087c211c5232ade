// The imaging headers come before Qt's: glib uses the word "signals".
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/PhotoFileFacts.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace corvellane;

namespace {

using ExifTags = std::map<std::string, std::string>;

// The tests that pass this whole set to makeImage check the values it yields, so a change here
// must be carried into them. Degrees, minutes and seconds are three rationals: 47/1 30/1 36/1 is
// 47 + 30/60 + 36/3600 = 47.51, and 8/1 15/1 0/1 is 8.25. The date with its +02:00 offset is 13:30
// UTC, and orientation 6 turns the picture by a quarter.
const ExifTags fullExif{
    {"Exif.Photo.DateTimeOriginal", "2021:07:04 15:30:00"},
    {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
    {"Exif.Image.Orientation", "6"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLatitude", "47/1 30/1 36/1"},
    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
    {"Exif.GPSInfo.GPSLongitude", "8/1 15/1 0/1"},
    {"Exif.GPSInfo.GPSAltitude", "412/1"},
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "Canon EOS R6"},
    {"Exif.Photo.LensModel", "RF24-105mm F4 L IS USM"},
    {"Exif.Photo.ISOSpeedRatings", "800"},
    {"Exif.Photo.FNumber", "28/10"},
    {"Exif.Photo.ExposureTime", "1/250"},
    {"Exif.Photo.FocalLength", "50/1"},
    {"Exif.Photo.Flash", "16"}, // did not fire, compulsory suppression
};

// GoogleTest builds a new fixture for each test, so each has its own empty directory and file
// names such as source.jpg can be used again by several tests without clashing. The helpers write
// real files through libvips and Exiv2, and the tests read those back through PhotoFileFacts.
class PhotoFileFactsTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of this fixture and so before makeImage first calls into
    // vips. The plain TEST at the end of the file does not get it and looks at names alone.
    static void SetUpTestSuite() { ImagingLibraries::initialize("test"); }

    // Only joins the name to the directory and creates nothing, which is why path("missing.jpg")
    // can stand for a file that is not there.
    QString path(const QString& name) const { return dir.filePath(name); }

    // The picture is written first and the tags are added in a second pass over the finished file.
    // With no tags that pass is left out, so the file keeps just what vips wrote. Three separate
    // noise images become the three colour bands, and the cast to UCHAR clips the noise to 0–255.
    QString makeImage(const QString& name, int width, int height, const ExifTags& exif = {}) const
    {
        const QString file = path(name);
        // Noise keeps the JPEG from compressing to almost nothing, as real photos don't.
        vips::VImage image = vips::VImage::gaussnoise(width, height)
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .bandjoin({vips::VImage::gaussnoise(width, height).cast(VIPS_FORMAT_UCHAR),
                                            vips::VImage::gaussnoise(width, height).cast(VIPS_FORMAT_UCHAR)});
        // vips computes lazily, so the pixels are made here. The suffix of the name picks the
        // format: the same call writes a JPEG for camera.jpg and a PNG for phone.png.
        image.write_to_file(QFile::encodeName(file).constData());
        if (!exif.empty())
            writeExif(file, exif);
        return file;
    }

    // Adds to the metadata a file already has, or replaces a tag of the same key. Exiv2 turns each
    // text into the type the tag is defined with, so "28/10" is stored as a rational and "6" as a
    // short. A key Exiv2 cannot parse throws and fails the test.
    static void writeExif(const QString& file, const ExifTags& tags)
    {
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString()).release());
        // Must come before the tags are set: writeMetadata stores what the image object holds, so
        // whatever was not read first would be missing from the file afterwards.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        for (const auto& [key, value] : tags)
            exif[key] = value;
        image->writeMetadata();
    }

    // Cameras store a thumbnail in the EXIF block, which makes it several kilobytes long.
    static void addExifThumbnail(const QString& file)
    {
        // Noise at quality 95 keeps even 160 × 120 pixels large. The thumbnail still has to fit,
        // with the other tags, into one JPEG segment, whose length field is 16 bits wide.
        const vips::VImage thumbnail = vips::VImage::gaussnoise(160, 120).cast(VIPS_FORMAT_UCHAR);
        void* buffer = nullptr;
        size_t size = 0;
        thumbnail.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", 95));
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString()).release());
        image->readMetadata();
        Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(static_cast<const Exiv2::byte*>(buffer), long(size));
        image->writeMetadata();
        // vips allocated the buffer with glib and leaves it to the caller, so it takes g_free, not
        // free or delete. It is released only after writeMetadata, when Exiv2 has no more use for
        // the bytes.
        g_free(buffer);
    }

    // The QFile closes as the function returns, so the bytes are on disk before the caller opens
    // the path. Empty bytes still create a file, of length zero. The check on open is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    QString writeBytes(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // A file that cannot be opened gives an empty array, the same as an empty file; a caller that
    // depends on the contents has to check the size.
    static QByteArray contents(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Removes the directory and the files in it when the fixture is destroyed at the end of each
    // test.
    QTemporaryDir dir;
};

TEST_F(PhotoFileFactsTest, ReadsEveryFactOfACameraJpeg)
{
    const QString file = makeImage("camera.jpg", 640, 480, fullExif);
    QString error;
    const auto facts = PhotoFileFacts::read(file, &error);
    ASSERT_TRUE(facts) << error.toStdString();

    // An ASSERT, since the next lines dereference the date; an EXPECT would go on into an empty
    // optional.
    ASSERT_TRUE(facts->captureDate);
    EXPECT_EQ(facts->captureDate->offsetFromUtc(), 2 * 3600);
    // 15:30 at +02:00 is 13:30 UTC. The offset is checked on its own above because two dates with
    // different offsets can still be the same instant.
    EXPECT_EQ(facts->captureDate->toUTC(), QDateTime(QDate(2021, 7, 4), QTime(13, 30), Qt::UTC));
    // Orientation 6 shows the 640 × 480 pixels as a portrait.
    EXPECT_EQ(facts->orientation, 6);
    EXPECT_EQ(facts->pixelWidth, 480);
    EXPECT_EQ(facts->pixelHeight, 640);
    ASSERT_TRUE(facts->location);
    EXPECT_NEAR(facts->location->latitude, 47.51, 1e-9);
    EXPECT_NEAR(facts->location->longitude, 8.25, 1e-9);
    // The set has no altitude reference tag, so 412/1 has to come out positive, as metres above
    // sea level.
    EXPECT_EQ(facts->location->altitude, 412.0);
    EXPECT_EQ(facts->cameraMake, "Canon");
    EXPECT_EQ(facts->cameraModel, "Canon EOS R6");
    EXPECT_EQ(facts->lensModel, "RF24-105mm F4 L IS USM");
    EXPECT_EQ(facts->iso, 800.0);
    // Exact comparison works because 28.0 / 10 in double rounds to the same value as the literal
    // 2.8. Division in float would give a different number and fail here; the exposure time below
    // depends on the same thing.
    EXPECT_EQ(facts->fNumber, 2.8);
    EXPECT_EQ(facts->exposureTime, 1.0 / 250);
    EXPECT_EQ(facts->focalLength, 50.0);
    EXPECT_EQ(facts->flashFired, false);
    EXPECT_FALSE(facts->isScreenshot);
}

// EXIF rationals for coordinates are unsigned, so the sign can come only from the reference tags.
// 338568/10000 with zero minutes and seconds is 33.8568, which S turns into -33.8568; altitude
// reference 1 turns 12/1 into -12. The cases mix the references so that a sign taken from the
// wrong tag shows up.
TEST_F(PhotoFileFactsTest, SouthernAndWesternCoordinatesAreNegative)
{
    struct Case
    {
        const char* latRef;
        const char* lonRef;
        const char* altitudeRef;
        double lat, lon, altitude;
    };
    const Case cases[] = {
        {"S", "W", "1", -33.8568, -151.2153, -12},
        {"N", "W", "0", 33.8568, -151.2153, 12},
        {"S", "E", "0", -33.8568, 151.2153, 12},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = makeImage(QStringLiteral("gps%1.jpg").arg(n++), 64, 48,
                                       {{"Exif.GPSInfo.GPSLatitudeRef", c.latRef},
                                        {"Exif.GPSInfo.GPSLatitude", "338568/10000 0/1 0/1"},
                                        {"Exif.GPSInfo.GPSLongitudeRef", c.lonRef},
                                        {"Exif.GPSInfo.GPSLongitude", "1512153/10000 0/1 0/1"},
                                        {"Exif.GPSInfo.GPSAltitudeRef", c.altitudeRef},
                                        {"Exif.GPSInfo.GPSAltitude", "12/1"}});
        const auto facts = PhotoFileFacts::read(file);
        ASSERT_TRUE(facts && facts->location) << c.latRef << c.lonRef;
        EXPECT_NEAR(facts->location->latitude, c.lat, 1e-9) << c.latRef << c.lonRef;
        EXPECT_NEAR(facts->location->longitude, c.lon, 1e-9) << c.latRef << c.lonRef;
        EXPECT_EQ(facts->location->altitude, c.altitude) << c.latRef << c.lonRef;
    }
}

TEST_F(PhotoFileFactsTest, CaptureDateFallsBackFromOriginalToDigitizedToNone)
{
    struct Case
    {
        const char* name;
        ExifTags exif;
        std::optional<QDateTime> expected;
    };
    // Built in the time zone of the machine that runs the test, so the cases without a usable
    // offset hold in any zone.
    const QDateTime local(QDate(2021, 7, 4), QTime(15, 30), Qt::LocalTime);
    // The digitized case has 03:04:05 at -05:00, which is 08:04:05 UTC. Sub-seconds are the digits
    // after the decimal point, so "25" means 0.25 s, 250 ms and not 25. A date of all zeros counts
    // as empty and lets the digitized one take over, while text that is no date, with nothing to
    // fall back on, gives none.
    const std::vector<Case> cases{
        {"without an offset the time is local", {{"Exif.Photo.DateTimeOriginal", "2021:07:04 15:30:00"}}, local},
        {"digitized when there is no original",
         {{"Exif.Photo.DateTimeDigitized", "2019:01:02 03:04:05"}, {"Exif.Photo.OffsetTimeDigitized", "-05:00"}},
         QDateTime(QDate(2019, 1, 2), QTime(8, 4, 5), Qt::UTC)},
        {"an empty original falls back",
         {{"Exif.Photo.DateTimeOriginal", "0000:00:00 00:00:00"},
          {"Exif.Photo.DateTimeDigitized", "2021:07:04 15:30:00"}},
         local},
        {"a malformed offset leaves local time",
         {{"Exif.Photo.DateTimeOriginal", "2021:07:04 15:30:00"}, {"Exif.Photo.OffsetTimeOriginal", "   :  "}},
         local},
        {"sub-seconds order burst frames",
         {{"Exif.Photo.DateTimeOriginal", "2021:07:04 15:30:00"}, {"Exif.Photo.SubSecTimeOriginal", "25"}},
         local.addMSecs(250)},
        {"garbage gives no date", {{"Exif.Photo.DateTimeOriginal", "yesterday"}}, std::nullopt},
        {"no date tags", {{"Exif.Image.Make", "Canon"}}, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto facts = PhotoFileFacts::read(makeImage(QStringLiteral("date%1.jpg").arg(n++), 64, 48, c.exif));
        ASSERT_TRUE(facts) << c.name;
        EXPECT_EQ(facts->captureDate.has_value(), c.expected.has_value()) << c.name;
        if (facts->captureDate && c.expected) {
            EXPECT_EQ(*facts->captureDate, *c.expected) << c.name;
            // Comparing two QDateTime values compares instants and would not notice a lost offset,
            // so the kind of time is checked too. The case expected in UTC is read from a tag with
            // an offset and has to keep it; the others must stay local time.
            EXPECT_EQ(facts->captureDate->timeSpec(),
                      c.expected->timeSpec() == Qt::UTC ? Qt::OffsetFromUTC : c.expected->timeSpec())
                << c.name;
        }
    }
}

TEST_F(PhotoFileFactsTest, JpegWithoutExifHasASizeButNoDate)
{
    const auto facts = PhotoFileFacts::read(makeImage("plain.jpg", 300, 200));
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->captureDate);
    EXPECT_EQ(facts->pixelWidth, 300);
    EXPECT_EQ(facts->pixelHeight, 200);
    // With no orientation tag the value is 1, upright, so width and height stay as stored.
    EXPECT_EQ(facts->orientation, 1);
    EXPECT_FALSE(facts->location);
    EXPECT_FALSE(facts->iso);
    EXPECT_FALSE(facts->flashFired);
}

TEST_F(PhotoFileFactsTest, UnreadableFilesGiveAnErrorInsteadOfFacts)
{
    const QString source = makeImage("source.jpg", 640, 480, fullExif);
    // Puts several kilobytes of thumbnail into the EXIF block, so the first 1000 bytes taken below
    // end inside that block, before the picture size that comes later in the file.
    addExifThumbnail(source);
    const QByteArray jpeg = contents(source);
    // Also catches a failed read, for which contents gives an empty array that would turn the
    // truncated case into a second empty file.
    ASSERT_GT(jpeg.size(), 8000);
    // The HEIC bytes carry an explicit length of 12 because they begin with zeros, which would end
    // a C string at once. The literal is split after \x18 since a hex escape takes every hex digit
    // that follows, and the f of ftyp is one.
    const QString cases[] = {
        writeBytes("empty.jpg", {}),
        writeBytes("truncated.jpg", jpeg.left(1000)),
        writeBytes("notes.jpg", "Shopping list:\n- milk\n- bread\n"),
        writeBytes("random.png", QByteArray(4096, '\x89')),
        writeBytes("garbage.heic",
                   QByteArray("\0\0\0\x18"
                              "ftypheic",
                              12)
                       + QByteArray(100, 'x')),
        path("missing.jpg"),
    };
    for (const QString& file : cases) {
        // Declared inside the loop so that a message left by one file cannot satisfy the check for
        // the next.
        QString error;
        EXPECT_FALSE(PhotoFileFacts::read(file, &error)) << file.toStdString();
        EXPECT_FALSE(error.isEmpty()) << file.toStdString();
    }
}

TEST_F(PhotoFileFactsTest, FileCutInItsPixelDataStillGivesItsHeaderFacts)
{
    // Reading never decodes pixels, so a copy interrupted after the headers is not noticed here.
    const QByteArray jpeg = contents(makeImage("source.jpg", 640, 480, fullExif));
    // Without a thumbnail the headers are small against the noise, so half of the file holds all
    // of them and loses only pixel data. The width is 480, not 640, because orientation 6 applies
    // here as well.
    const auto facts = PhotoFileFacts::read(writeBytes("half.jpg", jpeg.left(jpeg.size() / 2)));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pixelWidth, 480);
    EXPECT_TRUE(facts->captureDate);
}

TEST_F(PhotoFileFactsTest, HeicGivesItsSizeAndExifThroughLibheif)
{
    const QString jpeg = makeImage("source.jpg", 64, 48, fullExif);
    // vips keeps the JPEG's EXIF block and stores it in the HEIF "Exif" item.
    vips::VImage image = vips::VImage::new_from_file(QFile::encodeName(jpeg).constData());
    const QString heic = path("photo.heic");
    // vips reads its source lazily, so the JPEG has to stay in place until this call is done. If
    // libheif has no HEVC encoder the call throws, and the test fails rather than being skipped.
    image.heifsave(QFile::encodeName(heic).constData(),
                   vips::VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)->set("Q", 30));

    // The copy is made in the second round, and both names must give the same facts.
    for (const QString& file : {heic, path("photo-renamed.jpg")}) {
        if (file != heic) {
            // A HEIC under a JPEG name is still read as HEIC.
            ASSERT_TRUE(QFile::copy(heic, file));
        }
        QString error;
        const auto facts = PhotoFileFacts::read(file, &error);
        ASSERT_TRUE(facts) << error.toStdString();
        ASSERT_TRUE(facts->captureDate) << file.toStdString();
        EXPECT_EQ(facts->captureDate->toUTC(), QDateTime(QDate(2021, 7, 4), QTime(13, 30), Qt::UTC));
        EXPECT_EQ(facts->cameraModel, "Canon EOS R6");
        EXPECT_EQ(facts->iso, 800.0);
        // libheif rotates by the HEIF's own transformations; the EXIF tag does not apply on top.
        EXPECT_EQ(facts->orientation, 1);
        EXPECT_EQ(facts->pixelWidth, 64);
        EXPECT_EQ(facts->pixelHeight, 48);
    }
}

TEST_F(PhotoFileFactsTest, ScreenshotsAreRecognised)
{
    struct Case
    {
        const char* name;
        int width, height;
        ExifTags exif;
        bool screenshot;
    };
    // A common phone screen size counts in either direction, but only as a PNG: the same 1170 ×
    // 2532 as a JPEG is a photo. A camera model outweighs a screen size, as 1920 × 1080 shows,
    // while a comment or software name that speaks of a screenshot is enough at 1000 × 700, a size
    // that does not count by itself.
    const std::vector<Case> cases{
        {"phone.png", 1170, 2532, {}, true},
        {"landscape.png", 2532, 1170, {}, true},
        {"odd-size.png", 1000, 700, {}, false},
        {"camera.png", 1920, 1080, {{"Exif.Image.Model", "Canon EOS R6"}}, false},
        {"commented.jpg", 1000, 700, {{"Exif.Photo.UserComment", "Screenshot"}}, true},
        {"tool.png", 1000, 700, {{"Exif.Image.Software", "gnome-screenshot"}}, true},
        {"photo.jpg", 1170, 2532, {}, false},
    };
    for (const Case& c : cases) {
        const auto facts = PhotoFileFacts::read(makeImage(QString::fromLatin1(c.name), c.width, c.height, c.exif));
        ASSERT_TRUE(facts) << c.name;
        EXPECT_EQ(facts->isScreenshot, c.screenshot) << c.name;
        EXPECT_EQ(facts->pixelWidth, c.width) << c.name;
    }
}

// An XMP packet with one property set, `prefix` bound to `uri`.
std::string xmpPacket(const char* uri, const char* prefix, const char* property, const char* value)
{
    // The value and the URI are pasted in without escaping, so they must not contain a quote, an
    // ampersand or a less-than sign. The property is written as an attribute of the description,
    // the short form RDF allows for simple values.
    return std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description rdf:about=\"\" xmlns:")
        + prefix + "=\"" + uri + "\" " + prefix + ":" + property + "=\"" + value + "\"/></rdf:RDF></x:xmpmeta>";
}

TEST_F(PhotoFileFactsTest, PanoramaAndHDRAreWhatTheFileSays)
{
    const char* const gpano = "http://ns.google.com/photos/1.0/panorama/";
    const char* const gainMap = "http://ns.adobe.com/hdr-gain-map/1.0/";
    struct Case
    {
        const char* name;
        int width, height;
        ExifTags exif;
        std::string xmp;
        bool panorama, hdr;
    };
    // Most cases are 640 × 480, a ratio of 1.33, so that their shape cannot make them a panorama
    // and only the tag or the XMP property decides. The last three have neither: a JPEG of 1200 ×
    // 500, a ratio of 2.4, is a panorama, while the same size upright and a PNG of 2560 × 1080 are
    // not.
    const std::vector<Case> cases{
        {"plain.jpg", 640, 480, {}, {}, false, false},
        {"custom.jpg", 640, 480, {{"Exif.Photo.CustomRendered", "1"}}, {}, false, false},
        {"apple-pano.jpg", 640, 480, {{"Exif.Photo.CustomRendered", "6"}}, {}, true, false},
        {"apple-hdr.jpg", 640, 480, {{"Exif.Photo.CustomRendered", "2"}}, {}, false, true},
        {"apple-hdr-kept.jpg", 640, 480, {{"Exif.Photo.CustomRendered", "3"}}, {}, false, true},
        {"apple-portrait-hdr.jpg", 640, 480, {{"Exif.Photo.CustomRendered", "7"}}, {}, false, true},
        {"sphere.jpg", 640, 480, {}, xmpPacket(gpano, "GPano", "ProjectionType", "equirectangular"), true, false},
        {"viewer.jpg", 640, 480, {}, xmpPacket(gpano, "GPano", "UsePanoramaViewer", "True"), true, false},
        {"flat.jpg", 640, 480, {}, xmpPacket(gpano, "GPano", "UsePanoramaViewer", "False"), false, false},
        {"ultra-hdr.jpg", 640, 480, {}, xmpPacket(gainMap, "hdrgm", "Version", "1.0"), false, true},
        // The namespace decides, not the prefix a writer chose for it.
        {"gain-map.jpg", 640, 480, {}, xmpPacket(gainMap, "gm", "Version", "1.0"), false, true},
        {"wide.jpg", 1200, 500, {}, {}, true, false},
        {"tall.jpg", 500, 1200, {}, {}, false, false},
        {"ultrawide-screen.png", 2560, 1080, {}, {}, false, false},
    };
    for (const Case& c : cases) {
        const QString file = makeImage(QString::fromLatin1(c.name), c.width, c.height, c.exif);
        if (!c.xmp.empty()) {
            std::unique_ptr<Exiv2::Image> image(
                Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString()).release());
            // Reading comes first so that the EXIF tags makeImage may have written are kept, and
            // because it would replace a packet set before it.
            image->readMetadata();
            image->setXmpPacket(c.xmp);
            // Makes writeMetadata store the packet as given. Otherwise Exiv2 would build a new one
            // from its parsed properties and could choose its own prefix, and the case with the
            // unusual prefix would lose its point.
            image->writeXmpFromPacket(true);
            image->writeMetadata();
        }
        QString error;
        const auto facts = PhotoFileFacts::read(file, &error);
        ASSERT_TRUE(facts) << c.name << ": " << error.toStdString();
        EXPECT_EQ(facts->isPanorama, c.panorama) << c.name;
        EXPECT_EQ(facts->isHDR, c.hdr) << c.name;
    }
}

TEST_F(PhotoFileFactsTest, RealPhotographsFromMateBackgrounds)
{
    const QString folder = QStringLiteral("/usr/share/backgrounds/mate/nature/");
    if (!QFile::exists(folder + QStringLiteral("Storm.jpg")))
        GTEST_SKIP() << "mate-backgrounds is not installed";
    struct Case
    {
        const char* file;
        const char* model;
        QDateTime date;
        int width, height;
    };
    // These dates are built in local time. The presence check above looks only for Storm.jpg, so a
    // folder with that file but without Wood.jpg fails instead of skipping.
    const Case cases[] = {
        {"Storm.jpg", "Canon EOS 400D DIGITAL", QDateTime(QDate(2008, 4, 20), QTime(19, 12, 6)), 1920, 1280},
        {"Wood.jpg", "DiMAGE Z5", QDateTime(QDate(2008, 4, 19), QTime(13, 43, 16)), 2560, 1920},
    };
    for (const Case& c : cases) {
        QString error;
        const auto facts = PhotoFileFacts::read(folder + QString::fromLatin1(c.file), &error);
        ASSERT_TRUE(facts) << c.file << ": " << error.toStdString();
        EXPECT_EQ(facts->cameraModel, c.model);
        EXPECT_EQ(facts->captureDate, c.date) << c.file;
        EXPECT_EQ(facts->pixelWidth, c.width) << c.file;
        EXPECT_EQ(facts->pixelHeight, c.height) << c.file;
    }
}

// Eight threads make 40 rounds of three reads, 960 in all, on the same files: one with full tags,
// one that is a screenshot by its size and one that does not exist. This exercises shared library
// state and the failure path at the same time.
TEST_F(PhotoFileFactsTest, ParallelReadsAgree)
{
    const QString files[]
        = {makeImage("a.jpg", 640, 480, fullExif), makeImage("b.png", 1170, 2532), path("missing.jpg")};
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const auto a = PhotoFileFacts::read(files[0]);
                const auto b = PhotoFileFacts::read(files[1]);
                const auto missing = PhotoFileFacts::read(files[2]);
                // The order matters: each result is tested before it is dereferenced. A round adds
                // at most one, however many of its reads went wrong. Failures are counted rather
                // than asserted because an ASSERT in the lambda would leave only the lambda.
                if (!a || a->cameraModel != u"Canon EOS R6" || !b || !b->isScreenshot || missing)
                    ++mismatches;
            }
        });
    }
    // The threads use files and mismatches by reference, so they must be joined before these go
    // out of scope and before the count is read. Destroying a thread that is still joinable would
    // end the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(PhotoFileFactsNames, RecognisesPhotoAndRawExtensions)
{
    struct Case
    {
        const char* name;
        bool photo;
        bool raw;
    };
    // Only the last suffix counts, in any case of letters: n.jpg.xmp is no photo although it
    // contains .jpg. A bare jpg, a dot in the folder name and a name that ends in a dot give no
    // suffix to match. Each raw name here is a photo as well, so code that wants only developed
    // pictures has to ask both questions.
    const Case cases[] = {
        {"a.jpg", true, false},
        {"B.JPEG", true, false},
        {"c.Jpe", true, false},
        {"d.heic", true, false},
        {"e.HIF", true, false},
        {"f.png", true, false},
        {"g.tiff", true, false},
        {"h.WebP", true, false},
        {"i.dng", true, true},
        {"j.CR3", true, true},
        {"k.nef", true, true},
        {"l.3fr", true, true},
        {"m.RWL", true, true},
        {"n.jpg.xmp", false, false},
        {"o.mov", false, false},
        {"jpg", false, false},
        {"folder.jpg/file", false, false},
        {"p.", false, false},
    };
    for (const Case& c : cases) {
        // None of these names exists on disk, so the answers have to come from the text alone.
        EXPECT_EQ(PhotoFileFacts::isPhotoFile(QString::fromLatin1(c.name)), c.photo) << c.name;
        EXPECT_EQ(PhotoFileFacts::isRawFile(QString::fromLatin1(c.name)), c.raw) << c.name;
    }
}

} // namespace
