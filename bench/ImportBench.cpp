// The folder import's two heavy passes.
//
// Scan: ImportSession::scan over a folder of 10,000 photo files (JPEGs with EXIF
// capture dates and offsets, RAW+JPEG pairs, 20 subfolders), from the session's
// start to its published list: walk, types, pairing, sizes, dates, order. The
// same folder is read by `exiftool -fast2` in the same run for the same facts.
//
// Scores: photos per second through ImportImages::score (decode at 512 px and
// score) on a pool of two threads, against libvips alone shrinking the same
// files to 512 px on two threads: the most the scoring could reach.

#include <vips/vips8>

#include "import/ImportImages.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "platform/vision/AestheticsScorer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <exiv2/exiv2.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace corvellane;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int fileCount = 10'000;
constexpr int pairCount = 500; // RAW+JPEG pairs among the files

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "ImportBench: %s\n", why);
    std::exit(1);
}

class QuietLog : public LogSink
{
public:
    void write(const LogRecord&) override { }
};

QByteArray templateJpeg(int index)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.jpg"));
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(40 + index * 20, 120, 180));
    if (!image.save(path, "JPEG", 85))
        fail("cannot write a JPEG");
    std::unique_ptr<Exiv2::Image> file(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    file->readMetadata();
    file->exifData()["Exif.Image.Make"] = "Canon";
    file->exifData()["Exif.Image.Model"] = "Canon EOS 5D";
    file->exifData()["Exif.Photo.DateTimeOriginal"]
        = QStringLiteral("2024:05:%1 10:00:00").arg(1 + index, 2, 10, QLatin1Char('0')).toStdString();
    file->exifData()["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
    file->exifData()["Exif.Image.Orientation"] = uint16_t(index % 2 ? 6 : 1);
    file->writeMetadata();
    QFile made(path);
    made.open(QIODevice::ReadOnly);
    return made.readAll();
}

struct ScanFolder
{
    QTemporaryDir root;
    QString folder;

    ScanFolder()
    {
        folder = root.filePath(QStringLiteral("card"));
        const QByteArray templates[] = {templateJpeg(0), templateJpeg(1), templateJpeg(2), templateJpeg(3)};
        int written = 0;
        for (int i = 0; written < fileCount; ++i) {
            const QString sub = QStringLiteral("%1/%2").arg(folder).arg(i % 20, 3, 10, QLatin1Char('0'));
            QDir().mkpath(sub);
            const QByteArray& bytes = templates[i % 4];
            auto write = [&](const QString& name) {
                QFile file(sub + u'/' + name);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                    fail("cannot write the scan folder");
                ++written;
            };
            write(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            if (i < pairCount && written < fileCount)
                write(QStringLiteral("IMG_%1.DNG").arg(i, 5, 10, QLatin1Char('0')));
        }
    }
};

ScanFolder& scanFolder()
{
    static ScanFolder made;
    return made;
}

void BM_Scan10k_ImportSession(benchmark::State& state)
{
    Settings settings(QStringLiteral("bench-import"));
    std::size_t items = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto session = ImportSession::open(scanFolder().folder, settings);
        QCoro::Task<> scanning = session->scan();
        while (session->isScanning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        items = session->items().size();
    }
    state.counters["items"] = double(items);
    state.counters["files"] = double(fileCount);
}
BENCHMARK(BM_Scan10k_ImportSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_Scan10k_ExiftoolFast2(benchmark::State& state)
{
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) {
        state.SkipWithError("exiftool is not installed");
        return;
    }
    qsizetype lines = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        QProcess process;
        process.start(exiftool,
                      {QStringLiteral("-fast2"), QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-T"),
                       QStringLiteral("-FileName"), QStringLiteral("-FileSize#"), QStringLiteral("-ImageWidth"),
                       QStringLiteral("-ImageHeight"), QStringLiteral("-Orientation#"),
                       QStringLiteral("-DateTimeOriginal"), QStringLiteral("-OffsetTimeOriginal"),
                       scanFolder().folder});
        if (!process.waitForFinished(600'000))
            fail("exiftool did not finish");
        const QByteArray out = process.readAllStandardOutput();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        lines = out.count('\n');
    }
    state.counters["files"] = double(lines);
}
BENCHMARK(BM_Scan10k_ExiftoolFast2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The camera JPEGs of mate-backgrounds, each twice.
QStringList photos()
{
    const QDir nature(QStringLiteral("/usr/share/backgrounds/mate/nature"));
    QStringList paths;
    for (const QString& name : nature.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        paths << nature.filePath(name);
    return paths + paths;
}

QThreadPool& twoThreads()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(2);
    return pool;
}

void BM_Score_TwoThreads(benchmark::State& state)
{
    const QStringList paths = photos();
    if (paths.isEmpty()) {
        state.SkipWithError("mate-backgrounds is not installed");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        QtConcurrent::blockingMap(&twoThreads(), paths, [](const QString& path) {
            if (!ImportImages::score(path))
                fail("a photo could not be scored");
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_Score_TwoThreads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_VipsShrinkOnLoad512_TwoThreads(benchmark::State& state)
{
    const QStringList paths = photos();
    if (paths.isEmpty()) {
        state.SkipWithError("mate-backgrounds is not installed");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        QtConcurrent::blockingMap(&twoThreads(), paths, [](const QString& path) {
            vips::VImage thumb = vips::VImage::thumbnail(QFile::encodeName(path).constData(), 512,
                                                         vips::VImage::option()->set("size", VIPS_SIZE_DOWN));
            size_t size = 0;
            g_free(thumb.write_to_memory(&size));
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_VipsShrinkOnLoad512_TwoThreads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The aesthetics pass alone, on one photo already decoded at 512 px.
void BM_AestheticsScoreOnly(benchmark::State& state)
{
    const QStringList paths = photos();
    if (paths.isEmpty()) {
        state.SkipWithError("mate-backgrounds is not installed");
        return;
    }
    const QImage image = ImportImages::make(paths.front(), ImportImages::scoringSide);
    for (auto _ : state)
        benchmark::DoNotOptimize(AestheticsScorer::score(image));
    state.counters["pixels"] = double(image.width()) * image.height();
}
BENCHMARK(BM_AestheticsScoreOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    ImagingLibraries::initialize(argv[0]);
    QCoreApplication app(argc, argv);
    // The import files and the settings go to a home of the run's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Log::setSink(std::make_shared<QuietLog>());
    scanFolder(); // written before any timing; the page cache then holds it for both readers
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
