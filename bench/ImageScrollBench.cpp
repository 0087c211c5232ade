// The image manager fed the requests the library grid makes, over real photo files
// that no cache has seen: the peak resident memory of the process while it scrolls
// through 100,000 photos, and the time until the first screen of a 10,000-photo
// library has its images, with and without the thumbnails a file manager left in
// the shared freedesktop cache.

#include "BenchPhotos.h"
#include "BenchSupport.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FreedesktopThumbnails.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/Log.h"
#include "platform/system/MemoryLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

constexpr int distinctPhotos = 20;
// The grid in a 1280 × 820 window with 140-point tiles: 56 tiles in view, 8 columns,
// each tile asking for a 224-pixel square (140 × 1.6) filled.
constexpr int columns = 8;
constexpr int rowsShown = 7;
constexpr int tileSide = 224;
constexpr int drawnSide = 140;
// The grid keeps this many tiles off screen, each with its image and the copy scaled
// for drawing; it lets go of the oldest when it holds half as many again.
constexpr int keptOffScreen = 600;

// `count` photos, each a link of its own to one of the real 24-megapixel photos:
// every photo has its own path, so its own cache keys, and nothing is known of it.
struct Library
{
    QTemporaryDir folder;
    std::vector<Asset> assets;

    explicit Library(int count)
    {
        const QStringList photos = bench::photos24mp(distinctPhotos);
        std::vector<QFileInfo> originals(photos.begin(), photos.end());
        const QStringList links = bench::linkPhotos(folder.path(), count, photos);
        assets.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const QFileInfo& original = originals[size_t(i % distinctPhotos)];
            Asset asset;
            asset.localIdentifier
                = QStringLiteral("%1-0000-4000-8000-000000000000/L0/001").arg(i, 8, 16, QLatin1Char('0')).toUpper();
            asset.path = links[i];
            asset.pixelWidth = 6000;
            asset.pixelHeight = 4000;
            asset.fileSize = original.size();
            asset.modified = original.lastModified().toMSecsSinceEpoch() / 1000.0;
            assets.push_back(std::move(asset));
        }
    }
};

// A tile of the grid: its request while it waits, then its image and the copy drawn.
struct Tile
{
    int index = 0;
    std::optional<int> request;
    QImage image;
    QImage drawn;
    bool settled = false;
};

class Grid
{
public:
    Grid(ImageManager& manager, const Library& library)
        : manager(manager)
        , library(library)
    {
    }
    ~Grid()
    {
        for (const auto& tile : tiles)
            if (tile->request)
                manager.cancelImageRequest(*tile->request);
    }

    // Shows rows from `row` on: new tiles ask for their images, tiles scrolled past
    // give up what they still wait for and are kept, the oldest let go.
    void show(int row)
    {
        const int first = row * columns;
        const int end = std::min(first + rowsShown * columns, int(library.assets.size()));
        for (const auto& tile : tiles)
            if ((tile->index < first || tile->index >= end) && tile->request) {
                manager.cancelImageRequest(*tile->request);
                tile->request.reset();
            }
        shown.clear();
        for (int i = first; i < end; ++i) {
            auto found = std::find_if(tiles.begin(), tiles.end(), [i](const auto& tile) { return tile->index == i; });
            if (found == tiles.end()) {
                tiles.push_back(std::make_shared<Tile>());
                tiles.back()->index = i;
                found = std::prev(tiles.end());
            }
            const std::shared_ptr<Tile> tile = *found;
            shown.push_back(tile);
            if (tile->settled || tile->request)
                continue;
            tile->request = manager.requestImage(
                library.assets[size_t(i)], QSize(tileSide, tileSide), ImageContentMode::aspectFill,
                ImageRequestOptions{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false},
                [tile](const QImage& image, bool degraded) {
                    if (!image.isNull()) {
                        tile->image = image;
                        tile->drawn = image.scaled(drawnSide, drawnSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    }
                    if (!degraded) {
                        tile->request.reset();
                        tile->settled = true;
                    }
                });
        }
        if (tiles.size() > shown.size() + keptOffScreen * 3 / 2)
            while (tiles.size() > shown.size() + keptOffScreen) {
                if (tiles.front()->request)
                    manager.cancelImageRequest(*tiles.front()->request);
                tiles.pop_front();
            }
    }

    bool allSettled() const
    {
        return std::all_of(shown.begin(), shown.end(), [](const auto& tile) { return tile->settled; });
    }
    bool allWithImage() const
    {
        return std::all_of(shown.begin(), shown.end(), [](const auto& tile) { return !tile->image.isNull(); });
    }
    int rows() const { return (int(library.assets.size()) + columns - 1) / columns; }

private:
    ImageManager& manager;
    const Library& library;
    std::deque<std::shared_ptr<Tile>> tiles; // oldest first
    std::vector<std::shared_ptr<Tile>> shown;
};

ImageManager::Configuration configuration(const QString& cache)
{
    ImageManager::Configuration config;
    config.thumbnailDirectory = cache;
    return config; // the program's thread count and memory bound
}

// Page by page through 100,000 photos, as a steady scroll would: each page rests until
// its tiles have their final images or `pace` ms have passed, whichever comes first.
void BM_ScrollResidentMemory100k(benchmark::State& state)
{
    const int pace = int(state.range(0));
    for (auto _ : state) {
        resetPeak();
        const double before = statusMiB("VmRSS");
        Library library(100'000);
        QTemporaryDir cache;
        ImageManager manager(configuration(cache.filePath(QStringLiteral("thumbnails"))));
        int pages = 0, complete = 0;
        QElapsedTimer timer;
        timer.start();
        {
            Grid grid(manager, library);
            for (int row = 0; row < grid.rows(); row += rowsShown) {
                grid.show(row);
                complete += waitUntil([&] { return grid.allSettled(); }, pace) ? 1 : 0;
                ++pages;
            }
            waitUntil([&] { return grid.allSettled(); }, 60'000);
            state.counters["endMiB"] = statusMiB("VmRSS");
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["startMiB"] = before;
        state.counters["peakMiB"] = statusMiB("VmHWM");
        state.counters["pages"] = pages;
        state.counters["pagesComplete"] = complete;
        state.counters["decodes"] = manager.decodeCount();
        state.counters["threads"] = std::max(2, QThread::idealThreadCount() - 1);
        state.counters["cacheMiB"] = manager.memoryCache().bytes() / 1048576.0;
    }
}
BENCHMARK(BM_ScrollResidentMemory100k)->Arg(100)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Shared thumbnails (256 pixels, as the "large" folder holds them) of the first photos,
// written as a file manager writes them.
void fillSharedThumbnails(const Library& library, int count)
{
    static std::vector<QImage> small;
    if (small.empty())
        for (const QString& photo : bench::photos24mp(distinctPhotos))
            small.push_back(QImage(photo).scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const FreedesktopThumbnails shared(FreedesktopThumbnails::defaultDirectory());
    QDir().mkpath(shared.directory() + QStringLiteral("/large"));
    for (int i = 0; i < count && i < int(library.assets.size()); ++i) {
        const Asset& asset = library.assets[size_t(i)];
        QImage thumbnail = small[size_t(i % distinctPhotos)];
        const QString uri = FreedesktopThumbnails::uriOf(asset.path);
        thumbnail.setText(QStringLiteral("Thumb::URI"), uri);
        thumbnail.setText(QStringLiteral("Thumb::MTime"), QString::number(qint64(asset.modified)));
        if (!thumbnail.save(shared.pathFor(uri, QStringLiteral("large")), "PNG"))
            std::abort();
    }
}

// The first screen of a library of 10,000 photos never seen: from the first request
// until every tile on screen has an image, and until every one has its final image.
// `shared:1` with the freedesktop cache filled for the first 500 photos.
void BM_FirstGrid10k(benchmark::State& state)
{
    const bool shared = state.range(0) == 1;
    double anyImage = 0;
    for (auto _ : state) {
        Library library(10'000);
        if (shared)
            fillSharedThumbnails(library, 500);
        QTemporaryDir cache;
        ImageManager manager(configuration(cache.filePath(QStringLiteral("thumbnails"))));
        Grid grid(manager, library);
        QElapsedTimer timer;
        timer.start();
        grid.show(0);
        double any = -1;
        waitUntil(
            [&] {
                if (any < 0 && grid.allWithImage())
                    any = timer.nsecsElapsed() / 1e9;
                return grid.allSettled();
            },
            300'000);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        anyImage += any;
    }
    state.counters["everyTileAnImage_ms"] = anyImage * 1000 / double(state.iterations());
}
BENCHMARK(BM_FirstGrid10k)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    // As the program does first thing; BENCH_MALLOC_DEFAULTS=1 leaves glibc as it comes.
    if (!qEnvironmentVariableIsSet("BENCH_MALLOC_DEFAULTS"))
        MemoryLimits::apply();
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication app(argc, argv);
    ImagingLibraries::initialize(argv[0]);
    Log::setSink(std::make_shared<QuietLog>());
    warmPhotos24mp(distinctPhotos);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    return 0;
}
