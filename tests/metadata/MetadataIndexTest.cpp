// The imaging headers come before Qt's: glib uses the word "signals".
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include "metadata/MetadataIndex.h"
#include "model/Review.h"
#include "platform/imaging/ImagingLibraries.h"
#include "support/StoreTestSupport.h"

#include <QFile>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace corvellane;

namespace {

using ExifTags = std::map<std::string, std::string>;

// Works on real image files with EXIF tags, so a load goes through the actual file reader, and
// records what the index announces step by step. A test can then check the order of the steps as
// well as the final value.
class MetadataIndexTest : public test::StoreTest
{
protected:
    // Runs once for the suite, before photo() first writes an image with vips.
    static void SetUpTestSuite() { ImagingLibraries::initialize("test"); }

    void SetUp() override
    {
        test::StoreTest::SetUp();
        // Copies the value at the moment of the signal, because after a load only its last state
        // is left in the index.
        QObject::connect(&index, &MetadataIndex::currentChanged, [this] { published.push_back(index.current()); });
    }

    // A photo of the given camera at the Île de la Cité, or without location.
    Asset photo(const QString& name, const QString& model, bool located = true)
    {
        const QString file = folder.filePath(name);
        // The noise comes as floating point and is cast to 8 bits for the JPEG writer. Its content
        // is irrelevant; the file only has to be valid so that it can carry tags.
        vips::VImage::gaussnoise(32, 24).cast(VIPS_FORMAT_UCHAR).write_to_file(QFile::encodeName(file).constData());
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString()).release());
        // Reads what the file already holds first, so that the write below adds to it.
        image->readMetadata();
        image->exifData()["Exif.Image.Model"] = model.toStdString();
        image->exifData()["Exif.Photo.ISOSpeedRatings"] = "200";
        // Given as a fraction; the first test expects it back as the quotient 1.0 / 60.
        image->exifData()["Exif.Photo.ExposureTime"] = "1/60";
        image->writeMetadata();
        Asset asset;
        asset.localIdentifier = name.toUpper() + "/L0/001";
        asset.path = file;
        if (located)
            asset.location = GeoLocation{48.8530, 2.3499, std::nullopt};
        return asset;
    }

    void setPanel(const Asset& asset, const QString& json)
    {
        // The two calls report in opposite senses: true means success here, while a set result
        // from save() means failure. A failed ASSERT ends only this helper, not the test that
        // called it.
        ASSERT_TRUE(Review::upsert(asset.localIdentifier, context, [&](Review& r) { r.setPanel(json); }));
        ASSERT_FALSE(context->save());
    }

    // Takes the task over and runs the event loop until it completes, so signals and worker
    // results are delivered meanwhile.
    static void finish(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

    MetadataIndex index;
    std::vector<std::optional<AssetMetadata>> published;
};

TEST_F(MetadataIndexTest, WithoutExporterDataPublishesFileNameThenFactsThenPlace)
{
    const Asset a = photo("a.jpg", "X100V");
    setPanel(a, "{}"); // carries nothing: counts as no exporter data
    finish(index.load(a, context));

    ASSERT_EQ(published.size(), 3u);
    AssetMetadata expected;
    expected.filename = "a.jpg";
    EXPECT_EQ(published[0], expected);
    // The same object grows by what each step adds, so a step that lost an earlier value would
    // fail too.
    expected.camera = "X100V";
    expected.iso = 200;
    expected.shutter = 1.0 / 60;
    EXPECT_EQ(published[1], expected);
    expected.place = QStringList{QStringLiteral("Paris \u00B7 Île-de-France Region \u00B7 France")};
    EXPECT_EQ(published[2], expected);
    EXPECT_EQ(index.current(), expected);
    EXPECT_EQ(index.note(), MetadataIndex::exporterNote);
    EXPECT_FALSE(index.fromExporter());
}

TEST_F(MetadataIndexTest, ExporterDataIsShownUnchanged)
{
    const Asset a = photo("a.jpg", "X100V");
    // A false flash is a value, not an absence, so this single field is enough to count as
    // exporter data.
    setPanel(a, R"({"flash":false})");
    finish(index.load(a, context));

    AssetMetadata expected;
    expected.filename = "a.jpg";
    expected.flash = false;
    EXPECT_EQ(index.current(), expected); // no camera read from the file, no place
    EXPECT_TRUE(index.fromExporter());
    EXPECT_FALSE(index.note());
    EXPECT_EQ(published.size(), 1u);
}

TEST_F(MetadataIndexTest, UnreadableExporterDataFallsBackToTheFile)
{
    const Asset a = photo("a.jpg", "X100V", false);
    // The iso is a string where a number belongs. One bad field discards the whole document, so
    // the well-formed people list is not shown either.
    setPanel(a, R"({"iso":"100","people":["Ann"]})");
    finish(index.load(a, context));
    ASSERT_TRUE(index.current());
    EXPECT_EQ(index.current()->camera, "X100V");
    EXPECT_TRUE(index.current()->people.isEmpty());
    EXPECT_TRUE(index.current()->place.isEmpty()); // no location
    EXPECT_FALSE(index.fromExporter());
    EXPECT_TRUE(index.note());
}

TEST_F(MetadataIndexTest, OnlyTheLatestRequestPublishes)
{
    const Asset a = photo("a.jpg", "Camera A");
    const Asset b = photo("b.jpg", "Camera B");
    // B is asked for before A's load has finished (its file read may already
    // be back, when the pool beat the GUI thread to it: then A published first,
    // rightly); from then on nothing of A may appear.
    QCoro::Task<> first = index.load(a, context);
    // Forgets what A has announced up to here, which is not held against it.
    published.clear();
    QCoro::Task<> second = index.load(b, context);
    // The superseded load is still run to its end, to give it the chance to publish wrongly.
    finish(std::move(first));
    finish(std::move(second));

    ASSERT_TRUE(index.current());
    EXPECT_EQ(index.current()->filename, "b.jpg");
    EXPECT_EQ(index.current()->camera, "Camera B");
    EXPECT_EQ(index.current()->place.size(), 1);
    for (const auto& step : published)
        EXPECT_NE(step ? step->camera : std::nullopt, std::optional<QString>("Camera A"));
}

TEST_F(MetadataIndexTest, ClearingEndsALoadStillRunning)
{
    const Asset a = photo("a.jpg", "X100V");
    QCoro::Task<> loading = index.load(a, context);
    finish(index.load(std::nullopt, context));
    // Counted after the clearing but before the old load ends, so a late publication would show as
    // a difference.
    const size_t afterClearing = published.size();
    finish(std::move(loading));

    EXPECT_FALSE(index.current());
    EXPECT_FALSE(index.note());
    EXPECT_FALSE(index.fromExporter());
    EXPECT_EQ(published.size(), afterClearing);
}

TEST_F(MetadataIndexTest, LoadingTheOriginal)
{
    Asset a = photo("a.jpg", "X100V");
    setPanel(a, R"({"people":["Ann"],"camera":"Exporter's camera"})");
    finish(index.load(a, context));
    ASSERT_EQ(index.current()->camera, "Exporter's camera");

    // The original's values replace the camera values; absent ones included.
    finish(index.loadOriginal(a));
    EXPECT_EQ(index.current()->camera, "X100V");
    EXPECT_EQ(index.current()->iso, 200);
    EXPECT_FALSE(index.current()->focalLength);
    // People are not a camera value, so the exporter's list survives the reading of the original.
    EXPECT_EQ(index.current()->people, QStringList{"Ann"});

    // A read that fails keeps what was shown.
    const std::optional<AssetMetadata> shown = index.current();
    // With the file gone, the second read has to fail.
    ASSERT_TRUE(QFile::remove(a.path));
    finish(index.loadOriginal(a));
    EXPECT_EQ(index.current(), shown);
}

TEST_F(MetadataIndexTest, AnIndexGoneDuringALoadIsLeftAlone)
{
    auto doomed = std::make_unique<MetadataIndex>();
    QCoro::Task<> loading = doomed->load(photo("a.jpg", "X100V"), context);
    // Destroys the index while its coroutine may still be suspended; the task outlives it and is
    // resumed below.
    doomed.reset();
    finish(std::move(loading)); // must not touch the destroyed index
}

} // namespace
