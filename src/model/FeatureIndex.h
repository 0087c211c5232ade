#pragma once

#include "model/Measure.h"
#include "platform/store/StoreError.h"
#include "platform/system/Lifetime.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvellane {

class ModelContainer;
class ModelContext;

// The in-memory index over every Review's analysis values: one row per
// analysed photo, statistics per measure, the measures this library has and
// the content-search text per photo. Touched only on the GUI thread; each
// load is computed on a worker thread and published as one immutable
// snapshot that any thread may keep without copying.
class FeatureIndex : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)

public:
    static constexpr int histogramBins = 24;

    // A value per measure slot, kept inline in the row: a hundred thousand
    // small heap blocks cost more to make, copy and free than the values.
    class SlotValues
    {
    public:
        SlotValues() = default;
        SlotValues(const std::vector<float>& values) { *this = values; }
        SlotValues& operator=(const std::vector<float>& values);

        // Empty (no values at all) or Measure::count values.
        bool empty() const { return !m_present; }
        size_t size() const { return m_present ? m_values.size() : 0; }
        void assign(size_t count, float value);
        void clear() { m_present = false; }
        float& operator[](size_t slot) { return m_values[slot]; }
        float operator[](size_t slot) const { return m_values[slot]; }
        const float* begin() const { return m_values.data(); }
        const float* end() const { return m_values.data() + size(); }

    private:
        std::array<float, Measure::count> m_values{};
        bool m_present = false;
    };

    // One photo's analysis values.
    struct Row
    {
        double sharpness = 0;
        double exposure = 0;
        qint64 faces = 0;
        qint64 eyesClosed = 0;
        qint64 smiles = 0;
        bool isScreenshot = false;
        // Empty when the photo carries no packed measures, else one entry per
        // slot, NaN where the photo has no value, as stored otherwise.
        SlotValues values;

        // The value at a slot; absent past the end, for a negative slot and
        // for a value that is not finite (such a value is not a measurement).
        std::optional<float> value(qsizetype slot) const;
    };

    // The rows by full local identifier. Copies share one store and are
    // cheap; a row's address holds while any copy lives. Filled once by a
    // load: its rows are kept in the blocks the workers made, so publishing a
    // hundred thousand rows moves none of them.
    class RowTable
    {
    public:
        // One worker's rows with their identifiers, in the same order.
        struct Block
        {
            std::vector<QString> ids;
            std::vector<Row> rows;
        };

        RowTable() = default;
        // Later blocks win where an identifier repeats.
        static RowTable fromBlocks(std::vector<Block>&& blocks);

        const Row* find(const QString& assetID) const;
        bool contains(const QString& assetID) const { return find(assetID) != nullptr; }
        qsizetype size() const;
        bool isEmpty() const { return size() == 0; }
        bool isSharedWith(const RowTable& other) const { return m_data == other.m_data; }
        // For building a table by hand: the row of an identifier, made when missing.
        Row& operator[](const QString& assetID);

    private:
        struct Data;
        void detach();

        std::shared_ptr<Data> m_data;
    };

    // One measure's statistics over its finite values.
    struct Stat
    {
        qint64 count = 0;
        float min = 0;
        float max = 0;
        double defaultThreshold = 0; // the tenth cut; 0 for flags
        std::vector<qint64> histogram; // histogramBins counts, or empty
    };

    using Slots = QHash<quint8, int>;

    struct Snapshot
    {
        RowTable rows;
        QHash<QString, QString> terms; // by the first 36 characters of the identifier
        // The same texts folded for content search, done on the worker so the
        // GUI thread need not fold a hundred thousand texts when it adopts them.
        QHash<QString, QString> foldedTerms;
        std::map<quint8, Stat> stats; // by measure code
        std::vector<Measure> available; // in catalogue order
        qint64 revision = 0;

        const Row* row(const QString& assetID) const;
    };

    // Where the time of the last published load went.
    struct LoadTiming
    {
        double computeSeconds = 0; // on the worker thread
        double publishSeconds = 0; // on the GUI thread
    };

    explicit FeatureIndex(QObject* parent = nullptr);
    ~FeatureIndex() override;

    // The published index; keep the pointer to read it from another thread
    // or across a later publish.
    std::shared_ptr<const Snapshot> snapshot() const { return m_snapshot; }
    const RowTable& rows() const { return m_snapshot->rows; }
    const QHash<QString, QString>& terms() const { return m_snapshot->terms; }
    const std::map<quint8, Stat>& stats() const { return m_snapshot->stats; }
    const std::vector<Measure>& available() const { return m_snapshot->available; }
    qint64 revision() const { return m_snapshot->revision; }
    // Measure code to slot; never changes. (`slots` is a Qt keyword.)
    const Slots& measureSlots() const { return m_slots; }
    quint64 generation() const { return m_generation; }
    LoadTiming lastTiming() const { return m_timing; }

    // The row of a photo, valid until the next publish (hold snapshot() to keep it).
    const Row* operator[](const QString& assetID) const { return m_snapshot->row(assetID); }

    // Reads every Review through a context of its own on the context's
    // container and publishes the result, unless a newer load started
    // meanwhile. A failed read keeps the index as it is.
    QCoro::Task<> load(ModelContext* context);
    // For tests that hold a load between reading the store and publishing:
    // called, when set as the load starts, on its worker once it has read.
    std::function<void()> loadRead;

    // The value that separates the worst tenth; `sorted` ascending and finite.
    static float tenthCut(std::span<const float> sorted, bool higherIsBetter);
    // histogramBins equal bins between min and max; empty unless min < max.
    // Values outside the range count in the edge bins; non-finite ones not at all.
    static std::vector<qint64> histogram(std::span<const float> values, float min, float max);

signals:
    void revisionChanged();

private:
    struct Loaded
    {
        RowTable rows;
        std::map<quint8, Stat> stats;
        QHash<QString, QString> terms;
        QHash<QString, QString> foldedTerms;
        std::optional<StoreError> error;
        double seconds = 0;
    };

    // One id range of the reviews, read by one context, in store order.
    struct Shard
    {
        RowTable::Block rows;
        std::vector<QString> termKeys; // the first 36 characters of the identifier
        std::vector<QString> terms;
        std::vector<QString> foldedTerms;
        std::vector<std::vector<float>> lists; // finite values per slot
        // Why blobs were only partly usable; summed for one log line per load.
        qint64 partialBlobs = 0;
        qint64 unknownCodes = 0;
        qint64 nonFinite = 0;
        std::optional<StoreError> error;
    };
    using SlotTable = std::array<int, 256>;

    static Loaded compute(ModelContainer& container, const Slots& measureSlots);
    static Shard readShard(ModelContext& context, const SlotTable& slotOf, qint64 after, std::optional<qint64> upTo);
    static Stat statOf(const Measure& measure, std::vector<float>& values);
    void publish(Loaded&& loaded);

    std::shared_ptr<const Snapshot> m_snapshot;
    Slots m_slots;
    quint64 m_generation = 0;
    LoadTiming m_timing;
    Lifetime m_lifetime;
};

} // namespace corvellane
