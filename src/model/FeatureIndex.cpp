#include "model/FeatureIndex.h"

#include "model/ContentSearch.h"
#include "model/MeasurePacking.h"
#include "model/Review.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/ParallelFor.h"
#include "platform/system/WorkerPool.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>

namespace corvellane {

namespace {

constexpr float kBinScale = 23.999f; // the maximum lands in the last bin by truncation alone

} // namespace

std::optional<float> FeatureIndex::Row::value(qsizetype slot) const
{
    if (slot < 0 || slot >= qsizetype(values.size()))
        return std::nullopt;
    const float v = values[size_t(slot)];
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

const FeatureIndex::Row* FeatureIndex::Snapshot::row(const QString& assetID) const
{
    return rows.find(assetID);
}

struct FeatureIndex::RowTable::Data
{
    std::vector<std::vector<Row>> blocks; // as the workers made them
    std::deque<Row> extra; // rows added one by one: a deque keeps their addresses
    QHash<QString, Row*> index;
};

FeatureIndex::RowTable FeatureIndex::RowTable::fromBlocks(std::vector<Block>&& blocks)
{
    RowTable table;
    auto data = std::make_shared<Data>();
    qsizetype total = 0;
    for (const Block& block : blocks)
        total += qsizetype(std::min(block.ids.size(), block.rows.size()));
    data->index.reserve(total);
    data->blocks.reserve(blocks.size());
    for (Block& block : blocks) {
        // Moving the vector keeps its elements where they are.
        std::vector<Row>& rows = data->blocks.emplace_back(std::move(block.rows));
        const size_t count = std::min(block.ids.size(), rows.size());
        for (size_t i = 0; i < count; ++i)
            data->index.insert(block.ids[i], &rows[i]);
        block.ids.clear();
    }
    if (total > 0)
        table.m_data = std::move(data);
    return table;
}

const FeatureIndex::Row* FeatureIndex::RowTable::find(const QString& assetID) const
{
    return m_data ? m_data->index.value(assetID, nullptr) : nullptr;
}

qsizetype FeatureIndex::RowTable::size() const
{
    return m_data ? m_data->index.size() : 0;
}

FeatureIndex::Row& FeatureIndex::RowTable::operator[](const QString& assetID)
{
    detach();
    if (Row* row = m_data->index.value(assetID, nullptr))
        return *row;
    Row& row = m_data->extra.emplace_back();
    m_data->index.insert(assetID, &row);
    return row;
}

void FeatureIndex::RowTable::detach()
{
    if (!m_data) {
        m_data = std::make_shared<Data>();
        return;
    }
    if (m_data.use_count() == 1) {
        // The last other copy may have been dropped on another thread just now:
        // its reads of the rows must come before this thread's writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        return;
    }
    auto copy = std::make_shared<Data>();
    copy->index.reserve(m_data->index.size());
    for (auto it = m_data->index.cbegin(); it != m_data->index.cend(); ++it)
        copy->index.insert(it.key(), &copy->extra.emplace_back(*it.value()));
    m_data = std::move(copy);
}

FeatureIndex::FeatureIndex(QObject* parent)
    : QObject(parent)
    , m_snapshot(std::make_shared<const Snapshot>())
{
    const auto& all = Measure::all();
    for (size_t i = 0; i < all.size(); ++i)
        m_slots.insert(all[i].code, int(i));
}

FeatureIndex::~FeatureIndex() = default;

namespace {

// The cut over values listed worst first; only the worst 2k + 1 of n values
// (k a tenth of n) can decide it, so `worstFirst` may hold just those.
float tenthCutOf(const std::function<float(qsizetype)>& w, qsizetype available, qsizetype n, bool higherIsBetter)
{
    if (n == 0)
        return 0;
    const qsizetype k = n < 10 ? 1 : n / 10;
    auto better = [&](float a, float b) { return higherIsBetter ? a > b : a < b; };
    const float cut = w(k - 1);
    qsizetype end = k;
    while (end < available && !better(w(end), cut))
        ++end;
    // Many values tied at the cut would flag far more than a tenth: step back
    // to the nearest distinct worse value.
    if (end > 2 * k && k > 1) {
        for (qsizetype i = k - 2; i >= 0; --i)
            if (better(cut, w(i)))
                return w(i);
    }
    return cut;
}

} // namespace

FeatureIndex::SlotValues& FeatureIndex::SlotValues::operator=(const std::vector<float>& values)
{
    if (values.empty()) {
        m_present = false;
        return *this;
    }
    m_values.fill(std::numeric_limits<float>::quiet_NaN());
    std::copy_n(values.begin(), std::min(values.size(), m_values.size()), m_values.begin());
    m_present = true;
    return *this;
}

void FeatureIndex::SlotValues::assign(size_t count, float value)
{
    // Every slot or none: a row either carries measures or it does not.
    m_present = count != 0;
    m_values.fill(value);
}

float FeatureIndex::tenthCut(std::span<const float> sorted, bool higherIsBetter)
{
    const qsizetype n = qsizetype(sorted.size());
    // W: worst to best.
    return tenthCutOf([&](qsizetype i) { return higherIsBetter ? sorted[size_t(i)] : sorted[size_t(n - 1 - i)]; }, n, n,
                      higherIsBetter);
}

std::vector<qint64> FeatureIndex::histogram(std::span<const float> values, float min, float max)
{
    // Also false for NaN bounds and for a reversed range.
    if (!(min < max))
        return {};
    std::vector<qint64> bins(histogramBins, 0);
    const float range = max - min;
    // Bounds far apart overflow max - min in single precision; double holds it.
    const bool single = std::isfinite(range);
    for (const float v : values) {
        if (!std::isfinite(v))
            continue;
        const double p = single ? double(((v - min) / range) * kBinScale)
                                : (double(v) - double(min)) / (double(max) - double(min)) * double(kBinScale);
        // Clamp before truncating: out-of-range values land in the edge bins.
        const int bin = p <= 0 ? 0 : p >= histogramBins - 1 ? histogramBins - 1 : int(p);
        ++bins[size_t(bin)];
    }
    return bins;
}

FeatureIndex::Stat FeatureIndex::statOf(const Measure& measure, std::vector<float>& values)
{
    Stat stat;
    stat.count = qint64(values.size());
    if (measure.kind == Measure::Kind::flag) {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        stat.min = *lo;
        stat.max = *hi;
        return stat;
    }
    // Only finite values get here, so the order is total. The cut needs the
    // worst fifth in order, not the whole list sorted.
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    stat.min = *lo;
    stat.max = *hi;
    const qsizetype n = qsizetype(values.size());
    const qsizetype k = n < 10 ? 1 : n / 10;
    const qsizetype worst = std::min(n, 2 * k + 1);
    auto worse = [higher = measure.higherIsBetter](float a, float b) { return higher ? a < b : a > b; };
    std::nth_element(values.begin(), values.begin() + (worst - 1), values.end(), worse);
    std::sort(values.begin(), values.begin() + worst, worse);
    stat.defaultThreshold
        = double(tenthCutOf([&values](qsizetype i) { return values[size_t(i)]; }, worst, n, measure.higherIsBetter));
    stat.histogram = histogram(values, stat.min, stat.max);
    return stat;
}

FeatureIndex::Shard FeatureIndex::readShard(ModelContext& context, const SlotTable& slotOf, qint64 after,
                                            std::optional<qint64> upTo)
{
    Shard shard;
    QByteArray where = "id > ?";
    QVariantList binds{after};
    if (upTo) {
        where += " AND id <= ?";
        binds.append(*upTo);
    }
    const size_t slotCount = Measure::all().size();
    shard.lists.resize(slotCount);
    constexpr float missing = std::numeric_limits<float>::quiet_NaN();

    // Straight from the rows: making a Review object per photo would cost more
    // than everything else here together. Plain lists here; the lookup tables
    // are built once from all shards, so nothing is merged twice.
    // Rows come densely numbered, so the id range is a fair guess of the count.
    if (upTo) {
        const size_t expected = size_t(std::clamp<qint64>(*upTo - after, 0, 1 << 22));
        shard.rows.ids.reserve(expected);
        shard.rows.rows.reserve(expected);
        shard.termKeys.reserve(expected);
        shard.terms.reserve(expected);
        shard.foldedTerms.reserve(expected);
    }
    static const std::vector<int> fields{Review::AssetID,  Review::SearchTerms,  Review::Sharpness,
                                         Review::Exposure, Review::Faces,        Review::EyesClosed,
                                         Review::Smiles,   Review::IsScreenshot, Review::Measures};
    std::optional<StoreError> error
        = context.readRows(Review::staticEntity(), fields, where, binds, [&](const StoreRow& stored) {
              const QString searchTerms = stored.text(Review::SearchTerms);
              const double sharpness = stored.real(Review::Sharpness);
              const double exposure = stored.real(Review::Exposure);
              const qint64 faces = stored.integer(Review::Faces);
              const bool isScreenshot = stored.boolean(Review::IsScreenshot);
              const QByteArrayView blob = stored.blobView(Review::Measures);
              const bool hasFeatures = sharpness > 0 || exposure > 0 || faces > 0 || isScreenshot || !blob.isEmpty();
              if (searchTerms.isEmpty() && !hasFeatures)
                  return;
              const QString assetID = stored.text(Review::AssetID);
              if (!searchTerms.isEmpty()) {
                  shard.termKeys.push_back(assetID.left(36));
                  shard.foldedTerms.push_back(ContentSearch::fold(searchTerms));
                  shard.terms.push_back(searchTerms);
              }
              if (!hasFeatures)
                  return;

              Row& row = shard.rows.rows.emplace_back(Row{sharpness,
                                                          exposure,
                                                          faces,
                                                          stored.integer(Review::EyesClosed),
                                                          stored.integer(Review::Smiles),
                                                          isScreenshot,
                                                          {}});
              shard.rows.ids.push_back(assetID);
              if (!blob.isEmpty()) {
                  row.values.assign(slotCount, missing);
                  std::uint64_t present = 0; // slots set, so a repeated code is counted once
                  const qsizetype leftover = MeasurePacking::forEachRecord(blob, [&](quint8 code, float value) {
                      const int slot = slotOf[code];
                      if (slot < 0) {
                          ++shard.unknownCodes;
                          return;
                      }
                      row.values[size_t(slot)] = value; // a later record wins
                      present |= std::uint64_t(1) << slot;
                  });
                  if (leftover != 0)
                      ++shard.partialBlobs;
                  for (size_t slot = 0; present != 0; ++slot, present >>= 1) {
                      if (!(present & 1))
                          continue;
                      const float value = row.values[slot];
                      // Non-finite values stay in the row but would poison min, max,
                      // the sort and the bins.
                      if (std::isfinite(value))
                          shard.lists[slot].push_back(value);
                      else if (!std::isnan(value))
                          ++shard.nonFinite;
                  }
              }
          });
    if (error)
        shard.error = error;
    return shard;
}

FeatureIndex::Loaded FeatureIndex::compute(ModelContainer& container, const Slots& measureSlots)
{
    QElapsedTimer timer;
    timer.start();
    Loaded loaded;
    // A context belongs to the thread that made it: each shard makes, uses
    // and drops its own on the thread it runs on.
    std::unique_ptr<ModelContext> context = container.makeContext();
    if (!context) {
        loaded.error = StoreError{StoreError::Kind::unavailable, 0, QStringLiteral("cannot open a background context")};
        return loaded;
    }

    const auto& catalogue = Measure::all();
    const int slotCount = int(catalogue.size());
    SlotTable slotOf;
    slotOf.fill(-1);
    for (auto it = measureSlots.cbegin(); it != measureSlots.cend(); ++it)
        if (it.value() >= 0 && it.value() < slotCount)
            slotOf[it.key()] = it.value();

    // Materialising the Reviews is most of the cost, so the rows are read in
    // id ranges by as many contexts as the pool has threads. The bounds are
    // fixed first; the last range is open so rows saved meanwhile still count.
    // A fresh context holds no unsaved objects, so no local object can match.
    FetchResult<Review> last
        = context->fetch<Review>("id = (SELECT max(id) FROM \"Review\")", {}, [](const Review&) { return false; });
    if (!last.ok()) {
        loaded.error = last.error;
        return loaded;
    }
    const qint64 maxID = last.objects.empty() ? 0 : last.objects.front()->persistentID();
    const int shardCount = std::clamp(workerPool()->maxThreadCount(), 1, 4);
    auto bound = [&](int i) { return maxID * i / shardCount; };

    context.reset();
    std::vector<Shard> shards(static_cast<size_t>(shardCount));
    parallelFor(shardCount, [&](int i) {
        const std::optional<qint64> upTo = i + 1 < shardCount ? std::optional<qint64>(bound(i + 1)) : std::nullopt;
        std::unique_ptr<ModelContext> own = container.makeContext();
        if (!own) {
            shards[size_t(i)].error
                = StoreError{StoreError::Kind::unavailable, 0, QStringLiteral("cannot open a background context")};
            return;
        }
        shards[size_t(i)] = readShard(*own, slotOf, bound(i), upTo);
    });
    Shard total;
    for (Shard& shard : shards) {
        if (shard.error && !total.error)
            total.error = shard.error;
        total.partialBlobs += shard.partialBlobs;
        total.unknownCodes += shard.unknownCodes;
        total.nonFinite += shard.nonFinite;
    }
    if (total.error) {
        loaded.error = total.error;
        return loaded;
    }

    // The three lookup tables and the 38 statistics are independent: built
    // side by side, the tables first as they take longest. Later ranges hold
    // later rows, so they win where a key repeats, as in one fetch.
    std::vector<RowTable::Block> blocks;
    blocks.reserve(shards.size());
    for (Shard& shard : shards)
        blocks.push_back(std::move(shard.rows));
    const auto buildTerms = [&shards](QHash<QString, QString>& table, std::vector<QString> Shard::*texts) {
        qsizetype count = 0;
        for (const Shard& shard : shards)
            count += qsizetype(shard.termKeys.size());
        table.reserve(count);
        for (Shard& shard : shards) {
            const std::vector<QString>& list = shard.*texts;
            for (size_t i = 0; i < shard.termKeys.size() && i < list.size(); ++i)
                table.insert(shard.termKeys[i], list[i]);
        }
    };
    constexpr int kTables = 3;
    std::vector<std::optional<Stat>> stats(static_cast<size_t>(slotCount));
    parallelFor(kTables + slotCount, [&](int task) {
        switch (task) {
        case 0:
            loaded.rows = RowTable::fromBlocks(std::move(blocks));
            return;
        case 1:
            buildTerms(loaded.terms, &Shard::terms);
            return;
        case 2:
            buildTerms(loaded.foldedTerms, &Shard::foldedTerms);
            return;
        default:
            break;
        }
        const size_t slot = size_t(task - kTables);
        std::vector<float> values = std::move(shards.front().lists[slot]);
        for (size_t i = 1; i < shards.size(); ++i)
            values.insert(values.end(), shards[i].lists[slot].begin(), shards[i].lists[slot].end());
        if (!values.empty())
            stats[slot] = statOf(catalogue[slot], values);
    });
    for (int slot = 0; slot < slotCount; ++slot)
        if (stats[size_t(slot)])
            loaded.stats.emplace(catalogue[size_t(slot)].code, std::move(*stats[size_t(slot)]));

    if (total.partialBlobs || total.unknownCodes || total.nonFinite)
        Log::error(LogCategory::features,
                   QStringLiteral("measure values partly ignored: %1 blobs with a trailing partial record, "
                                  "%2 records of unknown measures, %3 infinite values")
                       .arg(total.partialBlobs)
                       .arg(total.unknownCodes)
                       .arg(total.nonFinite));
    loaded.seconds = double(timer.nsecsElapsed()) / 1e9;
    return loaded;
}

QCoro::Task<> FeatureIndex::load(ModelContext* context)
{
    const quint64 generation = ++m_generation;
    ModelContainer* container = context ? context->container() : nullptr;
    if (!container) {
        Log::error(LogCategory::features, QStringLiteral("no store to load the feature index from; keeping the index"));
        co_return;
    }
    const Slots measureSlots = m_slots;
    const auto alive = m_lifetime.guard();
    QFuture<Loaded> computing = QtConcurrent::run(workerPool(), [container, measureSlots, read = loadRead]() -> Loaded {
        Loaded loaded = compute(*container, measureSlots);
        if (read)
            read();
        return loaded;
    });
    Loaded loaded = co_await computing;
    if (!*alive || generation != m_generation)
        co_return; // a newer load owns the index
    if (loaded.error) {
        // An empty index would look like a library without analysis values.
        Log::error(LogCategory::features,
                   QStringLiteral("cannot read the reviews; keeping the previous feature index: %1")
                       .arg(loaded.error->message));
        co_return;
    }
    publish(std::move(loaded));
}

void FeatureIndex::publish(Loaded&& loaded)
{
    QElapsedTimer timer;
    timer.start();
    auto next = std::make_shared<Snapshot>();
    next->terms = std::move(loaded.terms);
    next->foldedTerms = std::move(loaded.foldedTerms);
    next->rows = std::move(loaded.rows);
    next->stats = std::move(loaded.stats);
    for (const Measure& measure : Measure::all()) {
        const auto found = next->stats.find(measure.code);
        if (found == next->stats.end())
            continue;
        const Stat& stat = found->second;
        const bool usable = measure.kind == Measure::Kind::flag ? stat.count > 0 : stat.min < stat.max;
        if (usable)
            next->available.push_back(measure);
    }
    next->revision = m_snapshot->revision + 1;
    std::shared_ptr<const Snapshot> previous = std::exchange(m_snapshot, std::move(next));
    // Freeing a hundred thousand rows is no work for the GUI thread; when no
    // one else holds the old snapshot, let a worker drop it.
    if (previous.use_count() == 1)
        workerPool()->start([old = std::move(previous)]() mutable { old.reset(); });
    m_timing = {loaded.seconds, double(timer.nsecsElapsed()) / 1e9};
    emit revisionChanged();
}

} // namespace corvellane
