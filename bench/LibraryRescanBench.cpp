// A folder of 100,000 photos the catalogue knows, scanned again after the
// watcher heard many renames (each sidecar write renames a temporary over its
// sidecar), and the program ending while the library is read.

#include "BenchSupport.h"

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/FolderScanner.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvellane;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 100'000;

// One folder of hard links to small JPEGs: the scan stats each file and
// reads none it knows, so links stand in for copies at no disk cost.
QString folder()
{
    static const QString path = bench::linkedPhotoFolder(QStringLiteral("corvellane-bench-rescan100k"), kPhotos);
    return path;
}

// What the catalogue knows of the folder: its first scan, made once.
const std::vector<CatalogRow>& known()
{
    static const std::vector<CatalogRow> rows = [] {
        const auto start = Clock::now();
        std::vector<CatalogRow> scanned = FolderScanner::scan(folder(), {}).rows;
        if (scanned.size() != size_t(kPhotos))
            bench::fail("the first scan found another number of photos");
        std::fprintf(stderr, "LibraryRescanBench: first scan of %d photos: %.1f s\n", kPhotos,
                     bench::secondsSince(start));
        return scanned;
    }();
    return rows;
}

// The rescan of the folder the watcher asks for after `renames` sidecar writes
// in it, nothing else having changed.
void BM_RescanAfterRenames(benchmark::State& state)
{
    const std::vector<CatalogRow>& rows = known();
    FolderScanner::Scope scope{{}, {QString()}, {}};
    for (int i = 0; i < int(state.range(0)); ++i) {
        const QString sidecar = QStringLiteral("p%1.jpg.xmp").arg(i % kPhotos, 6, 10, QLatin1Char('0'));
        scope.moves.push_back({sidecar + QStringLiteral(".AbC123"), sidecar});
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const FolderScanner::Result result = FolderScanner::scan(folder(), rows, {}, scope);
        state.SetIterationTime(bench::secondsSince(start));
        if (result.rows.size() != rows.size() || !result.written.empty())
            state.SkipWithError("the rescan found a change");
    }
    state.counters["photos"] = double(rows.size());
}
BENCHMARK(BM_RescanAfterRenames)
    ->ArgName("renames")
    ->Arg(0)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The program ends a fifth of the way through the first scan of the folder:
// how long the library keeps the ending process waiting.
void BM_EndingDuringFirstScan(benchmark::State& state)
{
    folder();
    Settings settings(QStringLiteral("corvellane-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder())->toJson());
    double read = 0;
    for (auto _ : state) {
        QTemporaryDir data;
        auto service = std::make_unique<FolderPhotoService>(settings, data.filePath(QStringLiteral("photos.catalog")));
        QCoro::Task<SharedAssetList> fetching = service->fetchAllImages();
        if (!bench::waitUntil([&] { return service->loadProgress().value_or(0) >= kPhotos / 5; }, 600'000))
            bench::fail("the first scan did not get under way");
        read = double(service->loadProgress().value_or(0));
        const auto start = Clock::now();
        service.reset();
        state.SetIterationTime(bench::secondsSince(start));
    }
    state.counters["read_when_ended"] = read;
}
BENCHMARK(BM_EndingDuringFirstScan)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    ImagingLibraries::initialize(argv[0]);
    QTemporaryDir config; // the settings this run makes stay out of the user's configuration
    if (!config.isValid())
        bench::fail("no temporary folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    Log::setSink(std::make_shared<bench::QuietLog>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    return 0;
}
