// The import browser over a folder of 5,000 photos whose thumbnails are in
// memory: painting a full window of tiles, scrolling from top to bottom a page
// at a time and in small steps (frame times and the worst stall of the GUI
// thread), and one rating key from the press to the repainted tile.

#include "BenchSupport.h"

#include "import/ImportBrowserState.h"
#include "import/ImportFiles.h"
#include "import/ImportImages.h"
#include "import/ImportSession.h"
#include "model/PerfMonitor.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "ui/import/ImportBrowser.h"
#include "ui/import/ImportGrid.h"
#include "ui/import/ImportTile.h"

#include <QPainter>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

constexpr int photoCount = 5000;
using Clock = std::chrono::steady_clock;

// A window of the browser over a folder of small real JPEG files, scanned,
// thumbnailed and scored as the program does; the thumbnails the grid shows
// are then put in memory at their real size (400 × 300).
struct World
{
    QTemporaryDir folder;
    Settings settings{QStringLiteral("bench-import")};
    std::unique_ptr<ImportSession> session;
    std::unique_ptr<ImportBrowser> browser;
    QImage thumb;
    QImage canvas;

    World()
    {
        settings.setDouble(QStringLiteral("import.thumb"), 170);
        settings.setString(QStringLiteral("import.order"), QStringLiteral("date"));
        QImage small(32, 24, QImage::Format_RGB32);
        ImportFiles::Scores scores;
        for (int i = 0; i < photoCount; ++i) {
            small.fill(QColor::fromHsv(i % 360, 160, 200));
            const QString name = QStringLiteral("DSC_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            small.save(folder.filePath(name), "JPEG", 80);
            scores[name] = ImportScore{float(i % 100) / 100.0f - 0.5f, i % 50 == 0};
        }
        // Scored in an earlier review of the folder, so the scoring pass has nothing left to do.
        if (!ImportFiles::writeScores(
                scores, ImportFiles::file(ImportFiles::storeName(folder.path()), QStringLiteral("-scores"))))
            fail("cannot write the scores of the earlier review");
        session = ImportSession::open(folder.path(), settings);
        browser = std::make_unique<ImportBrowser>(*session, settings, [] {});
        browser->resize(1100, 760);
        browser->show();
        if (!QTest::qWaitFor([&] { return browser->isStartupDone(); }, 600000))
            qFatal("the folder was not read in time");
        thumb = QImage(400, 300, QImage::Format_RGB32);
        thumb.fill(QColor(90, 120, 150));
        ImportImages::thumbnails().clear();
        canvas = QImage(grid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }

    ImportGrid* grid() const { return browser->grid(); }

    // The thumbnails of a range of photos into memory under the keys tiles look up.
    void prefill(qsizetype first, qsizetype end)
    {
        const auto& items = session->items();
        for (qsizetype i = std::max<qsizetype>(0, first); i < std::min<qsizetype>(end, qsizetype(items.size())); ++i)
            ImportImages::thumbnails().insert(ImportImages::key(items[size_t(i)].url, ImportImages::gridSide), thumb);
    }

    void render() { grid()->viewport()->render(&canvas); }

    void showRow(qsizetype row)
    {
        const int columns = grid()->tileLayout().columns();
        prefill(row * columns - 2 * columns, row * columns + 12 * columns);
        grid()->setScrollOffset(grid()->tileLayout().itemRect(row * columns).top());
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
    w.showRow(300);
    w.render(); // images scaled once for their tiles
    double cpu = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        w.render();
        cpu += threadCpuMs() - cpuStart;
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["guiCpuMS"] = cpu / double(state.iterations());
    const auto [first, end] = w.grid()->shownItems();
    state.counters["tiles"] = double(end - first);
    state.counters["columns"] = w.grid()->tileLayout().columns();
}
BENCHMARK(BM_PaintViewport)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The tiles alone: 48 painted into an image, their pictures already scaled.
void BM_PaintTiles(benchmark::State& state)
{
    ImportItem item;
    item.id = QStringLiteral("a.jpg");
    item.url = QStringLiteral("/bench/a.jpg");
    QImage thumb(400, 300, QImage::Format_RGB32);
    thumb.fill(QColor(90, 120, 150));
    ImportTile tile(item, thumb);
    QImage canvas(1100, 700, QImage::Format_ARGB32_Premultiplied);
    const ImportDecision decision{state.range(0) ? 3 : 0, false, std::nullopt};
    for (auto _ : state) {
        QPainter painter(&canvas);
        for (int i = 0; i < 48; ++i)
            tile.paint(painter, QRect(6 + (i % 6) * 182, 6 + (i / 6) * 182 % 600, 176, 176), decision, false);
    }
}
BENCHMARK(BM_PaintTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Scrolling by `step` pixels a frame from the top to the bottom (a page for a
// held Page Down, 40 for a wheel or trackpad): each frame moves, lets the
// grid take its new tiles, and paints. Frame times and the monitor's 120 Hz
// ticks report the slowest frame and the longest gap of the GUI thread.
void BM_ScrollTopToBottom(benchmark::State& state)
{
    World& w = world();
    TileGrid* tiles = w.grid();
    const int columns = tiles->tileLayout().columns();
    const int step = state.range(0) > 0 ? int(state.range(0)) : tiles->viewport()->height();
    double worstStall = 0;
    double worstFrame = 0;
    double worstCpu = 0;
    double cpu = 0;
    double frameSum = 0;
    double frames = 0;
    for (auto _ : state) {
        tiles->setScrollOffset(0);
        turn();
        FrameWatch watch;
        const auto start = Clock::now();
        const int bottom = tiles->verticalScrollBar()->maximum();
        for (int offset = 0; offset <= bottom; offset += step) {
            const qsizetype first = tiles->tileLayout().itemsWithin(offset, offset + 1).first;
            // Outside the timing: the thumbnails of the rows ahead are in memory, as after the prefetch.
            state.PauseTiming();
            w.prefill(first, first + 10 * columns);
            state.ResumeTiming();
            watch.frame([&] {
                tiles->setScrollOffset(offset);
                turn(2);
                w.render();
            });
        }
        state.SetIterationTime(secondsSince(start));
        worstStall = std::max(worstStall, watch.worstStallMs());
        worstFrame = std::max(worstFrame, watch.worstFrameMs());
        worstCpu = std::max(worstCpu, watch.worstCpuMs());
        cpu += watch.cpuSumMs();
        frameSum += watch.frameSumMs();
        frames += watch.frames();
    }
    state.counters["frames"] = frames / double(state.iterations());
    state.counters["worstFrameMS"] = worstFrame;
    state.counters["worstStallMS"] = worstStall;
    state.counters["guiCpuMeanMS"] = cpu / frames;
    state.counters["guiCpuWorstMS"] = worstCpu;
    state.counters["meanFrameMS"] = frameSum / frames;
}
BENCHMARK(BM_ScrollTopToBottom)->Arg(0)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A digit on the current tile: rate, schedule the save, move on, and repaint.
void BM_DigitKeyToRepaintedTile(benchmark::State& state)
{
    World& w = world();
    w.showRow(200);
    TileGrid* tiles = w.grid();
    const auto [first, end] = tiles->shownItems();
    qsizetype index = first + 1;
    int digit = 1;
    double cpu = 0;
    for (auto _ : state) {
        if (index + 1 >= end)
            index = first + 1;
        w.browser->state().setCurrentID(w.browser->state().shown()[size_t(index)].id);
        turn();
        digit = digit % 5 + 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit, Qt::NoModifier, QString::number(digit));
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        QApplication::sendEvent(tiles, &press);
        turn(2);
        w.render();
        cpu += threadCpuMs() - cpuStart;
        state.SetIterationTime(secondsSince(start));
        ++index;
    }
    state.counters["guiCpuUs"] = cpu * 1000.0 / double(state.iterations());
}
BENCHMARK(BM_DigitKeyToRepaintedTile)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    WidgetHost host(argc, argv, true); // its timing lines are kept in memory too
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWorld.reset(); // before the application goes
    return 0;
}
