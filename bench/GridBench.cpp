// The library grid on 100,000 photos whose thumbnails are in the memory cache:
// painting a full window of tiles, scrolling from top to bottom, and one
// rating key from the press to the repainted tile.

#include "BenchSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/JudgementSchema.h"
#include "model/PerfMonitor.h"
#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Settings.h"
#include "ui/common/Thumbnail.h"
#include "ui/grid/GridView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

constexpr int photoCount = 100000;
using Clock = std::chrono::steady_clock;

// One window of the grid over a memory library, every collaborator real.
struct World
{
    QTemporaryDir folder;
    std::unique_ptr<ModelContainer> container;
    Settings settings{QStringLiteral("bench-grid")};
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    std::unique_ptr<JudgedReviews> judged;
    PerfMonitor monitor;
    std::unique_ptr<Filters> filters;
    FeatureIndex features;
    Focus focus;
    std::unique_ptr<GridView> grid;
    QImage thumb;
    QImage canvas;

    World()
    {
        container = ModelContainer::open(JudgementSchema::schema(),
                                         {folder.filePath(QStringLiteral("corvellane.store")), false}, nullptr);
        settings.setDouble(QStringLiteral("grid.thumb"), 140);
        settings.setString(QStringLiteral("library.order"), QStringLiteral("library"));
        for (int i = 0; i < photoCount; ++i) {
            Asset asset;
            asset.localIdentifier
                = QStringLiteral("%1-0000-4000-8000-000000000000/L0/001").arg(i, 8, 16, QLatin1Char('0')).toUpper();
            asset.path = QStringLiteral("/bench/%1.jpg").arg(i);
            asset.creationDate = 1.6e9 + i * 600.0;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        // The memory library applies a write by sorting all its photos again on
        // this thread; the real one writes on a worker. Held, the queued writes
        // cost the grid nothing, as in the program.
        service.holdWrites = true;
        filters = std::make_unique<Filters>(settings);
        filters->setAll(library.sharedAssets());
        // 5,000 photos already rated, as after a few sessions.
        QStringList rated;
        for (int i = 0; i < photoCount; i += 20)
            rated << library.assets()[size_t(i)].localIdentifier;
        Review::rate(rated, 3.0, container->mainContext());
        turn();
        thumb = QImage(224, 224, QImage::Format_RGB32);
        thumb.fill(QColor(90, 120, 150));
        judgements = std::make_unique<Judgements>(container->mainContext(), &library);
        judged = std::make_unique<JudgedReviews>(container->mainContext(), &library);
        grid = std::make_unique<GridView>(&library, &monitor, filters.get(), &features, &focus, judgements.get(),
                                          judged.get(), nullptr, &settings);
        grid->resize(1280, 820);
        prefill(0, 200);
        grid->show();
        turn(4);
        canvas = QImage(grid->tileGrid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }

    // The thumbnails of a range of photos into the memory cache, under the
    // keys the tiles ask for (side 140 × 1.6 at one pixel per point).
    void prefill(qsizetype first, qsizetype end)
    {
        MemoryImageCache& cache = library.imageManager().memoryCache();
        const auto& assets = library.assets();
        for (qsizetype i = std::max<qsizetype>(0, first); i < std::min<qsizetype>(end, photoCount); ++i) {
            const Asset& a = assets[size_t(i)];
            const QString fileKey = QStringLiteral("%1\n%2\n%3").arg(a.path).arg(a.fileSize).arg(a.modified, 0, 'f', 6);
            cache.insert(fileKey + QStringLiteral("\n224x224/1"), fileKey, thumb);
        }
    }

    void render(const QRegion& region = {})
    {
        QWidget* viewport = grid->tileGrid()->viewport();
        if (region.isEmpty())
            viewport->render(&canvas);
        else
            viewport->render(&canvas, region.boundingRect().topLeft(), region);
    }

    // Scrolls so that `row` is the top row and lets every tile there get its image.
    void showRow(qsizetype row)
    {
        TileGrid* tiles = grid->tileGrid();
        const int columns = tiles->tileLayout().columns();
        prefill(row * columns - 2 * columns, row * columns + 12 * columns);
        tiles->setScrollOffset(tiles->tileLayout().itemRect(row * columns).top());
        turn(3);
    }
};

std::unique_ptr<World> theWorld;

World& world()
{
    if (!theWorld)
        theWorld = std::make_unique<World>();
    return *theWorld;
}

void BM_PaintViewport(benchmark::State& state)
{
    World& w = world();
    w.showRow(4000);
    w.render(); // images scaled once for their tiles
    for (auto _ : state) {
        const auto start = Clock::now();
        w.render();
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["tiles"] = double(w.grid->tileGrid()->shownItems().second - w.grid->tileGrid()->shownItems().first);
}
BENCHMARK(BM_PaintViewport)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The first paint of a screen of tiles whose images just arrived: each is cut and scaled once.
void BM_PaintViewportFreshImages(benchmark::State& state)
{
    World& w = world();
    qsizetype row = 100;
    for (auto _ : state) {
        row += 10;
        w.showRow(row);
        const auto start = Clock::now();
        w.render();
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_PaintViewportFreshImages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Page by page from the top to the bottom, as a held Page Down would: the
// monitor's 120 Hz ticks report the longest gap of the GUI thread.
void BM_ScrollTopToBottom(benchmark::State& state)
{
    World& w = world();
    TileGrid* tiles = w.grid->tileGrid();
    const int columns = tiles->tileLayout().columns();
    const int page = tiles->viewport()->height();
    double worst = 0;
    int steps = 0;
    for (auto _ : state) {
        tiles->setScrollOffset(0);
        turn();
        FrameWatch watch; // a fresh worst gap for this run
        const auto start = Clock::now();
        const int bottom = tiles->verticalScrollBar()->maximum();
        for (int offset = 0; offset <= bottom; offset += page) {
            watch.frame([&] {
                const qsizetype first = tiles->tileLayout().itemsWithin(offset, offset + 1 + page).first;
                w.prefill(first, first + 12 * columns);
                tiles->setScrollOffset(offset);
                turn(2);
                w.render();
            });
            ++steps;
        }
        state.SetIterationTime(secondsSince(start));
        worst = std::max(worst, watch.worstStallMs());
    }
    state.counters["worstStallMS"] = worst;
    state.counters["pages"] = double(steps) / double(state.iterations());
    state.counters["thumbsLoaded"] = w.monitor.thumbsLoaded();
}
BENCHMARK(BM_ScrollTopToBottom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A digit on the focused tile: the key (find or create the Review, rate,
// save, queue the library write, move the focus), the next turns (the store's
// change reaches the grid's query and the visible list), and the repaint of
// the tiles that changed. `fresh:1` rates photos without a Review yet.
void BM_DigitKeyToRepaintedTile(benchmark::State& state)
{
    World& w = world();
    const bool fresh = state.range(0) == 1;
    TileGrid* tiles = w.grid->tileGrid();
    w.showRow(fresh ? 9000 : 8000);
    const auto [first, end] = tiles->shownItems();
    qsizetype index = first + 1;
    int digit = 1;
    double keyTime = 0;
    double turnTime = 0;
    for (auto _ : state) {
        // Photos every 20th of which is rated: step to one that has (or has not) a Review.
        while ((index % 20 == 0) == fresh || index + 1 >= end)
            index = index + 1 >= end ? first + 1 : index + 1;
        const QString id = w.grid->visible()[index].localIdentifier;
        w.focus.setID(id);
        turn();
        digit = digit % 5 + 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit, Qt::NoModifier, QString::number(digit));
        const auto start = Clock::now();
        QApplication::sendEvent(tiles, &press);
        const auto keyed = Clock::now();
        turn(3);
        const auto turned = Clock::now();
        w.render(tiles->tileRect(index).united(tiles->tileRect(index + 1)));
        state.SetIterationTime(secondsSince(start));
        keyTime += std::chrono::duration<double, std::micro>(keyed - start).count();
        turnTime += std::chrono::duration<double, std::micro>(turned - keyed).count();
        ++index;
    }
    state.counters["keyUs"] = keyTime / double(state.iterations());
    state.counters["turnsUs"] = turnTime / double(state.iterations());
}
BENCHMARK(BM_DigitKeyToRepaintedTile)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    WidgetHost host(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWorld.reset(); // before the application goes
    return 0;
}
