#pragma once

// Another installation's ratings of every photo of a made-up library, and
// the library's map from its photos to their cloud identifiers: what a first
// sync merges, for the benchmarks of the merge and of the start after it.

#include "sync/CloudIdentity.h"
#include "sync/SyncFile.h"

#include <QString>
#include <QUuid>

namespace corvellane::bench {

// The library's photo `i`, as the folder library names its photos.
inline QString peerLocalID(int i)
{
    return QStringLiteral("%1/L0/001")
        .arg(QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(i, 12, 10, QLatin1Char('0')))
                 .toString(QUuid::WithoutBraces)
                 .toUpper());
}

inline QString peerCloudID(int i)
{
    return QStringLiteral("%1").arg(quint64(i) * 0x9E3779B97F4A7C15ull, 16, 16, QLatin1Char('0')).repeated(4);
}

struct PeerRatings
{
    SyncFile::Payload payload;
    CloudIdentity::Map toCloud;
};

// Ratings of photos 0 to count - 1 (a ninth of them judged, not rated).
inline PeerRatings peerRatings(int count)
{
    PeerRatings peer;
    peer.payload.writtenAt = 1'750'000'000.0;
    peer.payload.deviceName = QStringLiteral("Studio");
    peer.payload.ratings.reserve(count);
    for (int i = 0; i < count; ++i) {
        peer.payload.ratings.push_back(
            {peerCloudID(i), 1.0 + (i % 17) * 0.25, i % 9 != 0, 1 + i % 4, 1'700'000'000.0 + i});
        peer.toCloud.insert(peerLocalID(i), peerCloudID(i));
    }
    return peer;
}

} // namespace corvellane::bench
