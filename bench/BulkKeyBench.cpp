// Select All and a digit in the program's own window over a folder of 100,000
// photos: the main window as the program builds it (store, folder library,
// grid, filter counts, inspector), offscreen, the keys sent to the grid as a
// user types them. Measured by the program's own STALL lines (its monitor of
// the GUI thread), from the key until the last sidecar is written.

#include "BenchPhotos.h"
#include "BenchSupport.h"
#include "ProgramWindow.h"

#include "app/RootView.h"
#include "model/Focus.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/MemoryLimits.h"
#include "platform/system/Paths.h"
#include "ui/common/Appearance.h"
#include "ui/common/TileGrid.h"
#include "ui/grid/GridView.h"
#include "ui/window/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMutex>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

// BENCH_PHOTOS=N runs over N photos instead, for a quicker look with a profiler.
const int photoCount
    = qEnvironmentVariableIntValue("BENCH_PHOTOS") > 0 ? qEnvironmentVariableIntValue("BENCH_PHOTOS") : 100'000;
constexpr QSize windowSize(1440, 900);

// Keeps the program's STALL lines (the GUI thread's gaps over 100 ms) while
// recording; every other line goes nowhere.
class StallLog final : public LogSink
{
public:
    void write(const LogRecord& record) override
    {
        if (!record.message.startsWith(QLatin1String("STALL ")))
            return;
        const double ms = record.message.section(QLatin1Char(' '), 1, 1).toDouble();
        QMutexLocker lock(&m_mutex);
        if (!m_recording)
            return;
        m_stalls.push_back(ms);
        // Each stall's end on the monotonic clock, to line up with a profile
        // taken with `perf record -k CLOCK_MONOTONIC`.
        if (showTimes)
            std::fprintf(stderr, "STALLAT %.6f %.0f\n",
                         std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                         ms);
    }
    bool isEnabled(QStringView category, LogLevel) const override { return category == QLatin1String("timing"); }

    void record()
    {
        QMutexLocker lock(&m_mutex);
        m_stalls.clear();
        m_recording = true;
    }
    std::vector<double> stop()
    {
        QMutexLocker lock(&m_mutex);
        m_recording = false;
        return std::exchange(m_stalls, {});
    }

private:
    const bool showTimes = qEnvironmentVariableIsSet("BENCH_STALL_TIMES");
    QMutex m_mutex;
    bool m_recording = false;
    std::vector<double> m_stalls;
};

StallLog* stallLog = nullptr;

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
}

// Every photo's rating was asked of the library as `stars`, and every write
// is over: the last sidecar is written.
bool allWritten(PhotoLibrary& library, int stars)
{
    if (library.hasPendingWrites())
        return false;
    const AssetList& assets = library.assets();
    return std::all_of(assets.begin(), assets.end(),
                       [&](const Asset& asset) { return library.heldRating(asset.localIdentifier) == stars; });
}

// Select All and 3 over every photo of a library seen for the first time; with
// `second`, a 4 over them all 20 s later, while most writes of the 3 are still
// queued. From the first key until every photo's sidecar holds the last digit.
void BM_SelectAllKeyInWindow(benchmark::State& state)
{
    const bool second = state.range(0) != 0;
    QTemporaryDir sources;
    const QStringList photos = makePhotos(sources, 20, QSize(160, 120));
    for (auto _ : state) {
        QTemporaryDir folder;
        linkPhotos(folder.path(), photoCount, photos);
        ProgramWindow program(folder.path(), windowSize);
        turn(4);
        RootView& root = *program.root;
        // The notes the program keeps beside its store, as main.cpp opens them.
        const QString data = Paths::dataDirectory();
        root.library().setWriteJournal(data + QStringLiteral("/unfinished-ratings"));
        root.library().setMarkJournal(data + QStringLiteral("/unfinished-marks"));
        root.judgements()->setBulkJournal(data + QStringLiteral("/bulk-judgements"));
        root.start();
        PhotoLibrary& library = root.library();
        GridView* grid = program.window->grid();
        if (!waitUntil([&] { return program.window->currentScreen() == grid && grid->visible().size() == photoCount; },
                       20 * 60'000))
            fail("the grid did not show the library");
        // The start's own work settles first: its stalls are not the key's.
        waitUntil([] { return false; }, 3000);
        root.focus().setID(grid->visible()[0].localIdentifier);
        TileGrid* tiles = grid->tileGrid();

        stallLog->record();
        const auto keyed = std::chrono::steady_clock::now();
        press(tiles, Qt::Key_A, Qt::ControlModifier);
        const double selectMs = secondsSince(keyed) * 1000.0;
        // Two keys a user types come turns apart, never in one.
        waitUntil([] { return false; }, 100);
        const auto digit = std::chrono::steady_clock::now();
        press(tiles, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
        const double digitMs = secondsSince(digit) * 1000.0;
        int last = 3;
        double secondMs = 0;
        bool queuedAtSecond = false;
        if (second) {
            waitUntil([] { return false; }, 20'000);
            queuedAtSecond = library.hasPendingWrites();
            const auto again = std::chrono::steady_clock::now();
            press(tiles, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
            secondMs = secondsSince(again) * 1000.0;
            last = 4;
        }
        if (!waitUntil([&] { return allWritten(library, last); }, 30 * 60'000))
            fail("the library did not take every rating");
        const double writtenS = secondsSince(keyed);
        const std::vector<double> stalls = stallLog->stop();
        // The second read of the sidecars written, once the tick of the last is past.
        if (!waitUntil([&] { return !program.service->isSettling(); }, 30 * 60'000))
            fail("the sidecars written were never read once more");
        const double settledS = secondsSince(keyed);
        state.SetIterationTime(writtenS);

        double sum = 0, longest = 0;
        for (const double ms : stalls) {
            sum += ms;
            longest = std::max(longest, ms);
        }
        state.counters["selectAllMs"] = selectMs;
        state.counters["digitMs"] = digitMs;
        if (second) {
            state.counters["secondDigitMs"] = secondMs;
            state.counters["queuedAtSecond"] = queuedAtSecond ? 1 : 0;
        }
        state.counters["stalls"] = double(stalls.size());
        state.counters["longestStallMs"] = longest;
        state.counters["stallSumMs"] = sum;
        state.counters["written_s"] = writtenS;
        state.counters["settled_s"] = settledS;
    }
}
BENCHMARK(BM_SelectAllKeyInWindow)
    ->ArgName("second")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("BENCH_MALLOC_DEFAULTS"))
        MemoryLimits::apply();
    WidgetHost host(argc, argv);
    auto log = std::make_shared<StallLog>();
    stallLog = log.get();
    Log::setSink(log);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(Appearance::darkPalette());
    ImagingLibraries::initialize(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    stallLog = nullptr;
    return 0;
}
