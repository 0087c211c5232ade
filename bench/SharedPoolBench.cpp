// The window's turns while "sync now" reads and merges another installation's
// large file, on a machine of one core: Qt's shared pool is limited to one
// thread, as Qt sizes it there, and the GUI thread "paints" each frame with an
// image scaling that Qt splits over that pool and waits for, as its raster
// painter does with large fills and lines.

#include "BenchSupport.h"
#include "PeerRatings.h"
#include "TurnProbe.h"

#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/system/Settings.h"
#include "platform/vision/VisualFingerprint.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFile.h"
#include "sync/SyncFolder.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

using namespace corvellane;
using corvellane::bench::fail;
using corvellane::bench::TurnProbe;

namespace {

int printCount()
{
    const int count = qEnvironmentVariableIntValue("SP_PRINTS");
    return count > 0 ? count : 150'000;
}

// Another installation's file of fingerprints (150,000 by default, about 320 MB,
// the file of the freeze reported), made once, for photos this library (held
// in memory, of one photo) does not hold: the read is nearly all of the sync.
struct Fixture
{
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    Fixture()
    {
        if (!shared.isValid())
            fail("no temporary folder");
        SyncFile::Payload payload;
        payload.writtenAt = 1'750'000'000.0;
        payload.deviceName = QStringLiteral("Studio");
        QByteArray vector(VisualFingerprint::storedBytes, Qt::Uninitialized);
        const int count = printCount();
        payload.prints.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            for (qsizetype b = 0; b < vector.size(); ++b)
                vector[b] = char((b * 131 + i * 7) & 0xff);
            payload.prints.push_back({bench::peerCloudID(i), vector, 1'500'000'000.0 + i});
        }
        const QString file
            = QDir(shared.path())
                  .filePath(QStringLiteral("pindlex-1a2b3c4d-fingerprints.") + SyncFolder::fileExtension);
        if (SyncFile::write(payload, file))
            fail("cannot write the shared file", file);
        Asset asset;
        asset.localIdentifier = bench::peerLocalID(-1);
        photos.addAsset(asset);
        QCoro::waitFor(library.start());
        if (library.assetCount() != 1)
            fail("the library did not load");
    }

    QTemporaryDir shared;
    MemoryPhotoService photos;
    PhotoLibrary library{&photos};
};

// A frame's worth of painting that Qt splits over its shared pool and waits
// for: a smooth scaling of a 1600 × 1600 picture to half its size, in
// segments of 64 K source pixels, as the window scales a large photo.
class Painter
{
public:
    Painter()
        : m_image(1600, 1600, QImage::Format_ARGB32_Premultiplied)
    {
        m_image.fill(Qt::darkCyan);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const QImage scaled = m_image.scaled(800, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(scaled.constBits());
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }

private:
    QImage m_image;
    QTimer m_timer;
};

// One whole "sync now" into a fresh store: the read, the merge, the export of
// this installation's file.
void BM_WindowTurnsDuringSync(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    double longest = 0;
    double stalled = 0;
    double over100 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir data;
        std::unique_ptr<ModelContainer> container = bench::openStore(data.filePath(QStringLiteral("corvellane.store")));
        Settings settings(QStringLiteral("corvellane-bench-") + QUuid::createUuid().toString(QUuid::Id128));
        if (SyncFolder::remember(fixture.shared.path(), settings))
            fail("cannot choose the shared folder");
        Similarity similarity;
        LibrarySync sync(settings);
        Painter painter;
        TurnProbe probe(10);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        painter.start();
        probe.start();
        QCoro::waitFor(sync.synchronise(container->mainContext(), &similarity, &fixture.library, false));
        probe.stop();
        painter.stop();
        state.SetIterationTime(bench::secondsSince(started));
        state.PauseTiming();
        if (!sync.lastRead())
            fail("the sync read nothing", sync.summary().value_or(QString()));
        longest = std::max(longest, probe.longest());
        stalled += probe.stalledMs();
        over100 += probe.over100();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["longestTurnMs"] = longest;
    state.counters["stalledMs"] = stalled / n;
    state.counters["turnsOver100ms"] = over100 / n;
}
BENCHMARK(BM_WindowTurnsDuringSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // One core: Qt's shared pool has one thread.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
