// The filter sidebar over 100,000 photos, each with analysis values for all
// 38 measures and a third of them rated: the GUI thread's part of one change
// (write the choice, take the snapshot, show the new counts, repaint the
// sidebar), the count itself on a worker thread, and a whole change from the
// click to the new counts on screen through the event loop.

#include "BenchSupport.h"

#include "model/FeatureIndex.h"
#include "model/FilterCount.h"
#include "model/Filters.h"
#include "model/JudgementSchema.h"
#include "model/Measure.h"
#include "model/MeasurePacking.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "platform/system/WorkerPool.h"
#include "ui/filters/FilterPanel.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <random>

using namespace corvellane;

namespace {

constexpr int photoCount = 100000;

struct World
{
    QTemporaryDir folder;
    std::unique_ptr<ModelContainer> container;
    Settings settings{QStringLiteral("bench-filterpanel")};
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Filters> filters;
    FeatureIndex features;
    std::unique_ptr<FilterPanel> panel;
    QImage canvas;

    World()
    {
        container = ModelContainer::open(JudgementSchema::schema(),
                                         {folder.filePath(QStringLiteral("corvellane.store")), false}, nullptr);
        ModelContext* context = container->mainContext();
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < photoCount; ++i) {
            Asset asset;
            asset.localIdentifier
                = QStringLiteral("%1-0000-4000-8000-000000000000/L0/001").arg(i, 8, 16, QLatin1Char('0')).toUpper();
            asset.path = QStringLiteral("/bench/%1.jpg").arg(i);
            asset.creationDate = 1.5e9 + i * 1200.0;
            service.addAsset(asset);

            Review* review = context->insert(std::make_unique<Review>(asset.localIdentifier));
            review->setSharpness(unit(rng));
            review->setExposure(unit(rng));
            review->setFaces(qint64(rng() % 3));
            review->setEyesClosed(review->faces() > 0 && unit(rng) < 0.2 ? 1 : 0);
            review->setIsScreenshot(unit(rng) < 0.02);
            std::vector<std::pair<quint8, float>> values;
            for (const Measure& m : Measure::all())
                values.emplace_back(m.code, m.kind == Measure::Kind::flag ? float(rng() & 1) : float(unit(rng)));
            review->setMeasures(MeasurePacking::pack(values));
            if (i % 3 == 0)
                review->set(unit(rng) * 5);
            if (i % 40 == 0)
                review->setMarkedForDeletion(true);
        }
        if (context->save())
            qFatal("the store refused the bench's Reviews");
        QCoro::waitFor(library.start());
        filters = std::make_unique<Filters>(settings);
        filters->setAll(library.sharedAssets());
        QCoro::waitFor(features.load(context));
        filters->setMeasure(Measure::all().front().code);
        panel = std::make_unique<FilterPanel>(library, *filters, features, settings, context);
        panel->count().setPause(0);
        panel->resize(240, 900);
        panel->show();
        settle();
        canvas = QImage(panel->size(), QImage::Format_ARGB32_Premultiplied);
    }

    void settle()
    {
        while (panel->count().isCounting())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // A grade in or out, the way a click on its cell writes it.
    void toggleGrade(bool on)
    {
        filters->setGrades(on ? FilterChoice::Grades{FilterChoice::Grade::four, FilterChoice::Grade::five}
                              : FilterChoice::Grades{});
    }
};

std::unique_ptr<World> theWorld;

World& world()
{
    if (!theWorld)
        theWorld = std::make_unique<World>();
    return *theWorld;
}

// The GUI thread's part of one change: the choice written (the model's
// change handling, the recount key), the snapshot, the counts shown and the
// sidebar repainted. The count in between runs on a worker (below).
void BM_PanelChangeOnGuiThread(benchmark::State& state)
{
    World& w = world();
    w.settle();
    const FilterTally tally = FilterTally::count(w.panel->count().takeSnapshot());
    bool on = false;
    for (auto _ : state) {
        w.toggleGrade(on = !on);
        const FilterTally::Input input = w.panel->count().takeSnapshot();
        w.panel->count().show(tally);
        w.panel->render(&w.canvas);
        benchmark::DoNotOptimize(input.grades.data());
    }
    w.toggleGrade(false);
    w.settle();
}
BENCHMARK(BM_PanelChangeOnGuiThread)->Unit(benchmark::kMillisecond);

// The recount off the GUI thread: the count of one snapshot on a worker.
void BM_PanelCountOnWorker(benchmark::State& state)
{
    World& w = world();
    w.settle();
    const FilterTally::Input input = w.panel->count().takeSnapshot();
    qint64 total = 0;
    for (auto _ : state)
        total = QtConcurrent::run(workerPool(), [&input] { return FilterTally::count(input); }).result().total;
    state.counters["total"] = double(total);
}
BENCHMARK(BM_PanelCountOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole change without the pause: from the write to the new counts stored.
void BM_PanelChangeToNewCounts(benchmark::State& state)
{
    World& w = world();
    w.settle();
    bool on = false;
    for (auto _ : state) {
        w.toggleGrade(on = !on);
        w.settle();
    }
    w.toggleGrade(false);
    w.settle();
}
BENCHMARK(BM_PanelChangeToNewCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::WidgetHost host(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWorld.reset(); // before the application goes
    return 0;
}
