// RAW+JPEG pairs whose JPEG sidecars are owed: another program rated every
// RAW's sidecar while their folder could not be written, so each JPEG's
// sidecar waits to be brought to those stars. What a round over them costs at
// a start and on the retry timer, and how long a rating write of another
// folder, sent as the round begins, waits behind it on the catalogue's thread.

#include "BenchSupport.h"
#include "MemoryDisk.h"

#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

constexpr int kLimitMs = 20 * 60 * 1000;
// Starts over the same catalogue; each figure is their median.
constexpr int kStarts = 3;

// The bytes of a sidecar holding `stars`, as the program writes it.
QByteArray sidecarBytes(const QString& scratch, int stars)
{
    const QString path = scratch + QStringLiteral("/template.xmp");
    QFile::remove(path);
    if (!XmpSidecar::writeRating(path, stars))
        fail("cannot write a sidecar in", scratch);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read", path);
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write", path);
}

// `count` pairs in "pairs/" (hard links to one small JPEG and one RAW file's
// bytes), each with both sidecars holding 4 stars, and one photo in "open/".
void makeLibrary(const QString& root, int count)
{
    const QString pairs = root + QStringLiteral("/pairs");
    QDir().mkpath(pairs);
    QDir().mkpath(root + QStringLiteral("/open"));
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString jpeg = root + QStringLiteral("/.source.jpg");
    const QString raw = root + QStringLiteral("/.source.dng");
    if (!image.save(jpeg, "JPEG") || !image.save(root + QStringLiteral("/open/photo.jpg"), "JPEG"))
        fail("cannot write a photo in", root);
    writeBytes(raw, "raw");
    const QByteArray four = sidecarBytes(root, 4);
    for (int i = 0; i < count; ++i) {
        const QString base = pairs + QStringLiteral("/p%1").arg(i, 6, 10, QLatin1Char('0'));
        for (const auto& [source, suffix] : {std::pair{jpeg, QStringLiteral(".jpg")}, {raw, QStringLiteral(".dng")}}) {
            if (::link(QFile::encodeName(source).constData(), QFile::encodeName(base + suffix).constData()) != 0)
                fail("cannot link", base + suffix);
            writeBytes(base + suffix + QStringLiteral(".xmp"), four);
        }
    }
}

// Whether the round over the owed sidecars is over: a service that does it in
// one turn of the catalogue's thread is done once a call queued behind it
// returns; one that does it a slice at a time says so.
template<class Service>
bool roundOut(const Service& service)
{
    if constexpr (requires { service.isPayingOwed(); })
        return service.isPayingOwed();
    else
        return false;
}

// Waits until the round under way is over; its seconds since `start`.
double roundEnds(FolderPhotoService& service, std::chrono::steady_clock::time_point start)
{
    // Twice: a scan's outcome handed on meanwhile may start a round of its own.
    for (int i = 0; i < 2; ++i)
        QCoro::waitFor(service.existingAssets({}));
    if (!waitUntil([&] { return !roundOut(service); }, kLimitMs))
        fail("the round over the owed sidecars never ended");
    return secondsSince(start);
}

// Rates the photo of "open/" (`stars`) and waits for the write: its milliseconds.
double rateOpenPhoto(FolderPhotoService& service, const QString& id, int stars)
{
    PhotoChangeRequest request;
    request.ratings.push_back({id, stars});
    const auto start = std::chrono::steady_clock::now();
    const PhotoChangeResult result = QCoro::waitFor(service.performChanges(request));
    if (result.error)
        fail("the rating write failed", *result.error);
    return secondsSince(start) * 1000.0;
}

// N pairs owed in a folder that cannot be written. Set up once: a first scan,
// the RAWs' sidecars rated 1 by another program, a scan that takes those
// stars and owes every JPEG's sidecar, and the round that notes them owed.
// Then kStarts starts over that catalogue, the folder still read-only: each
// its scan, the round it makes (the time reported) and a rating write sent as
// that begins, the second read of that write's sidecar, then the retry
// timer's round and a write sent as it begins.
void BM_OwedPairs(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString root = QDir::tempPath() + QStringLiteral("/corvellane-bench-pairs%1").arg(count);
    const MemoryDisk disk(root);
    if (!disk.mounted())
        std::fprintf(stderr, "OwedPairsBench: no file system can be mounted here (%s): the photos stay on the disk\n",
                     qPrintable(qt_error_string(errno)));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const auto making = std::chrono::steady_clock::now();
    makeLibrary(root, count);
    std::fprintf(stderr, "OwedPairsBench: %d pairs made: %.1f s\n", count, secondsSince(making));
    QTemporaryDir data;
    if (!data.isValid())
        fail("no temporary folder");
    const QString catalog = data.filePath(QStringLiteral("photos.catalog"));
    Settings settings(QStringLiteral("corvellane-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(root)->toJson());
    const QString pairs = root + QStringLiteral("/pairs");
    // As access(2) would answer for a folder made read-only (we run as root).
    const auto lockPairs = [&pairs](FolderPhotoService& service) {
        service.folderWritable = [pairs](const QString& folder) { return folder != pairs; };
    };
    test::TestClock clock; // the retry timer fires when the bench moves it on
    QString openID;
    {
        FolderPhotoService service(settings, catalog);
        service.setWatchQuietInterval(3'600'000); // nothing but the bench starts a scan
        auto started = std::chrono::steady_clock::now();
        const SharedAssetList first = QCoro::waitFor(service.fetchAllImages());
        if (first->size() != size_t(count) + 1)
            fail("the first scan found another number of photos in", root);
        std::fprintf(stderr, "OwedPairsBench: first scan: %.1f s\n", secondsSince(started));
        for (const Asset& asset : *first)
            if (asset.path.endsWith(QStringLiteral("/open/photo.jpg")))
                openID = asset.localIdentifier;
        lockPairs(service);
        const QByteArray one = sidecarBytes(data.path(), 1);
        for (int i = 0; i < count; ++i)
            writeBytes(pairs + QStringLiteral("/p%1.dng.xmp").arg(i, 6, 10, QLatin1Char('0')), one);
        QString note;
        QObject::connect(&service, &PhotoService::ratingsNotMirrored, [&note](const QString& said) { note = said; });
        started = std::chrono::steady_clock::now();
        const SharedAssetList rated = QCoro::waitFor(service.fetchAllImages());
        std::fprintf(stderr, "OwedPairsBench: the scan of the RAWs' stars: %.1f s\n", secondsSince(started));
        started = std::chrono::steady_clock::now();
        const double firstRound = roundEnds(service, started);
        test::TestClock::settle();
        if (note.isEmpty())
            fail("nothing was noted owed");
        std::fprintf(stderr, "OwedPairsBench: the round that owed them: %.1f s; %s\n", firstRound, qPrintable(note));
    }
    // Each figure's median over the starts.
    std::map<std::string, std::vector<double>> figures;
    for (auto _ : state) {
        for (int start = 0; start < kStarts; ++start) {
            FolderPhotoService service(settings, catalog);
            service.setWatchQuietInterval(3'600'000);
            lockPairs(service);
            QString note;
            QObject::connect(&service, &PhotoService::ratingsNotMirrored,
                             [&note](const QString& said) { note = said; });
            auto started = std::chrono::steady_clock::now();
            QCoro::waitFor(service.fetchAllImages());
            figures["startScanMs"].push_back(secondsSince(started) * 1000.0);
            // The start's round is queued behind the fetch; a write sent now waits behind what it holds.
            started = std::chrono::steady_clock::now();
            figures["startWriteWaitMs"].push_back(rateOpenPhoto(service, openID, 2));
            figures["startRoundMs"].push_back(roundEnds(service, started) * 1000.0);
            test::TestClock::settle();
            if (note.isEmpty())
                fail("the start noted nothing owed");

            // The second read of the sidecar written falls due, its tick past.
            FolderScanner::setFileClock((qint64(::time(nullptr)) + 60) * 1'000'000'000);
            started = std::chrono::steady_clock::now();
            clock.advance(3.5);
            figures["settleMs"].push_back(roundEnds(service, started) * 1000.0);
            FolderScanner::setFileClock(0);
            if (service.isSettling())
                fail("the second read of the sidecar written did not happen");
            // The retry timer's first firing, 5 s after the start's round: a
            // round, the folder still read-only, and a write sent as it begins.
            started = std::chrono::steady_clock::now();
            clock.advance(2.0);
            figures["retryWriteWaitMs"].push_back(rateOpenPhoto(service, openID, 3));
            figures["retryRoundMs"].push_back(roundEnds(service, started) * 1000.0);
            test::TestClock::settle();
            std::fprintf(stderr,
                         "OwedPairsBench: start %d: scan %.0f ms, round %.0f ms (a write waited %.0f ms), settle %.0f "
                         "ms, retry round %.0f ms (a write waited %.0f ms); %s\n",
                         start + 1, figures["startScanMs"].back(), figures["startRoundMs"].back(),
                         figures["startWriteWaitMs"].back(), figures["settleMs"].back(), figures["retryRoundMs"].back(),
                         figures["retryWriteWaitMs"].back(), qPrintable(note));
        }
        for (auto& [name, values] : figures) {
            std::sort(values.begin(), values.end());
            state.counters[name] = values[values.size() / 2];
        }
        state.SetIterationTime(state.counters["startRoundMs"] / 1000.0);
    }
    QDir(root).removeRecursively();
}
BENCHMARK(BM_OwedPairs)
    ->ArgName("pairs")
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

} // namespace

int main(int argc, char** argv)
{
    return runWithoutWidgets(argc, argv);
}
