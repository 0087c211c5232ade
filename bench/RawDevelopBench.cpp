// Developing a 24-megapixel RAW file with LibRaw on two cores: in full, as the 1:1
// loupe and the original of a RAW-only photo ask for it, and at half size, as a
// screen-sized request gets it when the embedded preview is too small. The DNG is
// written at run time from a real photograph (the tests' DNG writer: a 16-bit RGGB
// sensor image and a small preview).

// The imaging headers come before Qt's: glib uses the word "signals".
#include <vips/vips8>

#include "BenchPhotos.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageDecoder.h"
#include "support/TestPhotos.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

#include <sched.h>
#include <sys/resource.h>

using namespace corvellane;

namespace {

constexpr int cores = 2;
constexpr qint64 pixelLimit = 200'000'000;

// CPU seconds of every thread of the process so far: on a shared machine the wall
// time says as much about the other work as about this.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "RawDevelopBench: %s\n", why);
    std::exit(1);
}

// The DNG, made once per run: the first bench photograph as the scene.
const QString& dng()
{
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty())
        return path;
    path = dir.filePath(QStringLiteral("scene.dng"));
    const QImage scene(bench::photos24mp(1).first());
    if (scene.size() != QSize(6000, 4000))
        fail("the scene photo is not 6000 × 4000");
    test::writeMinimalDng(path, scene, 640, 427, Qt::darkGray);
    return path;
}

// The whole sensor image, 6000 × 4000: checked, so a preview never passes for it.
void BM_RawDevelopFull24MP(benchmark::State& state)
{
    const QString& path = dng();
    for (auto _ : state) {
        const double cpu = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        const ImageDecoder::Result developed
            = ImageDecoder::thumbnail(path, QSize(), ImageContentMode::aspectFit, pixelLimit);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["processCpu_s"] = processCpuSeconds() - cpu;
        if (developed.image.size() != QSize(6000, 4000))
            fail(qPrintable(QStringLiteral("no full development: %1").arg(developed.error)));
    }
}
BENCHMARK(BM_RawDevelopFull24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// A 2560 × 1600 screen's worth: developed at half size (3000 × 2000), then scaled.
void BM_RawDevelopScreen24MP(benchmark::State& state)
{
    const QString& path = dng();
    for (auto _ : state) {
        const double cpu = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        const ImageDecoder::Result developed
            = ImageDecoder::thumbnail(path, QSize(2560, 1600), ImageContentMode::aspectFit, pixelLimit);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["processCpu_s"] = processCpuSeconds() - cpu;
        if (developed.image.size() != QSize(2400, 1600))
            fail(qPrintable(QStringLiteral("no screen-sized development: %1").arg(developed.error)));
    }
}
BENCHMARK(BM_RawDevelopScreen24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    // Two cores for the whole run, LibRaw's threads included.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                CPU_SET(cpu, &two), ++taken;
        sched_setaffinity(0, sizeof two, &two);
    }
    ImagingLibraries::initialize(argv[0]);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    dng();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
