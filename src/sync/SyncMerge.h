#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/store/StoreError.h"
#include "sync/CloudIdentity.h"
#include "sync/SyncFile.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

class BatchedSave;
class ModelContext;

// What other installations' files carry, written into this installation's
// store: ratings, measures, fingerprints and burst verdicts. Each function
// works on the context it is given and holds nothing between calls.
class SyncMerge
{
public:
    SyncMerge() = delete;

    // Cloud identifier to local identifier.
    using LocalMap = QHash<QString, QString>;

    // What the merge step changed here. With `error` set the merge stopped
    // (a read or a save of the store failed) and the exchange must fail.
    struct [[nodiscard]] Merged
    {
        int ratings = 0;
        int features = 0;
        int prints = 0;
        int orphans = 0;
        std::optional<QString> error;
        double longestSave = 0; // seconds: the longest hold of the store's write lock
        // The photos whose rating a peer's row changed, to be mirrored into
        // the library like the user's own: with the stars the store holds
        // when they are sent, as the user may judge them again meanwhile.
        // Also of a merge that stopped part way: its saved batches stay.
        QSet<QString> rated;
    };

    // The merge step, on a context of its own off the GUI thread: removes the
    // fingerprints and bursts of photos that left the library (only given a
    // complete listing of it, `present`), then takes over each payload's newer
    // ratings, the exporter's values and fingerprints for photos that have
    // none, earliest written payload first. Saves in batches; `noteRated`
    // is given the photos each batch rated just before the batch commits.
    static Merged mergeIncoming(const std::vector<SyncFile::Payload>& payloads, const CloudIdentity::Map& toCloud,
                                const std::optional<QSet<QString>>& present, ModelContext* context, int saveBatch = 0,
                                const std::atomic<bool>* stopped = nullptr,
                                const std::function<void(const QStringList&)>& noteRated = {});
    // The order in which payloads are merged: earliest written first, those
    // written at the same time in the order given. Indices into `payloads`.
    static std::vector<size_t> mergeOrder(const std::vector<SyncFile::Payload>& payloads);
    // The parts of the merge step; each needs a context of its own and notes
    // its changes with `saving` (none: the caller saves). A failed read of
    // the store sets `error` and changes nothing more.
    static int discardOrphans(ModelContext* context, const QSet<QString>& present, std::optional<StoreError>* error,
                              BatchedSave* saving = nullptr);
    static int mergeRatings(const std::vector<SyncFile::Rating>& rows, const LocalMap& back, ModelContext* context,
                            std::optional<StoreError>* error, BatchedSave* saving = nullptr,
                            QSet<QString>* adopted = nullptr);
    static QSet<QString> mergeFeatures(const std::vector<SyncFile::Features>& rows, const LocalMap& back,
                                       ModelContext* context, std::optional<StoreError>* error,
                                       BatchedSave* saving = nullptr);
    // `made` holds the photos whose fingerprint this merge already wrote: a
    // second row for one of them (two cloud identifiers of one photo) is ignored.
    static int mergePrints(const std::vector<SyncFile::Print>& rows, const LocalMap& back, ModelContext* context,
                           QSet<QString>* made, std::optional<StoreError>* error, BatchedSave* saving = nullptr);

    // Verdicts of one payload into the bursts of the same photos; adopted ones counted. Does not save.
    static int mergeVerdicts(const std::vector<SyncFile::Verdict>& verdicts, const CloudIdentity::Map& toCloud,
                             const LocalMap& back, ModelContext* context, std::optional<StoreError>* error);
    // A champion that names no member takes the member of that cloud
    // identifier, or is cleared (an open burst then starts its duels again).
    // Does not save.
    static void repairChampions(const LocalMap& back, ModelContext* context, std::optional<StoreError>* error);
    // A burst's key over cloud identifiers; none when a member has none.
    static std::optional<QString> cloudKey(const QStringList& members, const CloudIdentity::Map& toCloud);
    // The inverse of a local-to-cloud map. A cloud identifier of more than
    // one photo (identical copies) maps to none of them: a peer's row naming
    // it cannot say which copy it judged, so it is left out (logged).
    static LocalMap localMap(const CloudIdentity::Map& toCloud);
};

} // namespace corvellane
