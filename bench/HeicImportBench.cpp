// The folder import's copy into the library.
//
// HEIC conversion: seconds per photo for a 24 MP JPEG re-encoded and a 24 MP DNG
// developed to Display P3, each written as HEIC (quality 80). Real picture content
// (a sample photograph scaled to 6000 × 4000, with a little grain), since x265's
// time depends on it.
//
// Copy: 1,000 JPEGs of about 400 KB imported without conversion through
// PhotosImport into a folder library (catalogue rows, facts, names that never
// replace, each copy flushed to the disk and named only once its batch is
// committed), against `cp -r`, `rsync -a --fsync` and `cp -r` followed by `sync`
// of the same files in the same run.
//
// Run it pinned to two cores to match the CI machine: taskset -c 0,1 HeicImportBench

#include <vips/vips8>

#include "support/TestPhotos.h"

#include "import/HEICConversion.h"
#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace corvellane;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "HeicImportBench: %s\n", why);
    std::exit(1);
}

class QuietLog : public LogSink
{
public:
    void write(const LogRecord&) override { }
};

// A photograph at 6000 × 4000 with grain; a plain gradient stands in where no sample is installed.
QImage picture24MP()
{
    QImage source(QStringLiteral("/usr/share/backgrounds/mate/nature/Storm.jpg"));
    if (source.isNull()) {
        source = QImage(600, 400, QImage::Format_RGB32);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x)
                source.setPixel(x, y, qRgb(x * 255 / 600, y * 255 / 400, (x + y) % 256));
    }
    QImage image = source.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(9)) - 4;
            line[x] = qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                           std::clamp(qBlue(line[x]) + n, 0, 255));
        }
    }
    return image;
}

struct Sources
{
    QTemporaryDir dir;
    QString jpeg;
    QString dng;

    Sources()
    {
        const QImage image = picture24MP();
        jpeg = dir.filePath(QStringLiteral("IMG_24MP.jpg"));
        if (!image.save(jpeg, "JPEG", 92))
            fail("cannot write the JPEG");
        dng = dir.filePath(QStringLiteral("IMG_24MP.dng"));
        test::writeMinimalDng(dng, image, 320, 240, Qt::gray);
    }
};

Sources& sources()
{
    static Sources made;
    return made;
}

void convert(benchmark::State& state, bool raw)
{
    QTemporaryDir out;
    const QString source = raw ? sources().dng : sources().jpeg;
    qint64 bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::optional<QString> heic
            = raw ? HEICConversion::develop(source, out.path()) : HEICConversion::recompress(source, out.path());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!heic)
            fail("the conversion failed");
        bytes = HEICConversion::size(*heic);
        QFile::remove(*heic);
    }
    state.counters["sourceMB"] = double(HEICConversion::size(source)) / 1e6;
    state.counters["heicMB"] = double(bytes) / 1e6;
}

void BM_Heic24MP_Jpeg(benchmark::State& state)
{
    convert(state, false);
}
void BM_Heic24MP_Dng(benchmark::State& state)
{
    convert(state, true);
}
BENCHMARK(BM_Heic24MP_Jpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Heic24MP_Dng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

constexpr int copyCount = 1000;

struct CopyFolder
{
    QTemporaryDir root;
    QString folder;
    qint64 bytes = 0;

    CopyFolder()
    {
        folder = root.filePath(QStringLiteral("card"));
        QDir().mkpath(folder);
        const QImage image = picture24MP().scaled(1200, 800);
        for (int i = 0; i < copyCount; ++i) {
            const QString path = QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
            // A different corner each time, so every file differs.
            QImage variant = image;
            variant.setPixel(i % 1200, i / 1200, qRgb(i % 256, 0, 0));
            if (!variant.save(path, "JPEG", 97))
                fail("cannot write the copy folder");
            bytes += QFileInfo(path).size();
        }
    }
};

CopyFolder& copyFolder()
{
    static CopyFolder made;
    return made;
}

void BM_Import1000_PhotosImport(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        Settings settings(QStringLiteral("bench-heic-import"));
        const QString library = home.filePath(QStringLiteral("Pictures"));
        QDir().mkpath(library);
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(library)->toJson());
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        FolderPhotoService service(settings, home.filePath(QStringLiteral("data/photos.catalog")));
        QCoro::waitFor(service.fetchAllImages());
        auto session = ImportSession::open(copyFolder().folder, settings);
        QCoro::Task<> scanning = session->scan();
        while (session->isScanning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        PhotosImport importer(service);
        const auto start = Clock::now();
        QCoro::waitFor(importer.run(session.get(), QString(), std::nullopt));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (importer.phase().imported != copyCount)
            fail("not every photo was imported");
        session.reset();
        QDir(ImportFiles::directory()).removeRecursively();
    }
    state.counters["files"] = copyCount;
    state.counters["MB"] = double(copyFolder().bytes) / 1e6;
}
BENCHMARK(BM_Import1000_PhotosImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_Import1000_Cp(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir target;
        const auto start = Clock::now();
        if (QProcess::execute(QStringLiteral("cp"),
                              {QStringLiteral("-r"), copyFolder().folder, target.filePath(QStringLiteral("copy"))})
            != 0)
            fail("cp failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["files"] = copyCount;
}
BENCHMARK(BM_Import1000_Cp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The two peers whose durability the import's matches: rsync flushing every
// file it writes, and cp followed by a sync of the whole file system.
void BM_Import1000_RsyncFsync(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) {
        state.SkipWithError("rsync is not installed");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir target;
        const auto start = Clock::now();
        if (QProcess::execute(QStringLiteral("rsync"),
                              {QStringLiteral("-a"), QStringLiteral("--fsync"), copyFolder().folder + u'/',
                               target.filePath(QStringLiteral("copy"))})
            != 0)
            fail("rsync failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["files"] = copyCount;
}
BENCHMARK(BM_Import1000_RsyncFsync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_Import1000_CpThenSync(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir target;
        const auto start = Clock::now();
        if (QProcess::execute(QStringLiteral("cp"),
                              {QStringLiteral("-r"), copyFolder().folder, target.filePath(QStringLiteral("copy"))})
                != 0
            || QProcess::execute(QStringLiteral("sync"), {}) != 0)
            fail("cp or sync failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["files"] = copyCount;
}
BENCHMARK(BM_Import1000_CpThenSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Log::setSink(std::make_shared<QuietLog>());
    ImagingLibraries::initialize(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
