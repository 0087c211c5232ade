#include "photos/BurstStore.h"

#include "model/Fingerprint.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/vision/VisualFingerprint.h"

#include <algorithm>

namespace corvellane {

namespace {

// Only rows whose vector has our stored length; SQLite tells a blob's length
// without reading it, so a hostile giant is never loaded.
const QByteArray oursWhere = "length(\"vector\") = " + QByteArray::number(VisualFingerprint::storedBytes);

void logFailure(const char* what, const std::optional<StoreError>& error)
{
    if (error)
        Log::error(LogCategory::similarity, QStringLiteral("%1: %2").arg(QLatin1String(what), error->message));
}

// FNV-1a over the identifier's bytes, then mixed (splitmix64's finaliser).
quint64 identifierHash(QByteArrayView bytes)
{
    quint64 h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

quint64 mix(quint64 z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Every fingerprint's identifier, answered from the unique index on it, and
// folded into a digest that does not depend on their order: sums of two
// hashes of each, so no sort and no string is needed for 100,000 of them.
std::optional<BurstStore::Inventory> inventory(ModelContext& context)
{
    qint64 count = 0;
    quint64 sum = 0, mixedSum = 0;
    const auto error = context.readRows(
        Fingerprint::staticEntity(), {Fingerprint::AssetID}, {}, {},
        [&](const StoreRow& row) {
            const quint64 h = identifierHash(row.blobView(Fingerprint::AssetID));
            sum += h;
            mixedSum += mix(h);
            ++count;
        },
        false);
    logFailure("read fingerprints", error);
    if (error)
        return std::nullopt;
    return BurstStore::Inventory{
        count, QStringLiteral("%1-%2").arg(sum, 16, 16, QLatin1Char('0')).arg(mixedSum, 16, 16, QLatin1Char('0'))};
}

} // namespace

BurstStore::Snapshot BurstStore::snapshot(ModelContainer* container)
{
    Snapshot snapshot;
    std::unique_ptr<ModelContext> context = container ? container->makeContext() : nullptr;
    if (!context)
        return snapshot;
    const std::optional<Inventory> prints = inventory(*context);
    if (!prints) {
        snapshot.failed = true;
        return snapshot;
    }
    snapshot.prints = *prints;
    auto error = context->readRows(SeriesStamp::staticEntity(), {}, {}, [&snapshot](const StoreRow& row) {
        if (snapshot.stamp)
            return;
        snapshot.stamp = Stamp{row.integer(SeriesStamp::FingerprintCount), row.real(SeriesStamp::Threshold),
                               row.real(SeriesStamp::TimeWindow), row.text(SeriesStamp::FingerprintDigest)};
    });
    logFailure("read the burst stamp", error);
    if (error) {
        snapshot.failed = true;
        return snapshot;
    }
    error = context->readRows(Series::staticEntity(), {Series::Members}, {}, {}, [&snapshot](const StoreRow& row) {
        snapshot.series.push_back({row.id(), row.stringList(Series::Members)});
    });
    logFailure("read bursts", error);
    if (error) {
        snapshot.series.clear();
        snapshot.failed = true;
    }
    return snapshot;
}

BurstStore::Grouping BurstStore::group(ModelContainer* container, const BurstGrouping::Parameters& parameters)
{
    Grouping grouping;
    grouping.failed = true; // until every read went through
    std::unique_ptr<ModelContext> context = container ? container->makeContext() : nullptr;
    if (!context)
        return grouping;
    const std::optional<Inventory> prints = inventory(*context);
    if (!prints)
        return grouping;
    std::vector<BurstGrouping::Entry> entries;
    const auto error = context->readRows(Fingerprint::staticEntity(), oursWhere, {}, [&entries](const StoreRow& row) {
        const QByteArrayView bytes = row.blobView(Fingerprint::Vector);
        QByteArray vector(bytes.data(), bytes.size());
        if (VisualFingerprint::isCurrent(vector))
            entries.push_back({row.text(Fingerprint::AssetID), row.real(Fingerprint::TakenAt), std::move(vector)});
    });
    logFailure("read fingerprints", error);
    if (error)
        return grouping;
    grouping.failed = false;
    grouping.prints = *prints;
    grouping.usable = qint64(entries.size());
    // Capture order; photos taken in the same second in a fixed order.
    std::sort(entries.begin(), entries.end(), [](const BurstGrouping::Entry& a, const BurstGrouping::Entry& b) {
        return a.takenAt != b.takenAt ? a.takenAt < b.takenAt : a.id < b.id;
    });
    if (entries.size() >= 2)
        grouping.groups = BurstGrouping::assemble(entries, parameters);
    return grouping;
}

QSet<QString> BurstStore::currentPrints(ModelContainer* container)
{
    QSet<QString> ids;
    std::unique_ptr<ModelContext> context = container ? container->makeContext() : nullptr;
    if (!context)
        return ids;
    const auto error
        = context->readRows(Fingerprint::staticEntity(), {Fingerprint::AssetID, Fingerprint::Vector}, oursWhere, {},
                            [&ids](const StoreRow& row) {
                                const QByteArrayView bytes = row.blobView(Fingerprint::Vector);
                                if (VisualFingerprint::isCurrent(QByteArray::fromRawData(bytes.data(), bytes.size())))
                                    ids.insert(row.text(Fingerprint::AssetID));
                            });
    logFailure("read fingerprints", error);
    if (error)
        ids.clear();
    return ids;
}

} // namespace corvellane
