// The 1:1 loupe on huge PNGs: the peak resident set (VmHWM) and the time until the
// loupe has settled, each case in a fresh process of this program so no peak carries over.
// Cases: the loupe of a 196-megapixel PNG, which it declines to decode; the same
// file through the original request the loupe used to make; the loupe of a
// 100-megapixel PNG, under its limit; and a 24-megapixel JPEG, a camera's
// photo, through the loupe (its first sharp region) and through the original
// request (the full decode the loupe made before it decoded regions).

// The imaging headers come before Qt's: glib uses the word "signals".
#include <vips/vips8>

#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Log.h"
#include "ui/cull/Loupe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace corvellane;

namespace {

const char* programPath = nullptr;

class QuietLog : public LogSink
{
public:
    void write(const LogRecord&) override { }
};

// A PNG (or JPEG) of `width` × `height` RGB with a gradient, made once and kept.
QString hugePng(int width, int height, const char* suffix = "png")
{
    const QString folder = QDir::tempPath() + QStringLiteral("/corvellane-bench-loupe");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/%1x%2.%3").arg(width).arg(height).arg(QLatin1String(suffix));
    if (QFileInfo::exists(path))
        return path;
    vips::VImage xyz = vips::VImage::xyz(width, height);
    vips::VImage channel = (xyz[0] + xyz[1]).cast(VIPS_FORMAT_UCHAR);
    vips::VImage rgb = channel.bandjoin(xyz[1].cast(VIPS_FORMAT_UCHAR)).bandjoin(xyz[0].cast(VIPS_FORMAT_UCHAR));
    const QString partial = path + QStringLiteral(".part");
    if (QLatin1String(suffix) == QLatin1String("png"))
        rgb.pngsave(partial.toUtf8().constData(), vips::VImage::option()->set("compression", 1));
    else
        rgb.jpegsave(partial.toUtf8().constData(), vips::VImage::option()->set("Q", 90));
    QFile::rename(partial, path);
    return path;
}

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Outcome
{
    qint64 peakKiB = -1;
    double seconds = 0;
    bool decoded = false;
};

enum class Way { loupe, originalRequest };

// Runs in the child: the loupe (or the bare request) until it has an answer.
Outcome measure(const QString& path, int width, int height, Way way)
{
    int argc = 1;
    char name[] = "LoupeBench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Log::setSink(std::make_shared<QuietLog>());
    MemoryPhotoService service;
    PhotoLibrary library(&service);
    Asset asset;
    asset.localIdentifier = QStringLiteral("huge/L0/001");
    asset.path = path;
    asset.fileSize = QFileInfo(path).size();
    asset.pixelWidth = width;
    asset.pixelHeight = height;
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    if (way == Way::loupe) {
        Loupe loupe(asset, &library, QPointF(0.5, 0.5));
        loupe.resize(1100, 760);
        loupe.show();
        while (!loupe.isFinished())
            QTest::qWait(5);
        outcome.decoded = !loupe.image().isNull();
    } else {
        bool done = false;
        library.original(asset, false, [&](const QImage& image) {
            outcome.decoded = !image.isNull();
            done = true;
        });
        while (!done)
            QTest::qWait(5);
    }
    outcome.seconds = timer.nsecsElapsed() / 1e9;
    outcome.peakKiB = peakResidentKiB();
    return outcome;
}

// A fresh process of this program, so its peak is the case's alone.
Outcome inChild(const QString& path, int width, int height, Way way)
{
    const QByteArray command = QStringLiteral("'%1' --measure '%2' %3 %4 %5")
                                   .arg(QString::fromLocal8Bit(programPath), path)
                                   .arg(width)
                                   .arg(height)
                                   .arg(way == Way::loupe ? 0 : 1)
                                   .toLocal8Bit();
    Outcome outcome;
    FILE* child = popen(command.constData(), "r");
    if (!child)
        return outcome;
    long long peak = -1;
    int decoded = 0;
    if (std::fscanf(child, "%lld %lf %d", &peak, &outcome.seconds, &decoded) == 3) {
        outcome.peakKiB = peak;
        outcome.decoded = decoded != 0;
    }
    pclose(child);
    return outcome;
}

void run(benchmark::State& state, int width, int height, Way way, const char* suffix = "png")
{
    const QString path = hugePng(width, height, suffix);
    Outcome outcome;
    for (auto _ : state) {
        outcome = inChild(path, width, height, way);
        state.SetIterationTime(outcome.seconds);
    }
    if (outcome.peakKiB < 0)
        state.SkipWithError("the measuring process failed");
    state.counters["peak_MiB"] = double(outcome.peakKiB) / 1024.0;
    state.counters["decoded"] = outcome.decoded ? 1 : 0;
}

void BM_Loupe196MP(benchmark::State& state)
{
    run(state, 14000, 14000, Way::loupe);
}
void BM_OriginalRequest196MP(benchmark::State& state)
{
    run(state, 14000, 14000, Way::originalRequest);
}
void BM_Loupe100MP(benchmark::State& state)
{
    run(state, 10000, 10000, Way::loupe);
}

// A 6000 × 4000 camera photo: the loupe's first sharp region against the full decode.
void BM_Loupe24MPJpeg(benchmark::State& state)
{
    run(state, 6000, 4000, Way::loupe, "jpg");
}
void BM_OriginalRequest24MPJpeg(benchmark::State& state)
{
    run(state, 6000, 4000, Way::originalRequest, "jpg");
}

BENCHMARK(BM_Loupe24MPJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_OriginalRequest24MPJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Loupe196MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_OriginalRequest196MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Loupe100MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    programPath = argv[0];
    ImagingLibraries::initialize(argv[0]);
    if (argc == 6 && std::string(argv[1]) == "--measure") {
        const Outcome outcome = measure(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                        std::atoi(argv[5]) == 0 ? Way::loupe : Way::originalRequest);
        std::printf("%lld %f %d\n", static_cast<long long>(outcome.peakKiB), outcome.seconds, outcome.decoded ? 1 : 0);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
