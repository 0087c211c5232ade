// The pair review's keys, offscreen, against real JPEG files and a real store:
// from an arrow key to the next duel's two photos painted at display size,
// with the photos ahead warmed as the review asks for them. Reports the whole
// wait and the GUI thread's own part of it (the key: the duel, its save and
// the new layout; the paint). "CPU" is the GUI thread's CPU time per step,
// the polling while it waits for the images included (an upper bound of its own work).

#include "BenchSupport.h"

#include "model/Focus.h"
#include "model/JudgementSchema.h"
#include "model/Series.h"
#include "photos/Judgements.h"
#include "photos/PairReview.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "ui/common/AssetImage.h"
#include "ui/pairs/DuelArea.h"
#include "ui/pairs/DuelSide.h"
#include "ui/pairs/PairView.h"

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

constexpr int burstCount = 12;
constexpr int burstSize = 6;
const QSize photoSize(3000, 2000);

const QStringList& photos()
{
    static QTemporaryDir dir;
    static const QStringList paths = makePhotos(dir, burstCount * burstSize, photoSize);
    return paths;
}

struct Rig
{
    Rig()
    {
        const QStringList& paths = photos();
        addPhotoFiles(service, paths, photoSize);
        container = openStore(store.filePath(QStringLiteral("corvellane.store")));
        QCoro::waitFor(library.start());
        ModelContext* context = container->mainContext();
        for (int b = 0; b < burstCount; ++b) {
            QStringList members;
            for (int i = 0; i < burstSize; ++i)
                members << library.assets()[size_t(b * burstSize + i)].localIdentifier;
            context->insert(std::make_unique<Series>(members));
        }
        if (context->save())
            fail("the bursts cannot be stored");
        settings.remove(PairReview::minimumSizeKey);
        judgements = std::make_unique<Judgements>(context, &library);
        view = std::make_unique<PairView>(&similarity, &focus, judgements.get(), &settings);
        view->resize(1440, 900);
        view->show();
        QApplication::setActiveWindow(view.get());
        settleImages();
    }

    bool showsFinal(const QString& left, const QString& right) const
    {
        for (DuelSide* side : {view->area()->champion(), view->area()->challenger()}) {
            const AssetImage* image = side->image();
            const QString& expected = side->isChampion() ? left : right;
            if (image->asset().localIdentifier != expected || image->image().isNull() || image->isDegraded())
                return false;
        }
        return true;
    }

    // Until the decodes started so far have landed and both sides show their final image.
    void settleImages()
    {
        for (int round = 0; round < 2000; ++round) {
            library.imageManager().waitForDecodes();
            QCoreApplication::processEvents();
            if (view->page() != PairView::Page::duel)
                break;
            const auto duel = view->review()->duel();
            if (duel && showsFinal(duel->champion.localIdentifier, duel->challenger.localIdentifier))
                break;
        }
        QCoreApplication::processEvents();
    }

    QTemporaryDir store;
    Settings settings{QStringLiteral("corvellane-bench-pairs")};
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<Judgements> judgements;
    Similarity similarity;
    Focus focus;
    std::unique_ptr<PairView> view;
};

// One arrow key, from the key to the next duel's two photos painted at display
// size. The photos ahead were warmed by the review after the previous duel.
void BM_NextDuelOnScreen(benchmark::State& state)
{
    auto rig = std::make_unique<Rig>();
    double worst = 0;
    double keyWorst = 0;
    double paintWorst = 0;
    double keyTotal = 0;
    double paintTotal = 0;
    double cpuWorst = 0;
    int steps = 0;
    bool right = false;
    for (auto _ : state) {
        if (rig->view->page() != PairView::Page::duel) {
            state.PauseTiming();
            rig = std::make_unique<Rig>();
            state.ResumeTiming();
        }
        rig->library.imageManager().waitForDecodes();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        QKeyEvent key(QEvent::KeyPress, right ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
        QApplication::sendEvent(rig->view.get(), &key);
        const double keyMs = timer.nsecsElapsed() / 1e6;
        right = !right;
        const auto duel = rig->view->review()->duel();
        if (duel) {
            const QString left = duel->champion.localIdentifier;
            const QString rightID = duel->challenger.localIdentifier;
            while (!rig->showsFinal(left, rightID))
                QCoreApplication::processEvents();
        }
        QElapsedTimer paint;
        paint.start();
        rig->view->repaint();
        const double paintMs = paint.nsecsElapsed() / 1e6;
        const double ms = timer.nsecsElapsed() / 1e6;
        cpuWorst = std::max(cpuWorst, threadCpuMs() - cpuStart);
        worst = std::max(worst, ms);
        keyWorst = std::max(keyWorst, keyMs);
        paintWorst = std::max(paintWorst, paintMs);
        keyTotal += keyMs;
        paintTotal += paintMs;
        ++steps;
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        rig->settleImages(); // the warming of the next duels lands before the next key
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
    state.counters["cpu_worst_ms"] = cpuWorst;
    state.counters["key_ms"] = keyTotal / std::max(1, steps);
    state.counters["key_worst_ms"] = keyWorst;
    state.counters["paint_ms"] = paintTotal / std::max(1, steps);
    state.counters["paint_worst_ms"] = paintWorst;
}
BENCHMARK(BM_NextDuelOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3);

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
    photos();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::setSink(nullptr);
    return 0;
}
