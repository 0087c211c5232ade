// From the program's start to its first screen over a folder of 10,000 photos no
// cache has seen: the main window as the program builds it, offscreen, until every
// tile in the grid's viewport shows a picture and until every one has its final
// image; beside it, in the same run and on the same cores, what a command-line
// peer takes to list the folder and thumbnail the same files.

#include "BenchPhotos.h"
#include "BenchSupport.h"
#include "ProgramWindow.h"

#include <exiv2/exiv2.hpp>

#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/MemoryLimits.h"
#include "ui/common/Appearance.h"
#include "ui/common/Thumbnail.h"
#include "ui/common/TileGrid.h"
#include "ui/grid/GridView.h"

#include <QApplication>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

const int photoCount
    = qEnvironmentVariableIntValue("BENCH_PHOTOS") > 0 ? qEnvironmentVariableIntValue("BENCH_PHOTOS") : 10'000;
constexpr int distinctPhotos = 20;
constexpr QSize windowSize(1440, 900);

// The bench photos, copied into a folder of their own, with the thumbnail a camera
// stores in each (160 × 120, the photo scaled into it between black bars) or with
// none at all (the bench photos carry their source's, of another crop). Made once.
QStringList photosWithCameraThumbnails(const QStringList& photos, bool withThumbnail)
{
    const QString dir = QDir::tempPath()
        + (withThumbnail ? QStringLiteral("/corvellane-bench-24mp-exif")
                         : QStringLiteral("/corvellane-bench-24mp-bare"));
    QDir().mkpath(dir);
    QStringList paths;
    for (const QString& photo : photos) {
        const QString path = dir + QLatin1Char('/') + QFileInfo(photo).fileName();
        paths << path;
        if (QFileInfo(path).size() > 0)
            continue;
        const QString partial = path + QStringLiteral(".part");
        QFile::remove(partial);
        if (!QFile::copy(photo, partial))
            fail("could not copy", photo);
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(partial).toStdString());
        image->readMetadata();
        Exiv2::ExifThumb thumb(image->exifData());
        thumb.erase();
        if (withThumbnail) {
            vips::VImage small
                = vips::VImage::thumbnail(photo.toUtf8().constData(), 160, vips::VImage::option()->set("height", 120));
            small = small.embed((160 - small.width()) / 2, (120 - small.height()) / 2, 160, 120);
            void* buffer = nullptr;
            size_t size = 0;
            small.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", 85)->set("strip", true));
            thumb.setJpegThumbnail(static_cast<const Exiv2::byte*>(buffer), long(size));
            g_free(buffer);
        }
        image->writeMetadata();
        if (!QFile::rename(partial, path))
            fail("could not place", path);
    }
    return paths;
}

// The tiles in the grid's viewport proper (not the look-ahead rows).
QList<const Thumbnail*> viewportTiles(GridView& grid)
{
    QList<const Thumbnail*> shown;
    TileGrid* tiles = grid.tileGrid();
    const int offset = tiles->scrollOffset();
    const auto [first, end] = tiles->tileLayout().itemsWithin(offset, offset + tiles->viewport()->height());
    const Filters::Photos& visible = grid.visible();
    for (qsizetype i = first; i < end && i < visible.size(); ++i)
        shown << grid.thumbnail(visible[i].localIdentifier);
    return shown;
}

struct Peer
{
    QStringList files; // the first screen's photos in the grid's order, by name in the folder
    int side = 0; // the tiles' side in pixels
};

// `find` over the folder, then `vipsthumbnail` over the first screen's files in two
// processes side by side, each photo filling the tiles' square; seconds.
double runPeer(const QString& folder, const Peer& peer, const QString& output)
{
    QFile list(output + QStringLiteral("/list"));
    if (!list.open(QIODevice::WriteOnly))
        fail("could not write", list.fileName());
    for (const QString& file : peer.files) {
        list.write(QFile::encodeName(folder + QLatin1Char('/') + file));
        list.write("", 1);
    }
    list.close();
    const int perProcess = int(std::ceil(peer.files.size() / 2.0));
    // The photos are 3:2: a box of 1.5 × side by side fills the square.
    const QString box = QStringLiteral("%1x%2").arg(int(std::lround(peer.side * 1.5))).arg(peer.side);
    const QString script = QStringLiteral("find \"$1\" -name '*.jpg' > /dev/null && xargs -0 -P2 -n %1 vipsthumbnail "
                                          "-s %2 -o \"$2\"/%%s.jpg < \"$2\"/list")
                               .arg(perProcess)
                               .arg(box);
    QProcess process;
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), folder, output});
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        fail("the peer failed", QString::fromLocal8Bit(process.readAllStandardError()));
    const double seconds = secondsSince(start);
    if (QDir(output).entryList({QStringLiteral("*.jpg")}, QDir::Files).size() != peer.files.size())
        fail("the peer made too few thumbnails");
    return seconds;
}

// Both sides of each repetition, in turns: the program first, then the peer first.
void BM_FirstScreen10k(benchmark::State& state)
{
    const bool cameraThumbnails = state.range(0) != 0;
    const QStringList photos = photosWithCameraThumbnails(photos24mp(distinctPhotos), cameraThumbnails);
    static int repetition = 0;
    static Peer peer;
    for (auto _ : state) {
        // A home of its own: no catalogue, store or thumbnail of an earlier repetition.
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
        QTemporaryDir folder;
        linkPhotos(folder.path(), photoCount, photos);
        // Both sides read the photos from the page cache.
        for (const QString& path : photos) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                while (!file.read(1 << 20).isEmpty()) { }
        }
        const bool peerFirst = repetition++ % 2 == 1 && !peer.files.isEmpty();
        double peerSeconds = 0;
        QTemporaryDir peerOutput;
        if (peerFirst)
            peerSeconds = runPeer(folder.path(), peer, peerOutput.path());

        const auto start = std::chrono::steady_clock::now();
        double windowSeconds = 0, gridSeconds = 0, pictureSeconds = 0, finalSeconds = 0;
        int tiles = 0, decodes = 0, aheadSettled = 0;
        {
            ProgramWindow program(folder.path(), windowSize);
            turn(1);
            windowSeconds = secondsSince(start);
            program.root->start();
            GridView* grid = program.window->grid();
            const bool done = waitUntil(
                [&] {
                    if (gridSeconds == 0) {
                        if (program.window->currentScreen() != grid || grid->visible().size() != photoCount)
                            return false;
                        gridSeconds = secondsSince(start);
                    }
                    const QList<const Thumbnail*> shown = viewportTiles(*grid);
                    if (shown.isEmpty())
                        return false;
                    bool pictures = true, settled = true;
                    for (const Thumbnail* tile : shown) {
                        pictures = pictures && tile && !tile->image().isNull();
                        settled = settled && tile && tile->isSettled() && !tile->image().isNull();
                    }
                    if (pictures && pictureSeconds == 0)
                        pictureSeconds = secondsSince(start);
                    if (!settled)
                        return false;
                    finalSeconds = secondsSince(start);
                    tiles = int(shown.size());
                    decodes = program.root->library().imageManager().decodeCount();
                    for (qsizetype i = 0; i < std::min<qsizetype>(grid->visible().size(), 200); ++i)
                        if (const Thumbnail* tile = grid->thumbnail(grid->visible()[i].localIdentifier);
                            tile && tile->isSettled() && !shown.contains(tile))
                            ++aheadSettled;
                    peer.files.clear();
                    for (const Thumbnail* tile : shown)
                        peer.files << QFileInfo(tile->asset().path).fileName();
                    peer.side = int(std::lround(shown.front()->requestedSide()));
                    return true;
                },
                120'000);
            if (!done)
                fail("the first screen did not settle");
        }
        if (!peerFirst)
            peerSeconds = runPeer(folder.path(), peer, peerOutput.path());
        state.SetIterationTime(finalSeconds);
        state.counters["window_s"] = windowSeconds;
        state.counters["grid_s"] = gridSeconds;
        state.counters["picture_s"] = pictureSeconds;
        state.counters["final_s"] = finalSeconds;
        state.counters["pictureAfterGrid_ms"] = (pictureSeconds - gridSeconds) * 1000.0;
        state.counters["peer_s"] = peerSeconds;
        state.counters["finalPerPeer"] = finalSeconds / peerSeconds;
        state.counters["tiles"] = tiles;
        state.counters["tilePx"] = peer.side;
        state.counters["decodes"] = decodes;
        state.counters["aheadSettled"] = aheadSettled;
    }
}
BENCHMARK(BM_FirstScreen10k)
    ->ArgName("cameraThumbnails")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("BENCH_MALLOC_DEFAULTS"))
        MemoryLimits::apply();
    WidgetHost host(argc, argv);
    // BENCH_TRACE=1 keeps the program's timing lines, on standard error here.
    Log::setSink(qEnvironmentVariableIsSet("BENCH_TRACE") ? Log::defaultSink(QStringLiteral("/nonexistent"))
                                                          : std::make_shared<QuietLog>());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(Appearance::darkPalette());
    ImagingLibraries::initialize(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    return 0;
}
