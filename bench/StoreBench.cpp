// The store against plain SQLite on the same file layout: a judgement key,
// opening a store, and rating a large selection, each on 100,000 Reviews.

#include "BenchSupport.h"

#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <unordered_set>
#include <vector>

using namespace corvellane;
using corvellane::bench::fail;

namespace {

// The row count fill() writes and the bound of the random picks: pick(0, kReviews - 1) indexes
// straight into assetIDs(), so that list must hold exactly this many entries.
constexpr int kReviews = 100'000;
// Half of this is drawn as distinct indices of existing rows, so kSelection / 2 must not exceed
// kReviews, or the drawing loop in mixedSelection() would never end.
constexpr int kSelection = 10'000;

// An identifier in the form the photo library hands out.
QString makeAssetID(std::mt19937_64& rng)
{
    // The two draws are separate statements so that their order is fixed; written as constructor
    // arguments, they could be evaluated in either order and the same seed could give other
    // identifiers. The bits go in from high to low: a = 0x0123456789ABCDEF becomes the groups
    // 01234567-89AB-CDEF, and the eight bytes of b fill the rest.
    const quint64 a = rng();
    const quint64 b = rng();
    const QUuid uuid(uint(a >> 32), ushort(a >> 16), ushort(a), uchar(b >> 56), uchar(b >> 48), uchar(b >> 40),
                     uchar(b >> 32), uchar(b >> 24), uchar(b >> 16), uchar(b >> 8), uchar(b));
    // The result is 43 characters: 36 for the UUID without braces, in upper case, and 7 for the
    // suffix.
    return uuid.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/L0/001");
}

// Thin RAII over the C API, so the raw figures carry no wrapper of ours.
class RawDatabase
{
public:
    // The file must already exist with its tables. The open flags do not include
    // SQLITE_OPEN_CREATE, so a wrong path fails here and does not yield an empty database.
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so one object must not be used by
    // two threads at once.
    explicit RawDatabase(const QString& path)
    {
        const QByteArray file = QFile::encodeName(path);
        if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            fail("cannot open", path);
        // The pragmas the store sets on each of its connections.
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode this level does not sync the log on each commit, only around checkpoints, so
        // the commits timed below do not each wait for the disk.
        exec("PRAGMA synchronous=NORMAL");
    }
    ~RawDatabase()
    {
        // The statements go before the connection: sqlite3_close_v2 keeps a connection alive for
        // as long as one of its statements is not finalized, which would leave the file open after
        // this object is gone.
        for (sqlite3_stmt* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK)
            fail(sql, QString::fromUtf8(message));
    }
    // The statement returned belongs to this object, so callers must neither finalize it nor use
    // it after the database is destroyed. SQLITE_PREPARE_PERSISTENT tells SQLite that it will be
    // kept and run many times.
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            fail(sql, QString::fromUtf8(sqlite3_errmsg(m_db)));
        m_statements.push_back(statement);
        return statement;
    }
    // For statements that yield no rows: a SELECT that finds one returns SQLITE_ROW from the step
    // and would be treated as a failure here. Lookups therefore step and reset by themselves.
    void run(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail("step", QString::fromUtf8(sqlite3_errmsg(m_db)));
        // A statement that has been stepped refuses new bindings until it is reset. The reset
        // keeps the old bindings, so a parameter that is not bound again carries its last value
        // into the next run.
        sqlite3_reset(statement);
    }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// Parameter indices count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, which is needed
// because the UTF-8 buffer dies when this function returns, before the statement is stepped.
void bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The same columns the store reads for one Review.
constexpr const char* kSelectReview = "SELECT id, \"assetID\", \"weight\", \"isRated\", \"judgements\", "
                                      "\"markedForDeletion\", \"updatedAt\", \"panel\", "
                                      "\"sharpness\", \"exposure\", \"faces\", \"eyesClosed\", \"smiles\", "
                                      "\"isScreenshot\", \"measures\", \"searchTerms\" "
                                      "FROM \"Review\" WHERE \"assetID\" = ?";

// One store of 100,000 Reviews, written once per process; every benchmark
// works on its own copy so that none sees another's writes.
class Fixture
{
public:
    // Built on the first call and shared by all benchmarks in the process. The generators behind
    // rng() and unseenAssetID() run on from one benchmark to the next, so the identifiers one of
    // them gets depend on which ran before it and for how many iterations.
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    const QStringList& assetIDs() const { return m_assetIDs; }

    // A fresh copy of the 100,000-row store under `name`.
    QString copy(const QString& name) const
    {
        const QString path = m_dir.filePath(name);
        // QFile::copy does not overwrite, so the previous copy has to go first. Its "-wal" and
        // "-shm" companions go too, since a log left from the old copy must not be met by the new
        // file. No connection to the old copy may still be open; the benchmarks keep theirs in
        // local variables, which are gone before the next call.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        // Copying the main file alone is enough only because fill() ends by emptying the log into
        // it.
        if (!QFile::copy(m_pristine, path))
            fail("cannot copy the fixture to", path);
        return path;
    }

    // Identifiers that no Review carries yet; never handed out twice.
    QString unseenAssetID() { return makeAssetID(m_unseen); }

    std::mt19937_64& rng() { return m_rng; }

private:
    // Both generators have fixed seeds, different from the one fill() uses, so runs that execute
    // the same benchmarks draw the same sequence, and the unseen identifiers do not repeat the
    // stored ones.
    Fixture()
        : m_unseen(0xC0FFEE)
        , m_rng(42)
    {
        if (!m_dir.isValid())
            fail("no temporary folder");
        m_pristine = m_dir.filePath(QStringLiteral("pristine.corvellane"));
        {
            // The container lays out the tables, so the rows below land in
            // exactly the layout a real store has.
            StoreError error;
            auto container = ModelContainer::open(JudgementSchema::schema(), {m_pristine, false}, &error);
            if (!container)
                fail("cannot create the store:", error.message);
        }
        fill();
    }

    // Writes the rows through a raw connection with a fixed seed, so the data is the same for each
    // process. It runs after the container that laid out the tables has been closed, and records
    // each identifier in m_assetIDs in row order.
    void fill()
    {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        RawDatabase db(m_pristine);
        sqlite3_stmt* insert = db.prepare(
            "INSERT INTO \"Review\" (\"assetID\", \"weight\", \"isRated\", \"judgements\", \"markedForDeletion\", "
            "\"updatedAt\", \"panel\", \"sharpness\", \"exposure\", \"faces\", \"eyesClosed\", \"smiles\", "
            "\"isScreenshot\", \"measures\", \"searchTerms\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const char* terms[] = {"beach sunset", "portrait", "mountain snow", "dog park", "city night", "birthday cake"};
        // One transaction around the whole loop; without it each of the 100,000 inserts would be a
        // commit of its own.
        db.exec("BEGIN");
        m_assetIDs.reserve(kReviews);
        for (int i = 0; i < kReviews; ++i) {
            const QString assetID = makeAssetID(rng);
            m_assetIDs.append(assetID);
            const bool rated = unit(rng) < 0.5;
            // About a third carry the exporter's analysis, as libraries do
            // once the exporter has run over part of them.
            const bool analysed = unit(rng) < 0.35;
            bindText(insert, 1, assetID);
            // rng() % 6 gives whole ratings from 0 to 5. Unrated rows get 2.5 and, below, a
            // judgement count of 0, while rated ones get 1 to 12.
            sqlite3_bind_double(insert, 2, rated ? double(rng() % 6) : 2.5);
            sqlite3_bind_int(insert, 3, rated);
            sqlite3_bind_int(insert, 4, rated ? int(1 + rng() % 12) : 0);
            sqlite3_bind_int(insert, 5, unit(rng) < 0.03);
            sqlite3_bind_double(insert, 6, 1.6e9 + unit(rng) * 1.5e8);
            // Both branches bind all of columns 7 to 15. The bindings survive the reset in run(),
            // so a column left out of one branch would repeat the value of the row before.
            if (analysed) {
                const int faces = int(rng() % 4);
                // The shifts double a base value up to five times: the first argument runs from
                // 100 to 3200 and the third from 60 to 1920.
                const QByteArray panel
                    = QStringLiteral(
                          "{\"camera\":\"ILCE-7M4\",\"lens\":\"FE 24-70mm F2.8 GM II\",\"iso\":%1,\"aperture\":%2,"
                          "\"shutter\":\"1/%3\",\"focal\":%4,\"width\":7008,\"height\":4672,\"colorSpace\":\"sRGB\","
                          "\"latitude\":%5,\"longitude\":%6,\"place\":\"Lisboa, Portugal\",\"burst\":false,"
                          "\"histogram\":[3,9,17,28,33,26,19,11,6,2],\"version\":3}")
                          .arg(100 << (rng() % 6))
                          .arg(1.4 + double(rng() % 100) / 10.0, 0, 'f', 1)
                          .arg(60 << (rng() % 6))
                          .arg(24 + int(rng() % 47))
                          .arg(38.7 + unit(rng) / 10.0, 0, 'f', 6)
                          .arg(-9.1 - unit(rng) / 10.0, 0, 'f', 6)
                          .toUtf8();
                QByteArray measures(190, Qt::Uninitialized);
                for (char& byte : measures)
                    byte = char(rng());
                // The panel and the measures are local to this branch and gone before the insert
                // runs below, so SQLite must copy them.
                sqlite3_bind_text(insert, 7, panel.constData(), int(panel.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, 8, unit(rng));
                sqlite3_bind_double(insert, 9, unit(rng));
                sqlite3_bind_int(insert, 10, faces);
                // The remainder keeps the count within the faces: with 3 faces, rng() % 4 gives 0
                // to 3. With none, it is 0 and no number is drawn.
                sqlite3_bind_int(insert, 11, faces ? int(rng() % (faces + 1)) : 0);
                sqlite3_bind_int(insert, 12, faces ? int(rng() % (faces + 1)) : 0);
                sqlite3_bind_int(insert, 13, unit(rng) < 0.05);
                sqlite3_bind_blob(insert, 14, measures.constData(), int(measures.size()), SQLITE_TRANSIENT);
                // The terms are string literals that outlive the statement, so no copy is needed,
                // and -1 lets SQLite find the length from the terminator.
                sqlite3_bind_text(insert, 15, terms[rng() % 6], -1, SQLITE_STATIC);
            } else {
                sqlite3_bind_text(insert, 7, "", 0, SQLITE_STATIC);
                for (int column = 8; column <= 13; ++column)
                    sqlite3_bind_int(insert, column, 0);
                sqlite3_bind_blob(insert, 14, "", 0, SQLITE_STATIC);
                sqlite3_bind_text(insert, 15, "", 0, SQLITE_STATIC);
            }
            db.run(insert);
        }
        // The commit has to come first, because a checkpoint cannot run inside the connection's
        // own write transaction.
        db.exec("COMMIT");
        // Fold the WAL into the file, so copies are one file as a closed store is.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    QTemporaryDir m_dir;
    QString m_pristine;
    QStringList m_assetIDs;
    // Separate from m_rng, so that handing out new identifiers does not shift the sequence of
    // picks and shuffles.
    std::mt19937_64 m_unseen;
    std::mt19937_64 m_rng;
};

// Ends in fail() when the container does not open; callers use the result without testing it.
std::unique_ptr<ModelContainer> openStore(const QString& path, bool checked = true)
{
    StoreError error;
    ModelContainer::Configuration configuration{path, false};
    // No budget interrupts the integrity check at once: the open as it was without it.
    if (!checked)
        configuration.checkBudgetMs = 0;
    auto container = ModelContainer::open(JudgementSchema::schema(), configuration, &error);
    if (!container)
        fail("cannot open the store:", error.message);
    return container;
}

using Clock = std::chrono::steady_clock;
using corvellane::bench::secondsSince;

// 10,000 distinct identifiers: half of existing Reviews (rated or not), half
// of photos never judged, in random order.
QStringList mixedSelection()
{
    // Drawing with rejection: an index already in the set is skipped and drawn again. With 5,000
    // picks out of 100,000 that happens only about 125 times. The set lives for one call, so a
    // later selection can contain rows of an earlier one.
    Fixture& fixture = Fixture::instance();
    std::uniform_int_distribution<int> pick(0, kReviews - 1);
    std::unordered_set<int> chosen;
    QStringList ids;
    ids.reserve(kSelection);
    while (ids.size() < kSelection / 2)
        if (const int index = pick(fixture.rng()); chosen.insert(index).second)
            ids.append(fixture.assetIDs()[index]);
    // No check for duplicates is made here: the identifiers are built from 128 random bits, which
    // makes a repeat vanishingly unlikely.
    while (ids.size() < kSelection)
        ids.append(fixture.unseenAssetID());
    // Without the shuffle, a selection would be 5,000 existing rows followed by 5,000 new ones,
    // and updates and inserts would run in two blocks, not mixed.
    std::shuffle(ids.begin(), ids.end(), fixture.rng());
    return ids;
}

// ---- 1. One judgement key ----------------------------------------------------

// Arg 0: the photo has a Review (update); arg 1: it has none yet (insert).
void BM_JudgementKey_Store(benchmark::State& state)
{
    // The copy and the opening happen before the loop, and the time is set by hand, so only the
    // span from `start` to SetIterationTime counts.
    Fixture& fixture = Fixture::instance();
    const bool unseen = state.range(0) != 0;
    auto container = openStore(fixture.copy(QStringLiteral("key-store.corvellane")));
    ModelContext* context = container->mainContext();
    std::uniform_int_distribution<int> pick(0, kReviews - 1);
    double value = 0;
    for (auto _ : state) {
        const QString id = unseen ? fixture.unseenAssetID() : fixture.assetIDs()[pick(fixture.rng())];
        // Cycles through 1, 2, 3, 4, 5, 0 and round again, so two successive keys never carry the
        // same value.
        value = value >= 5 ? 0 : value + 1;
        const auto start = Clock::now();
        Review* review = Review::upsert(id, context, [value](Review& r) { r.set(value); });
        // save() reports an error when there is one, so an empty result means the Review was
        // written.
        const bool saved = !context->save();
        // The GUI's event loop turns between two keys; didSave is delivered there.
        QCoreApplication::processEvents();
        state.SetIterationTime(secondsSince(start));
        if (!review || !saved)
            state.SkipWithError("judgement key failed");
    }
}
BENCHMARK(BM_JudgementKey_Store)
    ->ArgName("unseen")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same key done by hand: look the row up, then update it or insert a new one in a transaction
// of its own. The statements are prepared once outside the loop, so the figure holds no SQL
// parsing.
void BM_JudgementKey_Raw(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const bool unseen = state.range(0) != 0;
    RawDatabase db(fixture.copy(QStringLiteral("key-raw.sqlite")));
    sqlite3_stmt* select = db.prepare(kSelectReview);
    // IMMEDIATE takes the write lock at the start of the transaction, not at its first write.
    sqlite3_stmt* begin = db.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = db.prepare("COMMIT");
    sqlite3_stmt* update = db.prepare(
        "UPDATE \"Review\" SET \"weight\" = ?, \"isRated\" = 1, \"judgements\" = ?, \"updatedAt\" = ? WHERE id = ?");
    sqlite3_stmt* insert
        = db.prepare("INSERT INTO \"Review\" (\"assetID\", \"weight\", \"isRated\", \"judgements\", \"updatedAt\") "
                     "VALUES (?, ?, 1, 1, ?)");
    std::uniform_int_distribution<int> pick(0, kReviews - 1);
    double value = 0;
    for (auto _ : state) {
        const QString id = unseen ? fixture.unseenAssetID() : fixture.assetIDs()[pick(fixture.rng())];
        value = value >= 5 ? 0 : value + 1;
        const auto start = Clock::now();
        // A made-up time that moves with the value, so that no clock is read for it.
        const double now = 1.7e9 + value;
        bindText(select, 1, id);
        const bool found = sqlite3_step(select) == SQLITE_ROW;
        // Result columns count from 0, unlike parameters: 0 is the id and 4 the judgements in
        // kSelectReview, so a change to that column list must be followed here. Both must be read
        // before the reset, which discards the row.
        const qint64 rowID = found ? sqlite3_column_int64(select, 0) : 0;
        const int judgements = found ? sqlite3_column_int(select, 4) : 0;
        // Ends the read before the write transaction begins, and frees the statement for the next
        // bindText.
        sqlite3_reset(select);
        db.run(begin);
        if (found) {
            sqlite3_bind_double(update, 1, value);
            sqlite3_bind_int(update, 2, judgements + 1);
            sqlite3_bind_double(update, 3, now);
            sqlite3_bind_int64(update, 4, rowID);
            db.run(update);
        } else {
            bindText(insert, 1, id);
            sqlite3_bind_double(insert, 2, value);
            sqlite3_bind_double(insert, 3, now);
            db.run(insert);
        }
        db.run(commit);
        state.SetIterationTime(secondsSince(start));
        // The row should be found exactly when `unseen` is false, so equality is the error: found
        // and unseen both true means that a new identifier already had a Review.
        if (found == unseen)
            state.SkipWithError("the identifier was not in the state the benchmark expects");
    }
}
BENCHMARK(BM_JudgementKey_Raw)
    ->ArgName("unseen")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- 2. Opening a store ------------------------------------------------------

// Until the main context has answered one lookup; closing is not counted.
void BM_OpenStore_Store(benchmark::State& state)
{
    // All iterations open the same copy. The container is local to the loop body, so each one is
    // closed before the next is opened.
    Fixture& fixture = Fixture::instance();
    const QString path = fixture.copy(QStringLiteral("open.corvellane"));
    std::uniform_int_distribution<int> pick(0, kReviews - 1);
    for (auto _ : state) {
        const QString id = fixture.assetIDs()[pick(fixture.rng())];
        const auto start = Clock::now();
        auto container = openStore(path, state.range(0) != 0);
        const auto found = container->mainContext()->fetchWhere<Review>(Review::AssetID, id);
        state.SetIterationTime(secondsSince(start));
        // Exactly one Review must match, since the identifier was taken from the stored rows.
        if (found.objects.size() != 1)
            state.SkipWithError("lookup failed");
    }
}
BENCHMARK(BM_OpenStore_Store)
    ->ArgName("checked")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_OpenStore_Raw(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const QString path = fixture.copy(QStringLiteral("open.sqlite"));
    std::uniform_int_distribution<int> pick(0, kReviews - 1);
    for (auto _ : state) {
        const QString id = fixture.assetIDs()[pick(fixture.rng())];
        const auto start = Clock::now();
        bool found = false;
        {
            // The time is taken inside the block, before the destructor closes the connection, so
            // closing is left out as it is for the store. `found` is declared outside so that it
            // can be checked afterwards.
            RawDatabase db(path);
            sqlite3_stmt* select = db.prepare(kSelectReview);
            bindText(select, 1, id);
            found = sqlite3_step(select) == SQLITE_ROW;
            sqlite3_reset(select);
            state.SetIterationTime(secondsSince(start));
        }
        if (!found)
            state.SkipWithError("lookup failed");
    }
}
BENCHMARK(BM_OpenStore_Raw)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- 3. Rating a selection ---------------------------------------------------

// Each iteration takes a fresh selection, rates it 4 and then unrates it; arg 0
// times the rating, arg 1 the unrating. Each repetition starts from its own
// copy, and each iteration adds 5,000 Reviews to it.
void BM_Rate10k_Store(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const bool timeUnrate = state.range(0) != 0;
    auto container = openStore(fixture.copy(QStringLiteral("rate-store.corvellane")));
    ModelContext* context = container->mainContext();
    for (auto _ : state) {
        // The selection is built before the clock starts, so the drawing and shuffling are not
        // measured.
        const QStringList ids = mixedSelection();
        auto start = Clock::now();
        // An empty result from Review::rate is taken as failure, here and for the unrating.
        const bool rated = !Review::rate(ids, 4.0, context).isEmpty();
        QCoreApplication::processEvents();
        if (!timeUnrate)
            state.SetIterationTime(secondsSince(start));
        // Both halves run whichever of them is timed, so the store passes through the same states
        // for either argument, and each iteration calls SetIterationTime exactly once.
        start = Clock::now();
        const bool unrated = !Review::rate(ids, std::nullopt, context).isEmpty();
        QCoreApplication::processEvents();
        if (timeUnrate)
            state.SetIterationTime(secondsSince(start));
        if (!rated || !unrated)
            state.SkipWithError("rate failed");
    }
}
// The number of iterations is fixed because each one makes the table larger: two of them take it
// from 100,000 to 110,000 rows, the same in each variant.
BENCHMARK(BM_Rate10k_Store)
    ->ArgName("unrate")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Arg 1 as above; arg 2 set gives SQLite a 64 MiB page cache and leaves the
// WAL checkpoint out of the commit, to show what the defaults cost here.
void BM_Rate10k_Raw(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const bool timeUnrate = state.range(0) != 0;
    RawDatabase db(fixture.copy(QStringLiteral("rate-raw.sqlite")));
    if (state.range(1) != 0) {
        // A negative cache_size counts in KiB, so -65536 is 65,536 × 1,024 bytes. Both settings
        // hold for this connection alone and are made before the first transaction.
        db.exec("PRAGMA cache_size=-65536");
        db.exec("PRAGMA wal_autocheckpoint=0");
    }
    sqlite3_stmt* begin = db.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = db.prepare("COMMIT");
    // The conflict clause needs a unique index on "assetID", without which the statement would not
    // prepare. A new row starts at one judgement, while an existing one with 3 goes to 4;
    // `excluded` names the values the insert would have written.
    sqlite3_stmt* rate
        = db.prepare("INSERT INTO \"Review\" (\"assetID\", \"weight\", \"isRated\", \"judgements\", \"updatedAt\") "
                     "VALUES (?, 4, 1, 1, ?) ON CONFLICT(\"assetID\") DO UPDATE SET \"weight\" = 4, \"isRated\" = 1, "
                     "\"judgements\" = \"judgements\" + 1, \"updatedAt\" = excluded.\"updatedAt\"");
    // Clears the flag but leaves weight and judgements alone, so a row just rated keeps its 4. It
    // runs after the rating of the same selection, so each identifier has a row by then and takes
    // the update path.
    sqlite3_stmt* unrate
        = db.prepare("INSERT INTO \"Review\" (\"assetID\", \"isRated\", \"updatedAt\") VALUES (?, 0, ?) "
                     "ON CONFLICT(\"assetID\") DO UPDATE SET \"isRated\" = 0, \"updatedAt\" = excluded.\"updatedAt\"");
    // Both statements take the identifier first and the time second, which lets one function run
    // either. The whole selection shares one transaction, so 10,000 rows cost a single commit.
    const auto apply = [&](const QStringList& ids, sqlite3_stmt* statement) {
        db.run(begin);
        for (const QString& id : ids) {
            bindText(statement, 1, id);
            sqlite3_bind_double(statement, 2, 1.7e9);
            db.run(statement);
        }
        db.run(commit);
    };
    for (auto _ : state) {
        const QStringList ids = mixedSelection();
        auto start = Clock::now();
        apply(ids, rate);
        if (!timeUnrate)
            state.SetIterationTime(secondsSince(start));
        start = Clock::now();
        apply(ids, unrate);
        if (timeUnrate)
            state.SetIterationTime(secondsSince(start));
    }
}
// The pairs time rating and unrating first with SQLite's defaults and then with the tuned
// settings.
BENCHMARK(BM_Rate10k_Raw)
    ->ArgNames({"unrate", "tuned"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // didSave travels through the event loop, so there must be one.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left is a mistake, and the
    // program ends before the fixture's rows are written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance(); // built before any timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
