// Cloud identifiers of 10,000 photo-sized files (about 3 MB each), read through a warm page
// cache: the files are written once before timing starts and not dropped from the cache.
// The files are sparse: only the 64 KiB at either end, all that an identifier reads, hold data.

#include "platform/photos/CloudIdentifier.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace corvellane;

namespace {

constexpr int kFiles = 10'000;
constexpr qint64 kEdge = CloudIdentifier::edgeBytes;

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "CloudIdentifierBench: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

class Fixture
{
public:
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    const QStringList& paths() const { return m_paths; }

private:
    Fixture()
    {
        if (!m_dir.isValid())
            fail("no temporary folder");
        // Distinct edges for every file, cut from one pool of random bytes.
        std::mt19937_64 rng(11);
        QByteArray pool(4 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i + 8 <= pool.size(); i += 8) {
            const quint64 value = rng();
            std::memcpy(pool.data() + i, &value, 8);
        }
        std::uniform_int_distribution<qint64> sizes(2'500'000, 3'500'000);
        std::uniform_int_distribution<qsizetype> offsets(0, pool.size() - 2 * kEdge);
        m_paths.reserve(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            const QString path = m_dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            QFile file(path);
            const qint64 size = sizes(rng);
            const QByteArrayView edges(pool.constData() + offsets(rng), 2 * kEdge);
            if (!file.open(QIODevice::WriteOnly) || file.write(edges.first(kEdge).data(), kEdge) != kEdge
                || !file.seek(size - kEdge) || file.write(edges.last(kEdge).data(), kEdge) != kEdge)
                fail("cannot write", path);
            m_paths.append(path);
        }
    }

    QTemporaryDir m_dir;
    QStringList m_paths;
};

void report(benchmark::State& state)
{
    state.counters["files/s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// One thread, one file after the other.
void BM_CloudIdentifier_OneThread(benchmark::State& state)
{
    const QStringList& paths = Fixture::instance().paths();
    for (auto _ : state) {
        for (const QString& path : paths) {
            QString error;
            std::optional<QString> id = CloudIdentifier::compute(path, &error);
            if (!id)
                fail("no identifier:", error);
            benchmark::DoNotOptimize(id);
        }
    }
    report(state);
}
BENCHMARK(BM_CloudIdentifier_OneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// Spread over the global thread pool (one thread per core), as a library would hand it out.
void BM_CloudIdentifier_Pool(benchmark::State& state)
{
    const QStringList& paths = Fixture::instance().paths();
    for (auto _ : state) {
        const QList<std::optional<QString>> ids
            = QtConcurrent::blockingMapped(paths, [](const QString& path) { return CloudIdentifier::compute(path); });
        for (const std::optional<QString>& id : ids)
            if (!id)
                fail("no identifier");
        benchmark::DoNotOptimize(ids);
    }
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
    report(state);
}
BENCHMARK(BM_CloudIdentifier_Pool)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance(); // written before any timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
