// The folder photo library at the sizes users have: the first scan of 10,000
// generated photos (against exiftool reading the same folder), the rescan of
// 100,000 catalogued files, cloud identifiers, and PhotoLibrary::start() with
// the longest stall it causes on the GUI thread.

#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace corvellane;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGenerated = 10'000;
constexpr int kCopies = 10; // of the generated library, for 100,000 files
constexpr const char* kLinksMarker = ".corvellane-bench-links";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "PhotoLibraryBench: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

void note(const QString& line)
{
    std::fprintf(stderr, "PhotoLibraryBench: %s\n", qPrintable(line));
}

// The 1-minute load average: the machine is shared, so each figure carries it.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

// The generated library has a few broken files on purpose; the scanner logs a
// line for each of them on every first scan. Count those, show only errors,
// and keep the library's own phase timings ("photos.fetch 812 ms main=true").
class QuietLog : public LogSink
{
public:
    void write(const LogRecord& record) override
    {
        if (record.category == QLatin1String("timing")) {
            const QStringList words = record.message.split(QLatin1Char(' '));
            if (words.size() >= 3 && words[2] == QLatin1String("ms")) {
                const QMutexLocker lock(&m_mutex);
                m_timings.insert(words[0], words[1].toDouble());
            }
            return;
        }
        if (record.level < LogLevel::Error) {
            ++infos;
            return;
        }
        if (errors++ < 20)
            std::fprintf(stderr, "[%s] %s\n", qPrintable(record.category), qPrintable(record.message));
    }
    // The last time reported under `label`, in ms, and forgets it; -1 when none came.
    double takeTiming(const QString& label)
    {
        const QMutexLocker lock(&m_mutex);
        return m_timings.take(label).value_or(-1);
    }
    std::atomic<int> infos{0};
    std::atomic<int> errors{0};

private:
    QMutex m_mutex;
    QHash<QString, std::optional<double>> m_timings;
};

std::shared_ptr<QuietLog> quietLog = std::make_shared<QuietLog>();

// Figures of every repetition, for the summary after the run.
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

void removeCatalogue(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void copyCatalogue(const QString& from, const QString& to)
{
    removeCatalogue(to);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFile::exists(from + QLatin1String(suffix))
            && !QFile::copy(from + QLatin1String(suffix), to + QLatin1String(suffix)))
            fail("cannot copy the catalogue to", to);
}

// Photo files behind a fetch: each asset, plus the RAW alternate of a pair.
int fileCount(const AssetList& assets)
{
    return int(assets.size() + size_t(std::count_if(assets.begin(), assets.end(), [](const Asset& a) {
                   return !a.rawPath.isEmpty();
               })));
}

// Mirrors the visible tree `from` into `to` with hard links: the scanner only
// stats files it has catalogued, so links stand in for copies at no disk cost.
void linkTree(const QByteArray& from, const QByteArray& to)
{
    if (::mkdir(to.constData(), 0755) != 0 && errno != EEXIST)
        fail("cannot create", QFile::decodeName(to));
    DIR* directory = ::opendir(from.constData());
    if (!directory)
        fail("cannot read", QFile::decodeName(from));
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray source = from + '/' + entry->d_name;
        const QByteArray target = to + '/' + entry->d_name;
        struct stat info
        {
        };
        if (::lstat(source.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            linkTree(source, target);
        else if (S_ISREG(info.st_mode) && ::link(source.constData(), target.constData()) != 0 && errno != EEXIST)
            fail("cannot link", QFile::decodeName(target));
    }
    ::closedir(directory);
}

std::unique_ptr<FolderPhotoService> makeService(Settings& settings, const QString& catalogue)
{
    return std::make_unique<FolderPhotoService>(settings, catalogue);
}

SharedAssetList fetch(FolderPhotoService& service)
{
    SharedAssetList assets = QCoro::waitFor(service.fetchAllImages());
    if (!assets || assets->empty())
        fail("the fetch found no photos");
    return assets;
}

// Limits the global pool, which reads the photo files, for one benchmark.
class PoolLimit
{
public:
    explicit PoolLimit(int threads)
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
    }
    ~PoolLimit() { QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount()); }
    PoolLimit(const PoolLimit&) = delete;
    PoolLimit& operator=(const PoolLimit&) = delete;
};

// The generated library of 10,000 files, its 100,000-file mirror and their
// catalogues. Each piece is made on first use, so a filtered run pays only
// for what it needs.
class Libraries
{
public:
    // Made in main, so the services close before the application object goes.
    static Libraries& instance() { return *s_instance; }
    static inline Libraries* s_instance = nullptr;

    Libraries()
    {
        if (!m_work.isValid())
            fail("no temporary folder");
        ensureSmall();
        m_smallSettings = makeSettings(small);
    }
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;

    const QString small = QDir::tempPath() + QStringLiteral("/corvellane-bench-lib10k");
    const QString large = QDir::tempPath() + QStringLiteral("/corvellane-bench-lib100k");

    QString workPath(const QString& name) const { return m_work.filePath(name); }
    Settings& smallSettings() { return *m_smallSettings; }
    Settings& largeSettings()
    {
        largeCatalogue();
        return *m_largeSettings;
    }

    // The photo files of the generated library, as the first scan counts them.
    int smallFiles()
    {
        smallCatalogue();
        return m_smallFiles;
    }

    // A catalogue of the 10,000-file library after one first scan: no cloud identifiers yet.
    QString smallCatalogue()
    {
        if (m_smallCatalogue.isEmpty()) {
            const QString path = workPath(QStringLiteral("small-pristine.catalog"));
            const auto start = Clock::now();
            auto service = makeService(smallSettings(), path);
            SharedAssetList assets = fetch(*service);
            m_smallFiles = fileCount(*assets);
            note(QStringLiteral("first scan of %1 files (%2 assets) for the catalogue: %3 s")
                     .arg(m_smallFiles)
                     .arg(assets->size())
                     .arg(secondsSince(start), 0, 'f', 1));
            service.reset();
            m_smallCatalogue = path;
        }
        return m_smallCatalogue;
    }

    // The 100,000-file library and its catalogue path, after one untimed first scan.
    QString largeCatalogue()
    {
        if (m_largeCatalogue.isEmpty()) {
            ensureLarge();
            const QString path = workPath(QStringLiteral("large.catalog"));
            const auto start = Clock::now();
            m_largeService = makeService(*m_largeSettings, path);
            SharedAssetList assets = fetch(*m_largeService);
            m_largeAssets = int(assets->size());
            note(QStringLiteral("first scan of %1 assets (100,000-file library): %2 s")
                     .arg(m_largeAssets)
                     .arg(secondsSince(start), 0, 'f', 1));
            m_largeCatalogue = path;
        }
        return m_largeCatalogue;
    }
    // The service that made the large catalogue, with the catalogue loaded.
    FolderPhotoService& largeService()
    {
        largeCatalogue();
        return *m_largeService;
    }
    int largeAssets()
    {
        largeCatalogue();
        return m_largeAssets;
    }

private:
    static std::unique_ptr<Settings> makeSettings(const QString& folder)
    {
        auto settings = std::make_unique<Settings>(QStringLiteral("corvellane-bench-")
                                                   + QUuid::createUuid().toString(QUuid::Id128));
        const auto bookmark = Bookmark::make(folder);
        if (!bookmark)
            fail("no bookmark for", folder);
        settings->setString(FolderPhotoService::folderKey, bookmark->toJson());
        return settings;
    }

    // The script leaves its marker only once the library is complete.
    void ensureSmall()
    {
        QFile marker(small + QStringLiteral("/.sample-library"));
        if (marker.open(QIODevice::ReadOnly) && marker.readAll().contains("count=" + QByteArray::number(kGenerated)))
            return;
        const QString script = QFileInfo(QStringLiteral(__FILE__))
                                   .absoluteDir()
                                   .filePath(QStringLiteral("../scripts/make-sample-library"));
        note(QStringLiteral("writing %1 photos into %2 (about 2 minutes)").arg(kGenerated).arg(small));
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(script,
                      {small, QString::number(kGenerated), QStringLiteral("--seed"), QStringLiteral("1"),
                       QStringLiteral("--force")});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            fail("make-sample-library failed:", script);
    }

    void ensureLarge()
    {
        linkLarge();
        m_largeSettings = makeSettings(large);
    }

    void linkLarge()
    {
        const QString marker = large + QLatin1Char('/') + QLatin1String(kLinksMarker);
        if (QFile::exists(marker))
            return;
        const auto start = Clock::now();
        const QByteArray from = QFile::encodeName(small);
        const QByteArray to = QFile::encodeName(large);
        if (::mkdir(to.constData(), 0755) != 0 && errno != EEXIST)
            fail("cannot create", large);
        for (int copy = 0; copy < kCopies; ++copy)
            linkTree(from, to + "/copy" + QByteArray::number(copy));
        QFile done(marker);
        if (!done.open(QIODevice::WriteOnly))
            fail("cannot write", marker);
        done.write(QByteArray::number(kCopies) + " hard-linked copies of " + from + '\n');
        note(QStringLiteral("linked %1 copies into %2: %3 s")
                 .arg(kCopies)
                 .arg(large)
                 .arg(secondsSince(start), 0, 'f', 1));
    }

    QTemporaryDir m_work;
    std::unique_ptr<Settings> m_smallSettings;
    std::unique_ptr<Settings> m_largeSettings;
    QString m_smallCatalogue;
    int m_smallFiles = 0;
    QString m_largeCatalogue;
    std::unique_ptr<FolderPhotoService> m_largeService;
    int m_largeAssets = 0;
};

void reportLoad(benchmark::State& state)
{
    state.counters["load1"] = loadAverage();
}

// ---- 1. First scan -----------------------------------------------------------

// A fresh catalogue on every iteration; the folder is in the disk cache.
void BM_FirstScan10k(benchmark::State& state)
{
    Libraries& libraries = Libraries::instance();
    const int files = libraries.smallFiles();
    const PoolLimit limit(int(state.range(0)));
    const QString catalogue = libraries.workPath(QStringLiteral("first-scan.catalog"));
    double total = 0;
    for (auto _ : state) {
        removeCatalogue(catalogue);
        auto service = makeService(libraries.smallSettings(), catalogue);
        const auto start = Clock::now();
        SharedAssetList assets = fetch(*service);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (fileCount(*assets) != files)
            state.SkipWithError("the first scan found another number of files");
    }
    const double rate = double(files) * double(state.iterations()) / total;
    state.counters["files_per_s"] = rate;
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
    figures()["first scan, pool " + std::to_string(QThreadPool::globalInstance()->maxThreadCount())].push_back(rate);
    reportLoad(state);
}
BENCHMARK(BM_FirstScan10k)
    ->ArgName("threads") // 0: every core
    ->Arg(2)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The reference reader on the same folder, counted against the same files.
void BM_Exiftool10k(benchmark::State& state)
{
    Libraries& libraries = Libraries::instance();
    const int files = libraries.smallFiles();
    double total = 0;
    for (auto _ : state) {
        QProcess exiftool;
        exiftool.setStandardOutputFile(QProcess::nullDevice());
        const auto start = Clock::now();
        exiftool.start(QStringLiteral("exiftool"),
                       {QStringLiteral("-fast2"), QStringLiteral("-DateTimeOriginal"), QStringLiteral("-r"),
                        QStringLiteral("-q"), libraries.small});
        const bool finished = exiftool.waitForFinished(-1);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (!finished || exiftool.exitStatus() != QProcess::NormalExit)
            state.SkipWithError("exiftool did not run");
    }
    const double rate = double(files) * double(state.iterations()) / total;
    state.counters["files_per_s"] = rate;
    figures()["exiftool"].push_back(rate);
    reportLoad(state);
}
// One run: exiftool takes about 40 s here.
BENCHMARK(BM_Exiftool10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

// ---- 2. Rescan of 100,000 unchanged files --------------------------------------

// The second fetch of the same service: the catalogue is already in memory.
void BM_Rescan100k_Loaded(benchmark::State& state)
{
    Libraries& libraries = Libraries::instance();
    FolderPhotoService& service = libraries.largeService();
    const int expected = libraries.largeAssets();
    for (auto _ : state) {
        SharedAssetList assets;
        const auto start = Clock::now();
        assets = fetch(service);
        state.SetIterationTime(secondsSince(start));
        if (int(assets->size()) != expected)
            state.SkipWithError("the rescan found another number of assets");
    }
    reportLoad(state);
}
BENCHMARK(BM_Rescan100k_Loaded)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A fresh service, as after a restart: the catalogue is read from disk first.
void BM_Rescan100k_FreshService(benchmark::State& state)
{
    Libraries& libraries = Libraries::instance();
    const QString catalogue = libraries.largeCatalogue();
    const int expected = libraries.largeAssets();
    for (auto _ : state) {
        auto service = makeService(libraries.largeSettings(), catalogue);
        SharedAssetList assets;
        const auto start = Clock::now();
        assets = fetch(*service);
        state.SetIterationTime(secondsSince(start));
        if (int(assets->size()) != expected)
            state.SkipWithError("the rescan found another number of assets");
    }
    reportLoad(state);
}
BENCHMARK(BM_Rescan100k_FreshService)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- 3. Cloud identifiers ------------------------------------------------------

// Every asset of the 10,000-file library, right after a fetch; cached:1 asks
// a second time, once the identifiers are in the catalogue.
void BM_CloudIdentifiers10k(benchmark::State& state)
{
    Libraries& libraries = Libraries::instance();
    const bool cached = state.range(0) != 0;
    const QString pristine = libraries.smallCatalogue();
    const QString catalogue = libraries.workPath(QStringLiteral("cloud.catalog"));
    for (auto _ : state) {
        copyCatalogue(pristine, catalogue);
        auto service = makeService(libraries.smallSettings(), catalogue);
        SharedAssetList assets = fetch(*service);
        QStringList ids;
        ids.reserve(qsizetype(assets->size()));
        for (const Asset& asset : *assets)
            ids.append(asset.localIdentifier);
        if (cached)
            QCoro::waitFor(service->cloudIdentifiers(ids));
        const auto start = Clock::now();
        const QHash<QString, QString> identifiers = QCoro::waitFor(service->cloudIdentifiers(ids));
        state.SetIterationTime(secondsSince(start));
        if (identifiers.size() != ids.size())
            state.SkipWithError("some photos got no cloud identifier");
    }
    reportLoad(state);
}
BENCHMARK(BM_CloudIdentifiers10k)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// ---- 4. PhotoLibrary::start() ------------------------------------------------------

// A new service and library on the catalogued 100,000-file folder, as at
// program start. Timed until `assets` is published; the longest gap between
// ticks of a 1 ms timer on this (the GUI) thread is the worst stall.
void BM_PhotoLibraryStart100k(benchmark::State& state)
{
    Libraries& libraries = Libraries::instance();
    const QString catalogue = libraries.largeCatalogue();
    const int expected = libraries.largeAssets();
    double worstGap = 0, finished = 0;
    for (auto _ : state) {
        auto service = makeService(libraries.largeSettings(), catalogue);
        auto library = std::make_unique<PhotoLibrary>(service.get());
        // The program always takes the library's snapshot; so does this.
        qsizetype snapshotRatings = 0;
        library->onNativeSnapshot = [&snapshotRatings](const PhotoLibrary::NativeSnapshot& snapshot) {
            snapshotRatings = snapshot.ratings.size();
        };
        Clock::time_point published{};
        QObject::connect(library.get(), &PhotoLibrary::assetsChanged, [&published] { published = Clock::now(); });

        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        Clock::time_point lastTick = Clock::now();
        double gap = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            gap = std::max(gap, std::chrono::duration<double, std::milli>(now - lastTick).count());
            lastTick = now;
        });

        ticker.start();
        const auto start = Clock::now();
        lastTick = start;
        QCoro::waitFor(library->start());
        const auto done = Clock::now();
        ticker.stop();
        gap = std::max(gap, std::chrono::duration<double, std::milli>(done - lastTick).count());

        if (published == Clock::time_point{}) {
            state.SkipWithError("assets were never published");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(published - start).count());
        // Where the time went, as the library reports it: the service's fetch, the
        // index built on the pool, the snapshot handed over on the GUI thread.
        state.counters["fetch_ms"] = quietLog->takeTiming(QStringLiteral("photos.fetch"));
        state.counters["collect_ms"] = quietLog->takeTiming(QStringLiteral("photos.enumerate"));
        state.counters["native_ms"] = quietLog->takeTiming(QStringLiteral("photos.native"));
        worstGap = std::max(worstGap, gap);
        finished = std::max(finished, std::chrono::duration<double, std::milli>(done - start).count());
        figures()["start, worst gap ms"].push_back(gap);
        if (library->assetCount() != expected || snapshotRatings != expected)
            state.SkipWithError("start() published another number of assets");
    }
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["start_done_ms"] = finished;
    reportLoad(state);
}
BENCHMARK(BM_PhotoLibraryStart100k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void printSummary()
{
    const auto& all = figures();
    if (all.empty())
        return;
    std::printf("\nSummary (medians of the repetitions)\n");
    for (const auto& [name, values] : all)
        std::printf("  %-28s %10.1f   (%zu runs, highest %.1f)\n", name.c_str(), median(values), values.size(),
                    *std::max_element(values.begin(), values.end()));
    const auto exiftool = all.find("exiftool");
    if (exiftool == all.end())
        return;
    for (const auto& [name, values] : all)
        if (name.rfind("first scan", 0) == 0)
            std::printf("  %s / exiftool: %.2f\n", name.c_str(), median(values) / median(exiftool->second));
}

} // namespace

int main(int argc, char** argv)
{
    ImagingLibraries::initialize(argv[0]);
    // The settings suites this run makes stay out of the user's configuration.
    QTemporaryDir config;
    if (!config.isValid())
        fail("no temporary folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Log::setSink(quietLog);
    {
        Libraries libraries; // the generated library exists before any timing starts
        Libraries::s_instance = &libraries;
        benchmark::RunSpecifiedBenchmarks();
        Libraries::s_instance = nullptr;
    }
    benchmark::Shutdown();
    printSummary();
    std::fprintf(stderr, "PhotoLibraryBench: %d log lines below error level, %d errors\n", quietLog->infos.load(),
                 quietLog->errors.load());
    Log::setSink(nullptr);
    return 0;
}
