#pragma once

#include "platform/photos/PhotoChange.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace corvellane {

class PhotoService;

// Local identifiers differ between installations; shared files name photos by
// their cloud identifiers instead. This turns the one into the other.
class CloudIdentity
{
public:
    CloudIdentity() = delete;

    static constexpr qsizetype chunkSize = 2500;

    // Local to cloud identifier; identifiers the library cannot map are absent.
    using Map = QHash<QString, QString>;

    // A map together with the library content it was made for.
    struct Cache
    {
        QByteArray digest;
        Map map;
    };

    // The map without the photos whose cloud identifier belongs to another
    // photo of the library too (byte-identical copies, which the identifier
    // cannot tell apart): a row naming it could land on either copy, and
    // copies are what a culling user judges differently. Their rows are
    // neither exported nor merged; `dropped` counts the identifiers left out.
    static Map withoutShared(const Map& map, qsizetype* dropped = nullptr);

    // Asks the library in chunks of chunkSize; an empty list asks nothing.
    static QCoro::Task<Map> cloudIDs(PhotoService* service, QStringList localIdentifiers);

    // The list cut into consecutive chunks of `size`; below 1, or at least the
    // list's length, one chunk of the whole (none for an empty list).
    static QList<QStringList> chunked(const QStringList& list, qsizetype size);

    // What a map depends on: every photo's local identifier and the file facts
    // its cloud identifier is computed from, in library order. Photos added
    // and removed in equal numbers, or a file rewritten in place, change it.
    static QByteArray contentDigest(const AssetList& assets);
};

} // namespace corvellane
