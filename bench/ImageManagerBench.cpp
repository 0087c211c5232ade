// Thumbnails at the grid's size from 24-megapixel baseline JPEGs: cold through the
// image manager against the vipsthumbnail command on the same files and the same two
// cores, then warm from the disk cache. Also the memory cache's high-water mark while
// scrolling through 100,000 photos' worth of thumbnails.

// The imaging headers come before Qt's: glib uses the word "signals".
#include <vips/vips8>

// Needs the types the header above declares.
#include <vips/vector.h>

#include "BenchPhotos.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/MemoryImageCache.h"
#include "platform/system/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sched.h>

using namespace corvellane;

namespace {

constexpr int photoCount = 20;
constexpr int gridSide = 300;
constexpr int cores = 2;

std::map<std::string, std::vector<double>>& figures()
{
    static std::map<std::string, std::vector<double>> all;
    return all;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "ImageManagerBench: %s\n", why);
    std::exit(1);
}

QStringList photos()
{
    return bench::photos24mp(photoCount);
}

Asset assetFor(const QString& path)
{
    const QFileInfo info(path);
    Asset asset;
    asset.localIdentifier = info.fileName() + QStringLiteral("/L0/001");
    asset.path = path;
    asset.fileSize = info.size();
    asset.modified = info.lastModified().toMSecsSinceEpoch() / 1000.0;
    asset.pixelWidth = 6000;
    asset.pixelHeight = 4000;
    return asset;
}

// Requests every photo at once, as a grid coming into view does; seconds until the last final delivery.
double thumbnailAll(ImageManager& manager, const QStringList& paths)
{
    int done = 0;
    // Blocks in the event loop between deliveries: a polling loop would take a core from the decoders.
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths)
        manager.requestImage(assetFor(path), QSize(gridSide, gridSide), ImageContentMode::aspectFill,
                             ImageRequestOptions{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false},
                             [&done, &loop, &paths](const QImage& image, bool degraded) {
                                 if (image.isNull())
                                     fail("a thumbnail failed");
                                 done += degraded ? 0 : 1;
                                 if (done == paths.size())
                                     loop.quit();
                             });
    if (done < paths.size())
        loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

ImageManager::Configuration configuration(const QString& directory)
{
    ImageManager::Configuration config;
    config.thumbnailDirectory = directory;
    config.threads = cores;
    return config;
}

double coldImageManager(const QStringList& paths)
{
    QTemporaryDir cache;
    ImageManager manager(configuration(cache.filePath(QStringLiteral("thumbnails"))));
    return thumbnailAll(manager, paths);
}

// The same files through the vipsthumbnail command, two processes side by side, output
// of the same size as the manager's (450 × 300 fills the 300 × 300 square).
double coldVipsthumbnail(const QStringList& paths)
{
    QTemporaryDir out;
    QProcess xargs;
    xargs.setProgram(QStringLiteral("xargs"));
    xargs.setArguments({QStringLiteral("-0"), QStringLiteral("-P%1").arg(cores),
                        QStringLiteral("-n%1").arg(photoCount / cores), QStringLiteral("vipsthumbnail"),
                        QStringLiteral("-s"), QStringLiteral("%1x%2").arg(gridSide * 3 / 2).arg(gridSide),
                        QStringLiteral("-o"), out.path() + QStringLiteral("/%s.jpg")});
    QElapsedTimer timer;
    timer.start();
    xargs.start();
    xargs.write(paths.join(QChar(0)).toUtf8());
    xargs.closeWriteChannel();
    if (!xargs.waitForFinished(600000) || xargs.exitCode() != 0)
        fail("vipsthumbnail failed");
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (QDir(out.path()).entryList(QDir::Files).size() != paths.size())
        fail("vipsthumbnail made too few thumbnails");
    return seconds;
}

// Both sides in every repetition, in turn and in alternating order, so a change in the
// machine's load between them weighs on both alike; the time is the manager's.
void BM_ColdThumbnails(benchmark::State& state)
{
    const QStringList paths = photos();
    static int round = 0;
    for (auto _ : state) {
        double ours = 0, theirs = 0;
        if (round++ % 2) {
            theirs = coldVipsthumbnail(paths);
            ours = coldImageManager(paths);
        } else {
            ours = coldImageManager(paths);
            theirs = coldVipsthumbnail(paths);
        }
        state.SetIterationTime(ours);
        figures()["cold, image manager (thumbnails/s)"].push_back(paths.size() / ours);
        figures()["cold, vipsthumbnail (thumbnails/s)"].push_back(paths.size() / theirs);
        figures()["cold, image manager / vipsthumbnail"].push_back(theirs / ours);
    }
    state.counters["thumbnails_per_s"] = benchmark::Counter(double(paths.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdThumbnails)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(8)
    ->ReportAggregatesOnly(true);

// A second visit after a restart: a new manager (empty memory) over the same disk cache,
// one photo at a time so each figure is the wait for one tile.
void BM_WarmThumbnail_DiskCache(benchmark::State& state)
{
    const QStringList paths = photos();
    QTemporaryDir cache;
    const QString directory = cache.filePath(QStringLiteral("thumbnails"));
    {
        ImageManager first(configuration(directory));
        thumbnailAll(first, paths);
    }
    for (auto _ : state) {
        ImageManager manager(configuration(directory));
        std::vector<double> each;
        for (const QString& path : paths)
            each.push_back(thumbnailAll(manager, {path}) * 1000);
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            for (double ms : each)
                std::fprintf(stderr, "%.2f ", ms);
        state.SetIterationTime(median(each) / 1000);
        figures()["warm, disk cache, ms per thumbnail (median)"].push_back(median(each));
        figures()["warm, disk cache, ms per thumbnail (worst)"].push_back(*std::max_element(each.begin(), each.end()));
    }
}
BENCHMARK(BM_WarmThumbnail_DiskCache)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The part of a warm hit that reads the cache file: stat, key, read and decode, without the thread hops.
void BM_WarmThumbnail_CacheFileOnly(benchmark::State& state)
{
    const QStringList paths = photos();
    QTemporaryDir cache;
    const QString directory = cache.filePath(QStringLiteral("thumbnails"));
    {
        ImageManager first(configuration(directory));
        thumbnailAll(first, paths);
    }
    const ThumbnailCache disk(directory);
    int next = 0;
    for (auto _ : state) {
        const auto identity = ThumbnailCache::identify(paths[next++ % paths.size()]);
        const QImage image
            = disk.load(ThumbnailCache::keyFor(*identity, QSize(gridSide, gridSide), ImageContentMode::aspectFill));
        if (image.isNull())
            fail("no cached thumbnail");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_WarmThumbnail_CacheFileOnly)->Unit(benchmark::kMicrosecond);

// Scrolling through 100,000 photos: one grid thumbnail (450 × 300, RGB) each, into the default bound.
void BM_MemoryCacheScroll100k(benchmark::State& state)
{
    const QImage tile(450, 300, QImage::Format_RGB888);
    for (auto _ : state) {
        MemoryImageCache cache(ImageManager::Configuration{}.memoryBytes);
        qint64 highest = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 100'000; ++i) {
            cache.insert(QStringLiteral("photo%1").arg(i), QStringLiteral("file%1").arg(i), tile);
            highest = std::max(highest, cache.bytes());
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        figures()["memory cache high-water mark (MiB)"].push_back(highest / 1048576.0);
        figures()["memory cache bound (MiB)"].push_back(cache.byteLimit() / 1048576.0);
    }
}
BENCHMARK(BM_MemoryCacheScroll100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

void printSummary()
{
    const auto& all = figures();
    std::printf("\nSummary (medians of the repetitions), on %d cores\n", cores);
    for (const auto& [name, values] : all)
        std::printf("  %-46s %9.2f   (%zu runs)\n", name.c_str(), median(values), values.size());
    if (const auto ratio = all.find("cold, image manager / vipsthumbnail"); ratio != all.end()) {
        const auto [low, high] = std::minmax_element(ratio->second.begin(), ratio->second.end());
        std::printf("  throughput ratio per repetition: %.2f to %.2f\n", *low, *high);
    }
}

class QuietLog : public LogSink
{
public:
    void write(const LogRecord& record) override
    {
        if (record.level >= LogLevel::Error)
            std::fprintf(stderr, "[%s] %s\n", qPrintable(record.category), qPrintable(record.message));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Two cores for everything this run starts, the vipsthumbnail processes included.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (!qEnvironmentVariableIsSet("BENCH_ALL_CORES") && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                CPU_SET(cpu, &two), ++taken;
        sched_setaffinity(0, sizeof two, &two);
    }
    ImagingLibraries::initialize(argv[0]);
    // The program runs without libvips's SIMD path; this puts it back to compare.
    if (qEnvironmentVariableIsSet("BENCH_VIPS_VECTOR"))
        vips_vector_set_enabled(TRUE);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Log::setSink(std::make_shared<QuietLog>());
    // Made and read once before any timing, so both sides find the files in the page cache.
    for (const QString& path : photos()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail("a photo cannot be read");
        while (!file.read(1 << 20).isEmpty()) { }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    Log::setSink(nullptr);
    return 0;
}
