#pragma once

#include "photos/BurstGrouping.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvellane {

class ModelContainer;

// The reads behind the bursts that are too large for the GUI thread: every
// fingerprint, every stored burst. Each function opens a context of its own
// on the calling thread, so they run on a worker; none writes.
//
// The stamp of the stored bursts is checked against every fingerprint row (its
// number and a digest of the identifiers), read from the identifier index
// alone, so a load never touches the vectors. Grouping reads only vectors of
// our stored length: one of any other length (a peer's kind, or a hostile
// one) is left in the store unread, never loaded, and counts as missing.
class BurstStore
{
public:
    // Which fingerprints there are: their number and a digest of their
    // identifiers that any change of the set changes.
    struct Inventory
    {
        qint64 count = 0;
        QString digest;
    };

    struct Stamp
    {
        qint64 fingerprintCount = 0;
        double threshold = 0;
        double timeWindow = 0;
        QString fingerprintDigest;
    };

    struct StoredSeries
    {
        qint64 id = 0;
        QStringList members;
    };

    struct Snapshot
    {
        Inventory prints;
        std::optional<Stamp> stamp; // the first stored one
        std::vector<StoredSeries> series;
        // A read failed (logged): nothing above may be taken for the store's content.
        bool failed = false;
    };

    struct Grouping
    {
        Inventory prints;
        qint64 usable = 0; // fingerprints of ours that took part
        std::vector<QStringList> groups;
        bool failed = false; // the store could not be read: nothing is known
    };

    // What a load needs to decide whether the stored bursts still hold; a
    // failed read says so in `failed`.
    static Snapshot snapshot(ModelContainer* container);
    // Groups every fingerprint of ours and current version.
    static Grouping group(ModelContainer* container, const BurstGrouping::Parameters& parameters);
    // The photos whose stored fingerprint is ours and current; none when the read fails.
    static QSet<QString> currentPrints(ModelContainer* container);
};

} // namespace corvellane
