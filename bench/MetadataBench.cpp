// The metadata panel's cost on focus: from MetadataIndex::load to the last step
// published, for a camera JPEG with GPS on local disk. With no exporter data
// that is the file's facts and the place name; with exporter data it is one
// store lookup and the JSON.

#include <exiv2/exiv2.hpp>

#include "metadata/MetadataIndex.h"
#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "photos/AssetFacts.h"
#include "platform/geo/Gazetteer.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace corvellane;

namespace {

using Clock = std::chrono::steady_clock;

// Builds one photo file and two Reviews for it, then times MetadataIndex::load as well as the file
// read and the place lookup by themselves. The two assets share file and location and differ only
// in identifier, which leads to a Review with an empty panel or to one with JSON. The benchmarks
// reach this data through a global pointer that is valid only inside the inner block of main.
// Before they run, main times one cold load by hand. A failed step ends the whole process with
// status 1, so no figures come from a broken setup.
[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "MetadataBench: %s\n", why);
    std::exit(1);
}

// Drops every record, so that writing log lines adds nothing to the times.
class QuietLog : public LogSink
{
public:
    void write(const LogRecord&) override { }
};

// One 12 MP camera JPEG with full EXIF and GPS (Lyon), and a store that holds
// a Review for it without exporter data and one for a twin with it.
struct Fixture
{
    QTemporaryDir folder;
    // Declared after the folder and so destroyed before it: the store closes while its file still
    // exists.
    std::unique_ptr<ModelContainer> container;
    Asset plain;
    Asset exported;

    Fixture()
    {
        if (!folder.isValid())
            fail("no temporary folder");
        const QString path = folder.filePath("DSC_0042.JPG");
        QImage image(4000, 3000, QImage::Format_RGB32);
        // Random pixels compress badly, which makes the JPEG large for its dimensions. RGB32 takes
        // four bytes a pixel, so a row is exactly width() quint32 values.
        auto* random = QRandomGenerator::global();
        for (int y = 0; y < image.height(); ++y)
            random->fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.width());
        if (!image.save(path, "JPG", 90))
            fail("cannot write the JPEG");
        {
            // The inner block destroys the Exiv2 image before the file is read again below.
            // release() passes ownership from Exiv2's own smart pointer to this one.
            std::unique_ptr<Exiv2::Image> file(
                Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
            file->readMetadata();
            Exiv2::ExifData& exif = file->exifData();
            exif["Exif.Image.Make"] = "NIKON CORPORATION";
            exif["Exif.Image.Model"] = "NIKON Z 6_2";
            exif["Exif.Photo.LensModel"] = "NIKKOR Z 24-70mm f/4 S";
            exif["Exif.Photo.ISOSpeedRatings"] = "400";
            // EXIF rationals: 56/10 is f/5.6, and 1/320 s is the 0.003125 in the exporter JSON
            // below.
            exif["Exif.Photo.FNumber"] = "56/10";
            exif["Exif.Photo.ExposureTime"] = "1/320";
            exif["Exif.Photo.FocalLength"] = "35/1";
            exif["Exif.Photo.Flash"] = "16";
            exif["Exif.Photo.DateTimeOriginal"] = "2024:05:18 17:02:11";
            exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
            // Degrees, minutes and seconds: 45 + 45/60 + 2/3600 is about 45.7506 north, and the
            // longitude 4 + 50/60 + 3/3600 about 4.8342 east.
            exif["Exif.GPSInfo.GPSLatitude"] = "45/1 45/1 2/1";
            exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
            exif["Exif.GPSInfo.GPSLongitude"] = "4/1 50/1 3/1";
            file->writeMetadata();
        }
        // Reads the tags back through the program's own reader, which proves that the location
        // arrived and supplies it for both assets.
        const auto facts = PhotoFileFacts::read(path);
        if (!facts || !facts->location)
            fail("the JPEG has no location");
        plain.localIdentifier = "5D1E7A52-0F1C-4C55-9C0B-7A3F5E2D9A10/L0/001";
        plain.path = path;
        plain.location = facts->location;
        plain.pixelWidth = facts->pixelWidth;
        plain.pixelHeight = facts->pixelHeight;
        exported = plain;
        exported.localIdentifier = "8B2C4E61-3D7A-4F90-B1E2-6C5D4A3B2F18/L0/001";

        container = ModelContainer::open(JudgementSchema::schema(), {folder.filePath("corvellane.store"), false});
        if (!container)
            fail("cannot open the store");
        ModelContext* context = container->mainContext();
        Review::upsert(plain.localIdentifier, context, [](Review& r) { r.setPanel(QString()); });
        Review::upsert(exported.localIdentifier, context, [](Review& r) {
            r.setPanel(R"({"people":["Ann"],"place":["Lyon"],"scenes":["market"],"occasion":[],"words":["FROMAGES"],)"
                       R"("pets":[],"camera":"NIKON Z 6_2","iso":400,"aperture":5.6,"shutter":0.003125,"focal":35})");
        });
        // save() returns an error if there is one, so a true result means failure.
        if (context->save())
            fail("cannot save the store");
    }
};

Fixture* fixture = nullptr;

// Times only the second load of each turn. waitFor returns once the load's task has finished, so
// its last published step is included.
void focus(benchmark::State& state, const Asset& asset, bool expectPlace)
{
    MetadataIndex index;
    ModelContext* context = fixture->container->mainContext();
    for (auto _ : state) {
        // Unfocus first, as moving to another photo would; not timed.
        QCoro::waitFor(index.load(std::nullopt, context));
        const auto start = Clock::now();
        QCoro::waitFor(index.load(asset, context));
        const std::chrono::duration<double> took = Clock::now() - start;
        // With expectPlace true, an empty place gives true != false and fails, while "Lyon" gives
        // false != false and passes. With it false, a place that is present fails.
        if (!index.current() || index.current()->place.isEmpty() != !expectPlace)
            fail("the load did not publish what it should");
        state.SetIterationTime(took.count());
    }
}

void BM_FocusToMetadata_FileAndPlace(benchmark::State& state)
{
    focus(state, fixture->plain, true);
}
BENCHMARK(BM_FocusToMetadata_FileAndPlace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The place expected here is in the stored JSON, whereas the plain asset's has to come from its
// coordinates.
void BM_FocusToMetadata_Exporter(benchmark::State& state)
{
    focus(state, fixture->exported, true);
}
BENCHMARK(BM_FocusToMetadata_Exporter)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ReadFacts(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AssetFacts::read(fixture->plain));
}
BENCHMARK(BM_ReadFacts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlaceLookup(benchmark::State& state)
{
    // Copied out before the loop, so only the lookup is timed; Fixture has already checked that a
    // location exists.
    const GeoLocation at = *fixture->plain.location;
    for (auto _ : state)
        benchmark::DoNotOptimize(AssetFacts::placeName(at));
}
BENCHMARK(BM_PlaceLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    ImagingLibraries::initialize(argv[0]);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Log::setSink(std::make_shared<QuietLog>());
    {
        Fixture made;
        fixture = &made;
        {
            // The worst first focus: right as the first index is made, while the
            // gazetteer is still reading its 24,361 places in the background.
            MetadataIndex index;
            // A process has only one first focus, so this is timed by hand and printed instead of
            // being registered as a repeated benchmark. It has to come before the others, whose
            // loads would no longer be cold.
            const auto start = Clock::now();
            QCoro::waitFor(index.load(made.plain, made.container->mainContext()));
            const std::chrono::duration<double, std::milli> first = Clock::now() - start;
            const auto warmStart = Clock::now();
            Gazetteer::warmUp();
            const std::chrono::duration<double, std::milli> rest = Clock::now() - warmStart;
            std::fprintf(stderr, "MetadataBench: first focus at start %.1f ms (gazetteer ready %.1f ms later)\n",
                         first.count(), rest.count());
        }
        benchmark::RunSpecifiedBenchmarks();
        // Cleared while the Fixture still exists, as it is destroyed at the end of this block.
        fixture = nullptr;
    }
    benchmark::Shutdown();
    // The quiet sink stays in place until the Fixture and its store are gone.
    Log::setSink(nullptr);
    return 0;
}
