// Fingerprints from 24 MP JPEGs against libvips's own thumbnailer on the same
// files, grouping 100,000 fingerprints, and loading and regrouping the stored
// bursts of 100,000 photos. Run it on two cores: taskset -c 0,1 SimilarityBench

// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips8>

#include "model/Fingerprint.h"
#include "model/JudgementSchema.h"
#include "photos/BurstGrouping.h"
#include "photos/BurstStore.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/HalfFloat.h"
#include "platform/vision/VisualFingerprint.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace corvellane;

namespace {

constexpr int kJpegs = 12;
constexpr int kPrints = 100'000;

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "SimilarityBench: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

// A library of fingerprints as a camera makes them: events far apart, bursts of
// two to six frames a second apart that look nearly alike, singles between.
std::vector<BurstGrouping::Entry> makeEntries(int count)
{
    std::mt19937 rng(42);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<double> pause(5, 3000);
    std::vector<BurstGrouping::Entry> entries;
    entries.reserve(std::size_t(count));
    double t = 1.6e9;
    std::vector<float> base(VisualFingerprint::valueCount);
    auto unit = [](std::vector<float> v) {
        float norm = 0;
        for (float x : v)
            norm += x * x;
        for (float& x : v)
            x /= std::sqrt(norm);
        return v;
    };
    while (int(entries.size()) < count) {
        for (float& x : base)
            x = normal(rng);
        const int frames = rng() % 3 == 0 ? 2 + int(rng() % 5) : 1;
        for (int f = 0; f < frames && int(entries.size()) < count; ++f) {
            std::vector<float> frame = base;
            for (float& x : frame)
                x += 0.05f * normal(rng);
            entries.push_back({QStringLiteral("%1/L0/001").arg(entries.size(), 36, 10, QLatin1Char('0')), t,
                               HalfFloat::pack(VisualFingerprint::stored(unit(frame)))});
            t += 1;
        }
        t += pause(rng);
    }
    return entries;
}

struct Fixture
{
    QTemporaryDir folder;
    QStringList jpegs;
    std::vector<BurstGrouping::Entry> entries;
    std::unique_ptr<ModelContainer> store;

    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    // Written when a benchmark first needs them.
    const QStringList& photos()
    {
        if (!jpegs.isEmpty())
            return jpegs;
        // Baseline 24 MP JPEGs with a photo's amount of detail: gradients and grain.
        for (int i = 0; i < kJpegs; ++i) {
            vips::VImage xy = vips::VImage::xyz(6000, 4000);
            vips::VImage x = xy.extract_band(0), y = xy.extract_band(1);
            vips::VImage r = x * (200.0 / 6000) + 20 + 30 * (x * (0.002 * (i + 1))).sin();
            vips::VImage g = y * (180.0 / 4000) + 40;
            vips::VImage b = (x + y) * (150.0 / 10000) + 60 + 25 * (y * 0.003).cos();
            vips::VImage grain = vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 10.0));
            vips::VImage image = vips::VImage::bandjoin({r + grain, g + grain, b + grain})
                                     .cast(VIPS_FORMAT_UCHAR)
                                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
            const QString path = folder.filePath(QStringLiteral("photo%1.jpg").arg(i));
            image.jpegsave(path.toUtf8().constData(), vips::VImage::option()->set("Q", 90));
            jpegs << path;
        }
        return jpegs;
    }

    Fixture()
    {
        if (!folder.isValid())
            fail("no temporary folder");
        ImagingLibraries::initialize("SimilarityBench");
        entries = makeEntries(kPrints);

        store
            = ModelContainer::open(JudgementSchema::schema(), {folder.filePath(QStringLiteral("bench.store")), false});
        if (!store)
            fail("cannot open the store");
        ModelContext* context = store->mainContext();
        for (const BurstGrouping::Entry& entry : entries) {
            auto print = std::make_unique<Fingerprint>(entry.id, std::vector<float>{}, entry.takenAt);
            print->setVector(entry.vector);
            context->insert(std::move(print));
        }
        if (auto error = context->save())
            fail("cannot save", error->message);
        Similarity similarity;
        QCoro::waitFor(similarity.rebuildGroups(context));
        std::fprintf(stderr, "SimilarityBench: %lld bursts among %d fingerprints\n",
                     static_cast<long long>(similarity.groups().size()), kPrints);
        // The store copies its log into the file a second after a save, as it would in use.
        QEventLoop settle;
        QTimer::singleShot(3000, &settle, &QEventLoop::quit);
        settle.exec();
    }
};

void BM_Fingerprints24MP(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const QStringList& jpegs = fixture.photos();
    const int threads = int(state.range(0));
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int i = next++; i < jpegs.size(); i = next++)
                    if (!VisualFingerprint::compute(jpegs[i]))
                        ++failures;
            });
        for (std::thread& worker : workers)
            worker.join();
    }
    if (failures > 0)
        state.SkipWithError("a fingerprint failed");
    state.SetItemsProcessed(state.iterations() * jpegs.size());
}
BENCHMARK(BM_Fingerprints24MP)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: libvips's own command line thumbnailer, centre crop, same files.
void BM_VipsThumbnailCommand(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const QStringList& jpegs = fixture.photos();
    const QString command = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (command.isEmpty()) {
        state.SkipWithError("vipsthumbnail is not installed");
        return;
    }
    QTemporaryDir out;
    const QStringList arguments
        = QStringList{QStringLiteral("-s"),     QStringLiteral("320"), QStringLiteral("--smartcrop"),
                      QStringLiteral("centre"), QStringLiteral("-o"),  out.filePath(QStringLiteral("%s.jpg"))}
        + jpegs;
    for (auto _ : state) {
        QProcess process;
        process.start(command, arguments);
        if (!process.waitForFinished(600'000) || process.exitCode() != 0)
            state.SkipWithError("vipsthumbnail failed");
    }
    state.SetItemsProcessed(state.iterations() * jpegs.size());
}
BENCHMARK(BM_VipsThumbnailCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The decode alone, the floor for a fingerprint: `vips jpegload --shrink 8` of
// each file, two processes side by side as the two fingerprint threads are.
void BM_VipsJpegloadShrink8Command(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const QStringList& jpegs = fixture.photos();
    if (QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty()) {
        state.SkipWithError("vips is not installed");
        return;
    }
    QTemporaryDir out;
    QByteArray list;
    for (const QString& path : jpegs)
        list += path.toUtf8() + '\0';
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("xargs"),
                      {QStringLiteral("-0"), QStringLiteral("-P2"), QStringLiteral("-n1"), QStringLiteral("sh"),
                       QStringLiteral("-c"), QStringLiteral("vips jpegload \"$1\" \"$0/${1##*/}.v\" --shrink 8"),
                       out.path()});
        process.write(list);
        process.closeWriteChannel();
        if (!process.waitForFinished(600'000) || process.exitCode() != 0)
            state.SkipWithError("vips jpegload failed");
    }
    state.SetItemsProcessed(state.iterations() * jpegs.size());
}
BENCHMARK(BM_VipsJpegloadShrink8Command)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same decode inside this process, without the command's start: each file
// decoded at 1/8 into memory, on as many threads as the fingerprints use.
void BM_JpegloadShrink8(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const QStringList& jpegs = fixture.photos();
    const int threads = int(state.range(0));
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int i = next++; i < jpegs.size(); i = next++) {
                    try {
                        vips::VImage image = vips::VImage::new_from_file(
                            jpegs[i].toUtf8().constData(),
                            vips::VImage::option()->set("shrink", 8)->set("access", VIPS_ACCESS_SEQUENTIAL));
                        size_t size = 0;
                        g_free(image.write_to_memory(&size));
                    } catch (const vips::VError&) {
                        ++failures;
                    }
                }
            });
        for (std::thread& worker : workers)
            worker.join();
    }
    if (failures > 0)
        state.SkipWithError("a decode failed");
    state.SetItemsProcessed(state.iterations() * jpegs.size());
}
BENCHMARK(BM_JpegloadShrink8)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Group100k(benchmark::State& state)
{
    const Fixture& fixture = Fixture::instance();
    std::size_t groups = 0;
    for (auto _ : state) {
        const auto result = BurstGrouping::assemble(fixture.entries, {});
        groups = result.size();
        benchmark::DoNotOptimize(groups);
    }
    state.counters["bursts"] = double(groups);
    state.SetItemsProcessed(state.iterations() * kPrints);
}
BENCHMARK(BM_Group100k)->Unit(benchmark::kMillisecond);

// Publishing the stored bursts of 100,000 photos, the stamp matching.
void BM_LoadStoredBursts100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    ModelContext* context = fixture.store->mainContext();
    std::size_t groups = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Similarity similarity;
        state.ResumeTiming();
        QCoro::waitFor(similarity.loadGroups(context));
        groups = std::size_t(similarity.groups().size());
        if (similarity.isGrouping() || groups == 0)
            state.SkipWithError("the stored bursts were not reused");
    }
    state.counters["bursts"] = double(groups);
}
BENCHMARK(BM_LoadStoredBursts100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a load reads on its worker, timed on this thread: CPU time is its cost
// whatever else the machine runs.
void BM_StoreSnapshot100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    for (auto _ : state) {
        const BurstStore::Snapshot snapshot = BurstStore::snapshot(fixture.store.get());
        if (snapshot.prints.count != kPrints)
            state.SkipWithError("not every fingerprint was seen");
    }
}
BENCHMARK(BM_StoreSnapshot100k)->Unit(benchmark::kMillisecond);

// A whole regrouping: read every vector, group, carry verdicts over, replace
// the stored bursts in one save.
void BM_Regroup100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    ModelContext* context = fixture.store->mainContext();
    Similarity similarity;
    for (auto _ : state)
        QCoro::waitFor(similarity.rebuildGroups(context));
    state.counters["bursts"] = double(similarity.groups().size());
}
BENCHMARK(BM_Regroup100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Saves announce themselves through the event loop, so there must be one.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance(); // built before any timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
