/*
 * Translates local photo identifiers into cloud identifiers by asking the photo service chunk by
 * chunk and joining the answers. Beside that, one helper drops photos that share a cloud
 * identifier, and another digests the asset list, so that a map can be matched to the library
 * content it was made for.
 */
#include "sync/CloudIdentity.h"

#include "platform/photos/PhotoService.h"

#include <QCryptographicHash>
#include <QPointer>

#include <cmath>

namespace corvellane {

QCoro::Task<CloudIdentity::Map> CloudIdentity::cloudIDs(PhotoService* service, QStringList localIdentifiers)
{
    Map map;
    if (localIdentifiers.isEmpty() || !service)
        co_return map;
    map.reserve(localIdentifiers.size());
    // The service may be destroyed while a chunk is awaited; the loop then ends and the caller
    // gets the part of the map answered so far.
    QPointer<PhotoService> guard(service);
    for (const QStringList& chunk : chunked(localIdentifiers, chunkSize)) {
        if (!guard)
            break;
        QCoro::Task<Map> asking = guard->cloudIdentifiers(chunk);
        const Map answered = co_await asking;
        for (auto it = answered.cbegin(); it != answered.cend(); ++it)
            map.insert(it.key(), it.value());
    }
    co_return map;
}

CloudIdentity::Map CloudIdentity::withoutShared(const Map& map, qsizetype* dropped)
{
    // Photos per cloud identifier. With a and b both mapped to X and c to Y, X counts 2: `dropped`
    // becomes 1, though two photos leave the map.
    QHash<QString, int> photos;
    photos.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        ++photos[it.value()];
    qsizetype shared = 0;
    for (auto it = photos.cbegin(); it != photos.cend(); ++it)
        if (it.value() > 1)
            ++shared;
    if (dropped)
        *dropped = shared;
    if (shared == 0)
        return map;
    Map unique;
    unique.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (photos.value(it.value()) == 1)
            unique.insert(it.key(), it.value());
    return unique;
}

QList<QStringList> CloudIdentity::chunked(const QStringList& list, qsizetype size)
{
    if (list.isEmpty())
        return {};
    if (size < 1 || size >= list.size())
        return {list};
    QList<QStringList> chunks;
    // Rounded up: 6000 identifiers at 2500 give 8499 / 2500 = 3 chunks, the last of 1000.
    chunks.reserve((list.size() + size - 1) / size);
    for (qsizetype start = 0; start < list.size(); start += size)
        chunks.push_back(list.mid(start, size));
    return chunks;
}

QByteArray CloudIdentity::contentDigest(const AssetList& assets)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Asset& asset : assets) {
        hash.addData(asset.localIdentifier.toUtf8());
        const double millis = asset.modified * 1000.0;
        // Converting a double outside the range of qint64 is undefined, so such dates, infinities
        // and NaN count as 0.
        const qint64 facts[2] = {asset.fileSize, std::isfinite(millis) && std::abs(millis) < 9e18 ? qint64(millis) : 0};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(facts), sizeof facts));
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result();
}

} // namespace corvellane
