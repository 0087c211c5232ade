// Ratings written into the folder library in the small batches a busy machine
// makes: what one batch of 10 photos costs at 10,000 and at 100,000 photos,
// and a catch-up of many owed writes, one batch after another.

#include "BenchSupport.h"

#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace corvellane;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10;

// CPU time of the whole process in milliseconds: on a loaded machine the wall
// time of a batch is mostly waiting for a core.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A folder of `count` hard links to small JPEGs, made once and kept: the
// catalogue's cost per batch depends on the number of photos, not their bytes.
// Sidecars of an earlier run would be read back by the first scan.
QString folder(int count)
{
    const QString root = bench::linkedPhotoFolder(QStringLiteral("corvellane-bench-write%1").arg(count), count);
    bench::removeSidecars(root);
    return root;
}

// A service over the folder of `count` photos, its first scan done; one per
// size for the whole run.
struct Library
{
    QTemporaryDir data;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<FolderPhotoService> service;
    std::vector<QString> ids;
    qsizetype next = 0; // the photo the next batch starts at
    int stars = 1;
    qsizetype changes = 0; // photos announced as changed
    std::vector<PhotoChange> held; // let go after the timing, as the library does off the thread that writes
};

// Let go before the application object, which the services' threads need.
std::map<int, std::unique_ptr<Library>>& libraries()
{
    static std::map<int, std::unique_ptr<Library>> made;
    return made;
}

Library& library(int count)
{
    std::unique_ptr<Library>& slot = libraries()[count];
    if (slot)
        return *slot;
    slot = std::make_unique<Library>();
    Library& made = *slot;
    const QString root = folder(count);
    made.settings
        = std::make_unique<Settings>(QStringLiteral("corvellane-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    made.settings->setString(FolderPhotoService::folderKey, Bookmark::make(root)->toJson());
    made.service
        = std::make_unique<FolderPhotoService>(*made.settings, made.data.filePath(QStringLiteral("photos.catalog")));
    made.service->folderWritable = [](const QString&) { return true; };
    const auto start = Clock::now();
    if (made.service->authorizationStatus() != PhotoAuthorization::authorized)
        bench::fail("no access to", root);
    const SharedAssetList assets = QCoro::waitFor(made.service->fetchAllImages());
    if (!assets || assets->size() != size_t(count))
        bench::fail("the first scan found another number of photos in", root);
    std::fprintf(stderr, "LibraryWriteBench: first scan of %d photos: %.1f s\n", count, bench::secondsSince(start));
    for (const Asset& asset : *assets)
        made.ids.push_back(asset.localIdentifier);
    QObject::connect(made.service.get(), &PhotoService::libraryDidChange, made.service.get(),
                     [&made](const PhotoChange& change) {
                         made.changes += qsizetype(change.changed.size());
                         made.held.push_back(change);
                     });
    return made;
}

// Writes the next batch of 10 photos and waits until it is announced.
void writeBatch(Library& made)
{
    PhotoChangeRequest request;
    for (int i = 0; i < kBatch; ++i) {
        request.ratings.push_back({made.ids[size_t(made.next)], made.stars});
        made.next = (made.next + 1) % qsizetype(made.ids.size());
    }
    made.stars = made.stars % 5 + 1;
    const PhotoChangeResult result = QCoro::waitFor(made.service->performChanges(std::move(request)));
    if (result.error || !result.refused.isEmpty())
        qFatal("a batch of the bench was not written");
}

// One batch of 10 ratings: the catalogue, 10 sidecars and the list handed on.
void BM_WriteBatch(benchmark::State& state)
{
    Library& made = library(int(state.range(0)));
    double cpu = 0;
    const qsizetype changesBefore = made.changes;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpuStart = processCpuMs();
        writeBatch(made);
        cpu += processCpuMs() - cpuStart;
        state.SetIterationTime(bench::secondsSince(start));
        made.held.clear();
    }
    if (made.changes - changesBefore != qsizetype(state.iterations()) * kBatch)
        state.SkipWithError("a batch was not announced whole");
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_WriteBatch)
    ->ArgName("photos")
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// `writes` owed ratings of the 100,000-photo library written in batches of 10,
// each batch after the last, as the catch-up after a killed run makes them.
void BM_CatchUp(benchmark::State& state)
{
    Library& made = library(100'000);
    const int writes = int(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpuStart = processCpuMs();
        for (int i = 0; i < writes / kBatch; ++i) {
            writeBatch(made);
            made.held.clear();
        }
        cpu += processCpuMs() - cpuStart;
        const double seconds = bench::secondsSince(start);
        state.SetIterationTime(seconds);
        state.counters["writes_per_s"] = double(writes) / seconds;
    }
    state.counters["cpu_s"] = cpu / 1000.0;
}
BENCHMARK(BM_CatchUp)
    ->ArgName("writes")
    ->Arg(2'000)
    ->Arg(50'000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithoutWidgets(argc, argv, [] {
        libraries().clear();
        for (int count : {10'000, 100'000})
            bench::removeSidecars(QDir::tempPath() + QStringLiteral("/corvellane-bench-write%1").arg(count));
    });
}
