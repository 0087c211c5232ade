// The cull view's keys, offscreen, against real JPEG files and a real store:
// a step to the next photo until it is painted at display size (neighbours
// prefetched), and rating with advance through 1,000 photos under the
// "unrated" filter, watched by the performance monitor. Also the high-water
// mark of the memory cache that the prefetch fills.

#include "BenchSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/JudgementSchema.h"
#include "model/PerfMonitor.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "ui/common/AssetImage.h"
#include "ui/cull/CullView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

// Everything the view needs, real: the library over the files, the store in
// a temporary folder, the filter model, the monitor on its 120 Hz timer.
struct Rig
{
    explicit Rig(const QStringList& paths, QSize pixels)
    {
        addPhotoFiles(service, paths, pixels);
        container = openStore(store.filePath(QStringLiteral("corvellane.store")));
        QCoro::waitFor(library.start());
        filters = std::make_unique<Filters>(settings);
        filters->setAll(library.sharedAssets());
        judgements = std::make_unique<Judgements>(container->mainContext(), &library);
        judged = std::make_unique<JudgedReviews>(container->mainContext(), &library);
        view = std::make_unique<CullView>(&library, filters.get(), &monitor, &features, &focus, judgements.get(),
                                          judged.get(), nullptr, &settings);
        view->resize(1440, 900);
        view->show();
        QApplication::setActiveWindow(view.get());
        settleImages();
    }

    // Until the decodes started so far have landed and the stage shows its final image.
    void settleImages()
    {
        for (int round = 0; round < 2000; ++round) {
            library.imageManager().waitForDecodes();
            QCoreApplication::processEvents();
            const AssetImage* image = view->stageImage();
            if (!view->current() || (!image->image().isNull() && !image->isDegraded()))
                break;
        }
        QCoreApplication::processEvents();
    }

    void press(int key, const QString& text = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        view->handleKey(&event);
    }

    QTemporaryDir store;
    Settings settings{QStringLiteral("corvellane-bench-cull")};
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    std::unique_ptr<JudgedReviews> judged;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<Filters> filters;
    FeatureIndex features;
    Focus focus;
    PerfMonitor monitor;
    std::unique_ptr<CullView> view;
};

QTemporaryDir& photoFolder()
{
    static QTemporaryDir dir;
    return dir;
}

const QStringList& stepPhotos()
{
    static const QStringList paths = makePhotos(photoFolder(), 60, QSize(3000, 2000));
    return paths;
}

const QStringList& runPhotos()
{
    static QTemporaryDir dir;
    static const QStringList paths = makePhotos(dir, 1000, QSize(1200, 800));
    return paths;
}

// One right arrow, from the key to the next photo painted at display size,
// with the neighbours cached ahead as the view asks for them.
void BM_StepToNextPhoto(benchmark::State& state)
{
    Rig rig(stepPhotos(), QSize(3000, 2000));
    rig.settings.setBool(CullView::stripKey, true);
    rig.settings.setBool(CullView::metadataKey, true);
    double worst = 0;
    qint64 highWater = 0;
    for (auto _ : state) {
        if (rig.view->index() + 1 >= rig.view->workingSet().size()) {
            state.PauseTiming();
            rig.press(Qt::Key_Left);
            rig.view->step(-int(rig.view->index()));
            rig.settleImages();
            state.ResumeTiming();
        }
        // The neighbours of where the view stands are in the cache.
        rig.library.imageManager().waitForDecodes();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        rig.press(Qt::Key_Right);
        const QString expected = rig.view->current()->localIdentifier;
        AssetImage* image = rig.view->stageImage();
        while (image->image().isNull() || image->isDegraded() || image->asset().localIdentifier != expected)
            QCoreApplication::processEvents();
        rig.view->stage()->repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
        highWater = std::max(highWater, rig.library.imageManager().memoryCache().bytes());
        state.PauseTiming();
        rig.settleImages(); // the index task's prefetch lands before the next step
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
    state.counters["cache_high_MB"] = double(highWater) / (1024.0 * 1024.0);
    state.counters["cache_bound_MB"] = double(rig.library.imageManager().memoryCache().byteLimit()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StepToNextPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3);

// A person rating every photo of a 1,000-photo "unrated" filter, one key a
// photo, each next photo shown before the next key (as a person waits for it).
void BM_RateThrough1000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(runPhotos(), QSize(1200, 800));
        rig.filters->setGrades({Filters::Grade::unrated});
        QCoreApplication::processEvents();
        rig.settleImages();
        state.ResumeTiming();

        // Watches the run alone: the set-up above blocks on decodes by design.
        PerfMonitor watch;
        QElapsedTimer total;
        total.start();
        double worstKey = 0;
        double worstKeyCpu = 0;
        qint64 highWater = 0;
        int keys = 0;
        const QString digits = QStringLiteral("12345");
        while (rig.view->current() && keys < 1000) {
            QElapsedTimer key;
            key.start();
            const double cpuBefore = threadCpuMs();
            rig.press(Qt::Key_unknown, QString(digits[keys % 5]));
            QCoreApplication::processEvents();
            worstKey = std::max(worstKey, key.nsecsElapsed() / 1e6);
            worstKeyCpu = std::max(worstKeyCpu, threadCpuMs() - cpuBefore);
            ++keys;
            // Until the next photo is on the stage, events flowing as the loop runs them.
            for (int spin = 0; spin < 100000 && rig.view->current(); ++spin) {
                const AssetImage* image = rig.view->stageImage();
                if (!image->image().isNull())
                    break;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            }
            highWater = std::max(highWater, rig.library.imageManager().memoryCache().bytes());
        }
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        if (keys != 1000 || rig.view->workingSet().size() != 0) {
            std::fprintf(stderr, "keys %d, left %lld\n", keys, qint64(rig.view->workingSet().size()));
            fail("the run did not rate every photo once");
        }
        state.counters["keys"] = keys;
        state.counters["worst_key_ms"] = worstKey;
        state.counters["worst_key_cpu_ms"] = worstKeyCpu;
        state.counters["perf_worst_stall_ms"] = watch.worstStallMS();
        state.counters["cache_high_MB"] = double(highWater) / (1024.0 * 1024.0);
        state.counters["cache_bound_MB"]
            = double(rig.library.imageManager().memoryCache().byteLimit()) / (1024.0 * 1024.0);
        state.PauseTiming();
        rig.view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RateThrough1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ImagingLibraries::initialize(argv[0]);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Log::setSink(std::make_shared<QuietLog>());
    stepPhotos();
    runPhotos();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    return 0;
}
