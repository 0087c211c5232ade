// The shared file against plain SQLite on the same rows: writing and reading
// 100,000 ratings and 100,000 fingerprints.
//
// SyncFile's write includes the ".part" file, the schema, one sync of the file,
// the rename and the sync of the folder; its read includes the checks of the
// file before it opens and every value check. The raw figures insert the same
// rows into the same schema in one transaction with the journal off (no sync,
// no rename), and select them back into the same row values.

#include "model/Series.h"
#include "sync/SyncFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace corvellane;

namespace {

constexpr int kRows = 100'000;
constexpr double kNow = 1'765'000'000.0;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "SyncFileBench: %s\n", what);
    std::exit(1);
}

// Cloud identifiers as the library makes them: 64 hex digits.
QString cloudID(int i)
{
    return QString::fromLatin1(QByteArray::number(i).toHex().leftJustified(64, '0'));
}

const SyncFile::Payload& ratings()
{
    static const SyncFile::Payload payload = [] {
        SyncFile::Payload p;
        p.writtenAt = kNow;
        p.deviceName = QStringLiteral("Studio");
        p.ratings.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            p.ratings.push_back({cloudID(i), (i % 21) * 0.25, i % 2 == 0, i % 9, 1'700'000'000.0 + i * 0.001});
        for (int i = 0; i < kRows / 20; ++i)
            p.verdicts.push_back(
                {Series::key({cloudID(i), cloudID(i + 1)}), 1'700'000'000.0 + i, i % 3 == 0, cloudID(i), 1});
        return p;
    }();
    return payload;
}

const SyncFile::Payload& fingerprints()
{
    static const SyncFile::Payload payload = [] {
        SyncFile::Payload p;
        p.writtenAt = kNow;
        p.deviceName = QStringLiteral("Studio");
        p.prints.reserve(kRows);
        QByteArray vector(VisualFingerprint::storedBytes, Qt::Uninitialized);
        for (int i = 0; i < kRows; ++i) {
            for (qsizetype b = 0; b < vector.size(); ++b)
                vector[b] = char((b * 131 + i * 7) & 0xff);
            p.prints.push_back({cloudID(i), vector, 1'500'000'000.0 + i});
        }
        return p;
    }();
    return payload;
}

sqlite3* openRaw(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK)
        fail("cannot open");
    return db;
}

void rawWrite(const QString& path, const SyncFile::Payload& payload)
{
    QFile::remove(path);
    sqlite3* db = openRaw(path);
    if (sqlite3_exec(db, SyncFile::schemaScript, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("schema");
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* rating = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO rating VALUES(?,?,?,?,?)", -1, &rating, nullptr);
    for (const SyncFile::Rating& r : payload.ratings) {
        const QByteArray id = r.assetID.toUtf8();
        sqlite3_bind_text(rating, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(rating, 2, r.weight);
        sqlite3_bind_int(rating, 3, r.isRated);
        sqlite3_bind_int(rating, 4, int(r.judgements));
        sqlite3_bind_double(rating, 5, r.updatedAt);
        if (sqlite3_step(rating) != SQLITE_DONE)
            fail("rating");
        sqlite3_reset(rating);
    }
    sqlite3_finalize(rating);
    sqlite3_stmt* print = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO print VALUES(?,?,?)", -1, &print, nullptr);
    for (const SyncFile::Print& p : payload.prints) {
        const QByteArray id = p.assetID.toUtf8();
        sqlite3_bind_text(print, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(print, 2, p.vector.constData(), int(p.vector.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(print, 3, p.takenAt);
        if (sqlite3_step(print) != SQLITE_DONE)
            fail("print");
        sqlite3_reset(print);
    }
    sqlite3_finalize(print);
    sqlite3_stmt* verdict = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO verdict VALUES(?,?,?,?,?)", -1, &verdict, nullptr);
    for (const SyncFile::Verdict& v : payload.verdicts) {
        const QByteArray key = v.key.toUtf8();
        const QByteArray champion = v.championID.value_or(QString()).toUtf8();
        sqlite3_bind_text(verdict, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(verdict, 2, v.resolvedAt.value_or(0));
        sqlite3_bind_int(verdict, 3, v.wasRejected);
        sqlite3_bind_text(verdict, 4, champion.constData(), int(champion.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(verdict, 5, int(v.challengerIndex));
        if (sqlite3_step(verdict) != SQLITE_DONE)
            fail("verdict");
        sqlite3_reset(verdict);
    }
    sqlite3_finalize(verdict);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

SyncFile::Payload rawRead(const QString& path)
{
    sqlite3* db = openRaw(path);
    SyncFile::Payload payload;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT assetID, weight, isRated, judgements, updatedAt FROM rating", -1, &statement,
                       nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        payload.ratings.push_back({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                                     sqlite3_column_bytes(statement, 0)),
                                   sqlite3_column_double(statement, 1), sqlite3_column_int(statement, 2) != 0,
                                   sqlite3_column_int64(statement, 3), sqlite3_column_double(statement, 4)});
    sqlite3_finalize(statement);
    sqlite3_prepare_v2(db, "SELECT assetID, vector, takenAt FROM print", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        payload.prints.push_back({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                                    sqlite3_column_bytes(statement, 0)),
                                  QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                                             sqlite3_column_bytes(statement, 1)),
                                  sqlite3_column_double(statement, 2)});
    sqlite3_finalize(statement);
    sqlite3_prepare_v2(db, "SELECT key, resolvedAt, wasRejected, championID, challengerIndex FROM verdict", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        SyncFile::Verdict verdict;
        verdict.key = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                        sqlite3_column_bytes(statement, 0));
        if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
            verdict.resolvedAt = sqlite3_column_double(statement, 1);
        verdict.wasRejected = sqlite3_column_int(statement, 2) != 0;
        if (const auto* champion = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)))
            verdict.championID = QString::fromUtf8(champion, sqlite3_column_bytes(statement, 3));
        verdict.challengerIndex = sqlite3_column_int64(statement, 4);
        payload.verdicts.push_back(std::move(verdict));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return payload;
}

size_t rowCount(const SyncFile::Payload& payload)
{
    return payload.ratings.size() + payload.prints.size() + payload.verdicts.size();
}

const SyncFile::Payload& payloadOf(int kind)
{
    return kind == 0 ? ratings() : fingerprints();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Write_SyncFile(benchmark::State& state)
{
    const SyncFile::Payload& payload = payloadOf(int(state.range(0)));
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath(QStringLiteral("pindlex-3f9a0c1e-ratings.pxsync"));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (SyncFile::write(payload, target))
            fail("write");
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["MB"] = double(QFileInfo(target).size()) / 1e6;
}

void BM_Write_Raw(benchmark::State& state)
{
    const SyncFile::Payload& payload = payloadOf(int(state.range(0)));
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath(QStringLiteral("raw.sqlite"));
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = std::chrono::steady_clock::now();
        rawWrite(target, payload);
        state.SetIterationTime(secondsSince(start));
    }
}

void BM_Read_SyncFile(benchmark::State& state)
{
    const SyncFile::Payload& payload = payloadOf(int(state.range(0)));
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath(QStringLiteral("peer.pxsync"));
    if (SyncFile::write(payload, target))
        fail("write");
    SyncFile::ReadLimits limits;
    limits.now = kNow;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<SyncFile::Payload> read = SyncFile::read(target, limits);
        state.SetIterationTime(secondsSince(start));
        if (!read || rowCount(*read) != rowCount(payload))
            fail("read");
    }
}

void BM_Read_Raw(benchmark::State& state)
{
    const SyncFile::Payload& payload = payloadOf(int(state.range(0)));
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath(QStringLiteral("raw.sqlite"));
    rawWrite(target, payload);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Freed after the clock stops, as SyncFile's payload is.
        const SyncFile::Payload read = rawRead(target);
        state.SetIterationTime(secondsSince(start));
        if (rowCount(read) != rowCount(payload))
            fail("raw read");
    }
}

// Argument 0: 100,000 ratings (and 5,000 verdicts); 1: 100,000 fingerprints.
void arguments(benchmark::internal::Benchmark* b)
{
    b->ArgName("fingerprints")
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Write_SyncFile)->Apply(arguments);
BENCHMARK(BM_Write_Raw)->Apply(arguments);
BENCHMARK(BM_Read_SyncFile)->Apply(arguments);
BENCHMARK(BM_Read_Raw)->Apply(arguments);

} // namespace

BENCHMARK_MAIN();
