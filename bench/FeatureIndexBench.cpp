// The feature index over 100,000 Reviews that each carry all 38 measures:
// the computation off the GUI thread on two pool threads, and the GUI
// thread's share (swapping the finished snapshot in).

#include "model/FeatureIndex.h"
#include "model/JudgementSchema.h"
#include "model/Measure.h"
#include "model/MeasurePacking.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

using namespace corvellane;

namespace {

constexpr int kReviews = 100'000;

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "FeatureIndexBench: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

// One store file for the whole process: made by the container (so the layout
// is the store's), filled through plain SQLite.
class Fixture
{
public:
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    ModelContainer* container() const { return m_container.get(); }

private:
    Fixture()
    {
        if (!m_folder.isValid())
            fail("no temporary folder");
        const QString path = m_folder.filePath(QStringLiteral("corvellane.store"));
        StoreError error;
        if (!ModelContainer::open(JudgementSchema::schema(), {path, false}, &error))
            fail("cannot create the store", error.message);

        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            fail("cannot open", path);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db,
                               "INSERT INTO \"Review\" (\"assetID\", \"sharpness\", \"exposure\", \"faces\", "
                               "\"measures\", \"searchTerms\") VALUES (?, ?, ?, ?, ?, ?)",
                               -1, &insert, nullptr)
            != SQLITE_OK)
            fail("cannot prepare", QString::fromUtf8(sqlite3_errmsg(db)));

        std::mt19937_64 rng(42);
        std::uniform_real_distribution<float> score(-1.f, 1.f);
        std::vector<std::pair<quint8, float>> records;
        for (int i = 0; i < kReviews; ++i) {
            const quint64 a = rng();
            const quint64 b = rng();
            const QUuid uuid(uint(a >> 32), ushort(a >> 16), ushort(a), uchar(b >> 56), uchar(b >> 48), uchar(b >> 40),
                             uchar(b >> 32), uchar(b >> 24), uchar(b >> 16), uchar(b >> 8), uchar(b));
            const QByteArray id = (uuid.toString(QUuid::WithoutBraces).toUpper() + "/L0/001").toUtf8();
            records.clear();
            for (const Measure& m : Measure::all()) {
                // Scores rounded to 1/1000 as the exporter writes them, so the
                // tenth cut meets ties; flags 0 or 1.
                const float v
                    = m.kind == Measure::Kind::flag ? float(rng() & 1) : std::round(score(rng) * 1000.f) / 1000.f;
                records.emplace_back(m.code, v);
            }
            const QByteArray blob = MeasurePacking::pack(records);
            const QByteArray terms = QByteArrayLiteral("beach dog sunset person outdoor");
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, 0.5);
            sqlite3_bind_double(insert, 3, 0.1);
            sqlite3_bind_int64(insert, 4, qint64(rng() % 3));
            sqlite3_bind_blob(insert, 5, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, terms.constData(), int(terms.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                fail("cannot insert", QString::fromUtf8(sqlite3_errmsg(db)));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("cannot commit");
        sqlite3_close(db);

        m_container = ModelContainer::open(JudgementSchema::schema(), {path, false}, &error);
        if (!m_container)
            fail("cannot reopen the store", error.message);
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ModelContainer> m_container;
};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One whole load as the main window awaits it; reports the worker's
// computation and the GUI thread's swap as counters.
void BM_FeatureIndexLoad(benchmark::State& state)
{
    ModelContainer* container = Fixture::instance().container();
    FeatureIndex index;
    double compute = 0;
    double publish = 0;
    double cpu = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        const double cpuBefore = processCpuSeconds();
        timer.start();
        QCoro::waitFor(index.load(container->mainContext()));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        cpu += processCpuSeconds() - cpuBefore;
        compute += index.lastTiming().computeSeconds;
        publish += index.lastTiming().publishSeconds;
        // Let the worker release the previous snapshot before the next round.
        QThreadPool::globalInstance()->waitForDone();
    }
    if (index.rows().size() != kReviews || index.available().size() != Measure::all().size())
        state.SkipWithError("index incomplete");
    const double n = double(state.iterations());
    state.counters["compute_ms"] = compute / n * 1e3;
    state.counters["swap_us"] = publish / n * 1e6;
    // CPU time of all threads: the figure that holds when the machine is shared.
    state.counters["cpu_ms"] = cpu / n * 1e3;
}
BENCHMARK(BM_FeatureIndexLoad)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // The load resumes on the GUI thread through the event loop.
    QCoreApplication app(argc, argv);
    // The budget is for a 2-core machine.
    QThreadPool::globalInstance()->setMaxThreadCount(
        qEnvironmentVariableIntValue("FI_THREADS") > 0 ? qEnvironmentVariableIntValue("FI_THREADS") : 2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
