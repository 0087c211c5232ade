// The whole program over a folder of 100,000 photos no cache has seen: the main
// window as the program builds it (store, folder library, grid, inspector, the
// culling views), offscreen, its grid scrolled page by page from the top to the
// bottom with real decodes. Reports the process's peak resident set and what
// makes up the resident set at the end.

#include "BenchPhotos.h"
#include "BenchSupport.h"
#include "ProgramWindow.h"

#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "model/Focus.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/Bookmark.h"
#include "platform/system/MemoryLimits.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"
#include "ui/common/Thumbnail.h"
#include "ui/common/TileGrid.h"
#include "ui/cull/CullView.h"
#include "ui/grid/GridView.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "ui/window/PreviewInspector.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <malloc.h>

#include <chrono>
#include <memory>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

// BENCH_PHOTOS=N runs over N photos instead, for a quicker look with a profiler.
const int photoCount
    = qEnvironmentVariableIntValue("BENCH_PHOTOS") > 0 ? qEnvironmentVariableIntValue("BENCH_PHOTOS") : 100'000;
constexpr int distinctPhotos = 20;
constexpr QSize windowSize(1440, 900);

// The grid's tiles in the viewport proper (not the look-ahead rows) all have
// their final images.
bool pageSettled(GridView& grid)
{
    TileGrid* tiles = grid.tileGrid();
    const int offset = tiles->scrollOffset();
    const auto [first, end] = tiles->tileLayout().itemsWithin(offset, offset + tiles->viewport()->height());
    const Filters::Photos& visible = grid.visible();
    for (qsizetype i = first; i < end && i < visible.size(); ++i) {
        const Thumbnail* tile = grid.thumbnail(visible[i].localIdentifier);
        if (!tile || !tile->isSettled())
            return false;
    }
    return true;
}

// What the kept tiles of the grid hold: how many, and their images' bytes (an
// image still in the memory cache is counted there too).
std::pair<int, double> keptTiles(GridView& grid)
{
    int count = 0;
    double bytes = 0;
    const Filters::Photos& visible = grid.visible();
    for (qsizetype i = 0; i < visible.size(); ++i)
        if (const Thumbnail* tile = grid.thumbnail(visible[i].localIdentifier)) {
            ++count;
            bytes += double(tile->image().sizeInBytes());
        }
    return {count, bytes};
}

constexpr double mib = 1024.0 * 1024.0;

// Page by page from the top of the grid to the bottom, each page resting until
// its tiles have their final images or `pace` ms have passed.
void BM_WindowScrollResidentMemory100k(benchmark::State& state)
{
    const int pace = int(state.range(0));
    const QStringList photos = photos24mp(distinctPhotos);
    for (auto _ : state) {
        QTemporaryDir folder;
        linkPhotos(folder.path(), photoCount, photos);
        resetPeak();
        const double before = statusMiB("VmRSS");
        Settings& settings = Settings::shared();
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder.path())->toJson());
        const QString dataDirectory = Paths::dataDirectory();
        if (!Paths::ensureDirectory(dataDirectory))
            fail("cannot make the data folder", dataDirectory);

        // As the program builds its window.
        auto corvellaneApp = std::make_unique<CorvellaneApp>();
        auto service
            = std::make_unique<FolderPhotoService>(settings, dataDirectory + QStringLiteral("/photos.catalog"));
        auto root = std::make_unique<RootView>(corvellaneApp->container(), service.get(), settings);
        UpdateCheck updates;
        auto window = std::make_unique<MainWindow>(*root, updates);
        MainWindowViews::install(*window);
        window->resize(windowSize);
        window->show();
        turn(4);
        const double windowMiB = statusMiB("VmRSS");

        const auto started = std::chrono::steady_clock::now();
        root->start();
        PhotoLibrary& library = root->library();
        if (!waitUntil([&] { return library.assetCount() == photoCount; }, 20 * 60'000))
            fail("the library did not load its photos; it holds", QString::number(library.assetCount()));
        GridView* grid = window->grid();
        if (!waitUntil([&] { return window->currentScreen() == grid && grid->visible().size() == photoCount; }, 60'000))
            fail("the grid did not show the library");
        const double scanSeconds = secondsSince(started);
        const double loadedMiB = statusMiB("VmRSS");
        const double loadedPeakMiB = statusMiB("VmHWM");

        TileGrid* tiles = grid->tileGrid();
        const int page = tiles->viewport()->height();
        int pages = 0, complete = 0;
        const auto scrollStart = std::chrono::steady_clock::now();
        const int bottom = tiles->verticalScrollBar()->maximum();
        for (int offset = 0;; offset = std::min(offset + page, bottom)) {
            tiles->setScrollOffset(offset);
            complete += waitUntil([&] { return pageSettled(*grid); }, pace) ? 1 : 0;
            ++pages;
            if (offset == bottom)
                break;
        }
        waitUntil([&] { return pageSettled(*grid); }, 60'000);
        state.SetIterationTime(secondsSince(scrollStart));

        const auto [kept, keptBytes] = keptTiles(*grid);
        const struct mallinfo2 heap = mallinfo2();
        state.counters["startMiB"] = before;
        state.counters["windowMiB"] = windowMiB;
        state.counters["loadedMiB"] = loadedMiB;
        state.counters["loadedPeakMiB"] = loadedPeakMiB;
        state.counters["scan_s"] = scanSeconds;
        state.counters["endMiB"] = statusMiB("VmRSS");
        state.counters["peakMiB"] = statusMiB("VmHWM");
        state.counters["anonMiB"] = statusMiB("RssAnon");
        state.counters["fileMiB"] = statusMiB("RssFile");
        state.counters["cacheMiB"] = double(library.imageManager().memoryCache().bytes()) / mib;
        state.counters["tilesKept"] = kept;
        state.counters["tileImagesMiB"] = keptBytes / mib;
        state.counters["sqliteMiB"] = double(sqlite3_memory_used()) / mib;
        state.counters["heapMiB"] = double(heap.arena) / mib;
        state.counters["heapFreeMiB"] = double(heap.fordblks) / mib;
        state.counters["mappedMiB"] = double(heap.hblkhd) / mib;
        state.counters["pages"] = pages;
        state.counters["pagesComplete"] = complete;
        state.counters["decodes"] = library.imageManager().decodeCount();
        state.counters["threads"] = QThread::idealThreadCount();

        // As the program ends: the window goes, then what it used.
        window.reset();
        QCoro::waitFor(root->finish());
        root.reset();
        service.reset();
        corvellaneApp.reset();
    }
}
BENCHMARK(BM_WindowScrollResidentMemory100k)->Arg(100)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// How a user goes through a library, each walk in a window of its own.
enum class Walk { pagesDownAndUp = 0, focusKeys = 1, cullVisit = 2 };

void press(QWidget* target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// The grid page by page from where it is to `target` (top or bottom), each page
// resting until its tiles have their final images or `pace` ms have passed.
void pageTo(GridView& grid, bool down, int pace)
{
    TileGrid* tiles = grid.tileGrid();
    const int page = tiles->viewport()->height();
    const int bottom = tiles->verticalScrollBar()->maximum();
    for (int offset = tiles->scrollOffset();;) {
        offset = down ? std::min(offset + page, bottom) : std::max(offset - page, 0);
        tiles->setScrollOffset(offset);
        waitUntil([&] { return pageSettled(grid); }, pace);
        if (offset == (down ? bottom : 0))
            break;
    }
}

// The image view's final image is here (or nothing more will come).
bool imageSettled(const AssetImage* image)
{
    return image && !image->isWaiting() && !image->isDegraded();
}

// A walk over BENCH_WALK_PHOTOS photos (2,000 by default) as a user makes it, with
// the process's peak resident set from the window's making to the walk's end:
// pages down and back up twice; a page pass down and back, then 300 Down presses
// moving the focus with the inspector shown; or a page pass, then a visit of the
// cull view, 200 photos with the right arrow, and back to the grid and up.
void BM_WindowWalk(benchmark::State& state)
{
    const Walk walk = Walk(state.range(0));
    // A key press rests at most 100 ms; a page 300 ms, about as long as a wheel
    // takes to turn a page, so the memory cache fills as it does under a user.
    constexpr int pace = 100;
    constexpr int pagePace = 300;
    const int count = qEnvironmentVariableIntValue("BENCH_WALK_PHOTOS") > 0
        ? qEnvironmentVariableIntValue("BENCH_WALK_PHOTOS")
        : 2'000;
    const QStringList photos = photos24mp(distinctPhotos);
    for (auto _ : state) {
        QTemporaryDir folder;
        linkPhotos(folder.path(), count, photos);
        resetPeak();
        double walkPeakMiB = 0;
        {
            ProgramWindow program(folder.path(), windowSize);
            turn(4);
            RootView& root = *program.root;
            root.start();
            PhotoLibrary& library = root.library();
            GridView* grid = program.window->grid();
            if (!waitUntil([&] { return program.window->currentScreen() == grid && grid->visible().size() == count; },
                           10 * 60'000))
                fail("the grid did not show the library");
            const auto walkStart = std::chrono::steady_clock::now();
            TileGrid* tiles = grid->tileGrid();
            const AssetImage* preview = program.window->focusedPreview()->inspector()->image();
            switch (walk) {
            case Walk::pagesDownAndUp:
                for (int pass = 0; pass < 2; ++pass) {
                    pageTo(*grid, true, pagePace);
                    pageTo(*grid, false, pagePace);
                }
                break;
            case Walk::focusKeys:
                pageTo(*grid, true, pagePace);
                pageTo(*grid, false, pagePace);
                root.focus().setID(grid->visible()[0].localIdentifier);
                for (int i = 0; i < 300; ++i) {
                    press(tiles, Qt::Key_Down);
                    waitUntil([&] { return pageSettled(*grid) && imageSettled(preview); }, pace);
                }
                break;
            case Walk::cullVisit: {
                pageTo(*grid, true, pagePace);
                root.focus().setID(grid->visible()[grid->visible().size() / 2].localIdentifier);
                press(tiles, Qt::Key_Return);
                if (!waitUntil([&] { return program.window->currentScreen() != grid; }, 10'000))
                    fail("the cull view did not open");
                auto* cull = qobject_cast<CullView*>(program.window->currentScreen());
                if (!cull)
                    fail("the screen shown is not the cull view");
                for (int i = 0; i < 200; ++i) {
                    press(cull, Qt::Key_Right);
                    waitUntil([&] { return imageSettled(cull->stageImage()); }, pace);
                }
                root.setFullScreen(false);
                if (!waitUntil([&] { return program.window->currentScreen() == grid; }, 10'000))
                    fail("the grid did not come back");
                pageTo(*grid, false, pagePace);
                break;
            }
            }
            state.SetIterationTime(secondsSince(walkStart));
            walkPeakMiB = statusMiB("VmHWM");
            const auto [kept, keptBytes] = keptTiles(*grid);
            state.counters["endMiB"] = statusMiB("VmRSS");
            state.counters["cacheMiB"] = double(library.imageManager().memoryCache().bytes()) / mib;
            state.counters["tilesKept"] = kept;
            state.counters["tileImagesMiB"] = keptBytes / mib;
            state.counters["decodes"] = library.imageManager().decodeCount();
            const struct mallinfo2 heap = mallinfo2();
            state.counters["anonMiB"] = statusMiB("RssAnon");
            state.counters["heapMiB"] = double(heap.arena) / mib;
            state.counters["heapFreeMiB"] = double(heap.fordblks) / mib;
            state.counters["mappedMiB"] = double(heap.hblkhd) / mib;
        }
        state.counters["peakMiB"] = walkPeakMiB;
    }
}
BENCHMARK(BM_WindowWalk)
    ->ArgName("walk")
    ->Arg(int(Walk::pagesDownAndUp))
    ->Arg(int(Walk::focusKeys))
    ->Arg(int(Walk::cullVisit))
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // As the program does first thing; BENCH_MALLOC_DEFAULTS=1 leaves glibc as it comes.
    if (!qEnvironmentVariableIsSet("BENCH_MALLOC_DEFAULTS"))
        MemoryLimits::apply();
    WidgetHost host(argc, argv);
    Log::setSink(std::make_shared<QuietLog>());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(Appearance::darkPalette());
    ImagingLibraries::initialize(argv[0]);
    warmPhotos24mp(distinctPhotos);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    return 0;
}
