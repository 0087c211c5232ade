/*
 * Brings the rows of other installations' files into this store. The local-to-cloud map is
 * reversed once, payloads are then taken oldest first, and within a payload ratings go before
 * features and features before fingerprints. These steps share one BatchedSave, which is told of
 * changes as they are made and ends a step early by answering false, and one optional error that
 * mergeIncoming tests after a step. Verdicts and the repair of champions are separate entry points
 * over the stored bursts; they change objects in the context and leave saving to their caller.
 */
#include "sync/SyncMerge.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/vision/VisualFingerprint.h"
#include "sync/BatchedSave.h"
#include "sync/SyncLog.h"

#include <algorithm>

namespace corvellane {

namespace {

// Logs even when the caller gave no place for the error, so a failure that otherwise shows just as
// a zero count can be traced.
void fail(std::optional<StoreError>* error, const StoreError& what, const QString& doing)
{
    Log::error(LogCategory::sync, QStringLiteral("%1: %2").arg(doing, what.message));
    if (error)
        *error = what;
}

// The Reviews of the photos a payload's rows name, by local identifier; the
// first of two with one identifier wins. Pending inserts of the context are
// among them, so a Review made from a rating row is found by a feature row.
std::optional<QHash<QString, Review*>> reviewsOf(const QSet<QString>& ids, ModelContext* context,
                                                 std::optional<StoreError>* error)
{
    // An empty map means there was nothing to look up. No value means the read failed, and callers
    // must then create nothing.
    if (ids.isEmpty())
        return QHash<QString, Review*>();
    FetchResult<Review> found = context->fetchWhereIn<Review>(Review::AssetID, ids);
    if (!found.ok()) {
        fail(error, *found.error, QStringLiteral("merge: cannot read the reviews"));
        return std::nullopt;
    }
    return Review::mapByAssetID(found.objects);
}

// Collects the local photos a payload's rows refer to, so one query can fetch their reviews. Rows
// whose cloud identifier has no photo here drop out, and repeated rows collapse in the set.
template<class Row>
QSet<QString> localIDs(const std::vector<Row>& rows, const SyncMerge::LocalMap& back)
{
    QSet<QString> ids;
    for (const Row& row : rows)
        if (const auto local = back.constFind(row.assetID); local != back.cend())
            ids.insert(*local);
    return ids;
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Sizes go first: std::equal is given no end for `b` and would read past a shorter array.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace

// Reverses local-to-cloud into cloud-to-local. If photos A and B both carry cloud identifier X, X
// has no single answer; without taking such pairs out first, the later insert would replace the
// earlier and a peer's row would land on an arbitrary copy.
SyncMerge::LocalMap SyncMerge::localMap(const CloudIdentity::Map& toCloud)
{
    qsizetype shared = 0;
    const CloudIdentity::Map unique = CloudIdentity::withoutShared(toCloud, &shared);
    if (shared > 0)
        logSync(QStringLiteral("%1 cloud identifiers name more than one photo here (identical copies): "
                               "rows naming them are not merged")
                    .arg(shared));
    LocalMap back;
    back.reserve(unique.size());
    for (auto it = unique.cbegin(); it != unique.cend(); ++it)
        back.insert(it.value(), it.key());
    return back;
}

// Merges all payloads and reports the outcome in one value. A set `error` does not mean that
// nothing changed: counts reached so far and saved batches remain.
SyncMerge::Merged SyncMerge::mergeIncoming(const std::vector<SyncFile::Payload>& payloads,
                                           const CloudIdentity::Map& toCloud,
                                           const std::optional<QSet<QString>>& present, ModelContext* context,
                                           int saveBatch, const std::atomic<bool>* stopped,
                                           const std::function<void(const QStringList&)>& noteRated)
{
    Merged merged;
    if (!context) {
        merged.error = QStringLiteral("no store");
        return merged;
    }
    // A batch size of zero or less selects the default. The callback is attached before the first
    // change is noted, so no batch can be saved without it.
    BatchedSave saving(context, saveBatch > 0 ? saveBatch : BatchedSave::defaultBatch);
    saving.beforeCommit = noteRated;
    std::optional<StoreError> error;
    QSet<QString> rated;
    // A merge that ends early still names what it rated: the batches it
    // saved stay in the store, and their stars are owed to the library.
    const auto stop = [&merged, &saving, &error, &rated]() {
        // An error from reading takes precedence over one from saving. `rated` is copied here, not
        // moved, because the lambda returns a copy of `merged` and leaves the outer state usable.
        const std::optional<StoreError>& cause = error ? error : saving.error();
        merged.error = cause ? cause->message : QStringLiteral("the store failed");
        merged.longestSave = saving.longest();
        merged.rated = rated;
        return merged;
    };

    // A library still loading, or one that could not be read, lists only
    // part of the photos: nothing is an orphan then.
    if (present) {
        merged.orphans = discardOrphans(context, *present, &error, &saving);
        // Both places must be tested after a step: a failed read sets `error`, while a failed save
        // shows in `saving` and the step merely returns its partial result.
        if (error || saving.error())
            return stop();
    }

    const LocalMap back = localMap(toCloud);
    QSet<QString> changedFeatures;
    // Carried across payloads, so the first payload with a usable fingerprint for a photo supplies
    // it and later ones are passed over.
    QSet<QString> madePrints;
    for (size_t index : mergeOrder(payloads)) {
        // Stopped between payloads: those merged so far are saved whole, and
        // every file is read again at the next exchange.
        if (stopped && stopped->load()) {
            merged.error = QStringLiteral("stopped");
            merged.longestSave = saving.longest();
            // What is pending still has to be saved after a stop. If that fails, stop() replaces
            // the text "stopped" with the cause of the failure.
            if (!saving.finish())
                return stop();
            merged.rated = std::move(rated);
            return merged;
        }
        const SyncFile::Payload& payload = payloads[index];
        merged.ratings += mergeRatings(payload.ratings, back, context, &error, &saving, &rated);
        if (error || saving.error())
            return stop();
        // Features carry no change stamp of their own, so a later payload overwrites an earlier
        // one where they differ. That makes the order of this loop decide the result.
        changedFeatures.unite(mergeFeatures(payload.features, back, context, &error, &saving));
        if (error || saving.error())
            return stop();
        merged.prints += mergePrints(payload.prints, back, context, &madePrints, &error, &saving);
        if (error || saving.error())
            return stop();
    }
    // Saves the last, partly filled batch; success must not be reported before this has worked.
    if (!saving.finish())
        return stop();
    merged.rated = std::move(rated);
    // A photo changed by two payloads counts once here, as it sits in a set. Ratings count
    // adoptions instead: two successively newer ratings of one photo add 2 to `ratings` but one
    // entry to `rated`.
    merged.features = int(changedFeatures.size());
    merged.longestSave = saving.longest();
    return merged;
}

// Sorts indices instead of payloads, which spares moving their large row vectors.
std::vector<size_t> SyncMerge::mergeOrder(const std::vector<SyncFile::Payload>& payloads)
{
    std::vector<size_t> order(payloads.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so files with equal times keep the order they were given in: times 30, 10, 10 give
    // the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&payloads](size_t a, size_t b) { return payloads[a].writtenAt < payloads[b].writtenAt; });
    return order;
}

// Removes fingerprints of photos no longer present and bursts that lost a member. The returned
// count covers the fingerprints alone. The removals go through the context, and are noted one by
// one when `saving` is given.
int SyncMerge::discardOrphans(ModelContext* context, const QSet<QString>& present, std::optional<StoreError>* error,
                              BatchedSave* saving)
{
    // Against an empty set all stored fingerprints would look orphaned and be deleted, so an empty
    // set is taken as a reason to do nothing.
    if (present.isEmpty())
        return 0;
    // Identifiers only: the vectors of a hundred thousand fingerprints are never loaded for this.
    QSet<qint64> orphanRows;
    // First pass: collect row ids by comparing identifiers. The objects are loaded afterwards, for
    // the orphans alone.
    const auto readError
        = context->readRows(Fingerprint::staticEntity(), {Fingerprint::AssetID}, {}, {}, [&](const StoreRow& row) {
              if (!present.contains(row.text(Fingerprint::AssetID)))
                  orphanRows.insert(row.id());
          });
    if (readError) {
        fail(error, *readError, QStringLiteral("merge: cannot read the fingerprints"));
        return 0;
    }
    std::optional<StoreError> loadError;
    const QHash<qint64, PersistentModel*> orphans
        = context->objects(Fingerprint::staticEntity(), orphanRows, &loadError);
    if (loadError) {
        fail(error, *loadError, QStringLiteral("merge: cannot read the fingerprints"));
        return 0;
    }
    // Read before the first removal, so that a failure here leaves fingerprints and bursts both
    // untouched.
    FetchResult<Series> bursts = context->fetchAll<Series>();
    if (!bursts.ok()) {
        fail(error, *bursts.error, QStringLiteral("merge: cannot read the bursts"));
        return 0;
    }
    int deleted = 0;
    for (PersistentModel* orphan : orphans) {
        context->remove(orphan);
        ++deleted;
        if (saving && !saving->note())
            return deleted;
    }
    for (Series* series : bursts.objects) {
        const QStringList members = series->members();
        // One missing member is enough: a burst of A, B and C goes as a whole when C is gone,
        // since its members no longer describe a group in the library.
        if (std::any_of(members.cbegin(), members.cend(),
                        [&present](const QString& id) { return !present.contains(id); })) {
            context->remove(series);
            if (saving && !saving->note())
                return deleted;
        }
    }
    return deleted;
}

// Takes over ratings that are newer than the stored ones. `adopted` gathers the local identifiers
// across calls; pass the same set for all payloads of a merge.
int SyncMerge::mergeRatings(const std::vector<SyncFile::Rating>& rows, const LocalMap& back, ModelContext* context,
                            std::optional<StoreError>* error, BatchedSave* saving, QSet<QString>* adopted)
{
    if (rows.empty() || back.isEmpty())
        return 0;
    std::optional<QHash<QString, Review*>> index = reviewsOf(localIDs(rows, back), context, error);
    if (!index)
        return 0; // a review not seen is never made again over the stored one
    int count = 0;
    for (const SyncFile::Rating& row : rows) {
        // Neither rated nor judged: the row has no opinion to pass on, and adopting it could
        // overwrite a real rating with an empty one.
        if (!row.isRated && row.judgements < 1)
            continue;
        const auto local = back.constFind(row.assetID);
        if (local == back.cend())
            continue;
        // A reference into the map, not a copy: a review inserted below lands in the map, so a
        // second row for the same photo finds it instead of inserting a duplicate.
        Review*& review = (*index)[*local];
        if (!review) {
            review = context->insert(std::make_unique<Review>(*local));
            review->setWeight(row.weight);
            review->setIsRated(row.isRated);
            review->setJudgements(row.judgements);
            review->setUpdatedAt(row.updatedAt);
        } else if (row.updatedAt > review->updatedAt()) {
            // The stamp must be strictly later. With 100 stored, a row stamped 100 is skipped and
            // one stamped 101 is taken, so reading the same file again changes nothing.
            review->setWeight(row.weight);
            review->setIsRated(row.isRated);
            // The number of judgements never falls on an update: 9 stored and 4 in a newer row
            // leaves 9, while weight and rated state still come from the row.
            review->setJudgements(std::max(row.judgements, review->judgements()));
            review->setUpdatedAt(row.updatedAt);
        } else {
            continue;
        }
        ++count;
        // Noted once a merge: the note is cleared once, as the stars are handed on.
        const bool first = !adopted || !adopted->contains(*local);
        if (adopted)
            adopted->insert(*local);
        // Must come before note(), which may save the batch: the photo has to be named by then for
        // the callback that runs before the commit.
        if (saving && first)
            saving->noteRated(*local);
        if (saving && !saving->note())
            return count;
    }
    return count;
}

// Copies a peer's feature values onto reviews, creating a review where a photo has none. Returns
// the photos really changed; after a failure that set is partial, and the error tells the
// difference.
QSet<QString> SyncMerge::mergeFeatures(const std::vector<SyncFile::Features>& rows, const LocalMap& back,
                                       ModelContext* context, std::optional<StoreError>* error, BatchedSave* saving)
{
    QSet<QString> changed;
    if (rows.empty() || back.isEmpty())
        return changed;
    std::optional<QHash<QString, Review*>> index = reviewsOf(localIDs(rows, back), context, error);
    if (!index)
        return changed;
    for (const SyncFile::Features& row : rows) {
        if (!row.carriesAnything())
            continue;
        const auto local = back.constFind(row.assetID);
        if (local == back.cend())
            continue;
        // As with ratings, the reference puts a newly made review into the map for later rows.
        Review*& review = (*index)[*local];
        bool touched = false;
        if (!review) {
            review = context->insert(std::make_unique<Review>(*local));
            // Any rating that arrives later, from any file, is newer than this.
            review->setUpdatedAt(Fingerprint::distantPast);
            touched = true;
        }
        // These six values describe one analysis and are replaced together. A row with sharpness
        // 0.4 and no faces therefore resets a stored face count of 2 to 0. Closed eyes and smiles
        // do not open the group by themselves.
        if (row.sharpness > 0 || row.exposure > 0 || row.faces > 0 || row.isScreenshot) {
            // Compared first, so that an unchanged photo is neither written again nor counted.
            if (review->sharpness() != row.sharpness || review->exposure() != row.exposure
                || review->faces() != row.faces || review->eyesClosed() != row.eyesClosed
                || review->smiles() != row.smiles || review->isScreenshot() != row.isScreenshot) {
                review->setSharpness(row.sharpness);
                review->setExposure(row.exposure);
                review->setFaces(row.faces);
                review->setEyesClosed(row.eyesClosed);
                review->setSmiles(row.smiles);
                review->setIsScreenshot(row.isScreenshot);
                touched = true;
            }
        }
        // Measures, terms and panel are judged one by one, and an empty value in the row leaves
        // the stored one alone: a peer can replace these but not clear them.
        if (!row.measures.isEmpty() && !sameBytes(row.measures, review->measures())) {
            review->setMeasures(row.measures);
            touched = true;
        }
        if (!row.terms.isEmpty() && row.terms != review->searchTerms()) {
            review->setSearchTerms(row.terms);
            touched = true;
        }
        if (!row.panel.isEmpty() && row.panel != review->panel()) {
            review->setPanel(row.panel);
            touched = true;
        }
        if (touched) {
            changed.insert(*local);
            if (saving && !saving->note())
                return changed;
        }
    }
    return changed;
}

// Fills in fingerprints for photos that lack a current one; a current one already stored is kept
// whatever the peer's row says. The count includes replaced rows as well as new ones.
int SyncMerge::mergePrints(const std::vector<SyncFile::Print>& rows, const LocalMap& back, ModelContext* context,
                           QSet<QString>* made, std::optional<StoreError>* error, BatchedSave* saving)
{
    if (rows.empty() || back.isEmpty())
        return 0;
    // Which photos have a fingerprint, and which of those are ours and
    // current. A stored vector of another kind or version counts as missing
    // (it would be computed again), so a current one from a peer replaces it.
    QSet<QString> current;
    QHash<QString, qint64> stale;
    const auto readError = context->readRows(
        Fingerprint::staticEntity(), {Fingerprint::AssetID, Fingerprint::Vector}, {}, {}, [&](const StoreRow& row) {
            const QByteArrayView bytes = row.blobView(Fingerprint::Vector);
            const QString id = row.text(Fingerprint::AssetID);
            // fromRawData wraps the row's bytes without copying them, so the wrapper must not be
            // kept beyond this callback. Just the identifier and row id are remembered.
            if (VisualFingerprint::isCurrent(QByteArray::fromRawData(bytes.data(), bytes.size())))
                current.insert(id);
            else
                stale.insert(id, row.id());
        });
    if (readError) {
        fail(error, *readError, QStringLiteral("merge: cannot read the fingerprints"));
        return 0;
    }
    int created = 0;
    int foreign = 0;
    bool replaced = false;
    for (const SyncFile::Print& row : rows) {
        const auto local = back.constFind(row.assetID);
        // `current` is not extended in this loop, so `made` is what stops a second row for the
        // same photo, in this payload or a later one.
        if (local == back.cend() || current.contains(*local) || (made && made->contains(*local)))
            continue;
        // A peer's vector of another kind or version never takes a photo's place.
        if (!VisualFingerprint::isCurrent(row.vector)) {
            ++foreign;
            continue;
        }
        // An outdated fingerprint is changed in place, so the photo keeps one row instead of
        // gaining a second beside the old one.
        if (const auto old = stale.constFind(*local); old != stale.cend()) {
            auto* print = static_cast<Fingerprint*>(context->object(Fingerprint::staticEntity(), *old));
            if (!print) {
                fail(error, StoreError{StoreError::Kind::other, 0, QStringLiteral("a stored row vanished")},
                     QStringLiteral("merge: cannot read the fingerprint of %1").arg(*local));
                return created;
            }
            print->setVector(row.vector);
            print->setTakenAt(row.takenAt);
            replaced = true;
        } else {
            // Constructed with an empty float vector because the peer's bytes are already packed;
            // they are set directly on the next line.
            auto print = std::make_unique<Fingerprint>(*local, std::vector<float>(), row.takenAt);
            print->setVector(row.vector);
            context->insert(std::move(print));
        }
        if (made)
            made->insert(*local);
        ++created;
        if (saving && !saving->note())
            return created;
    }
    if (foreign > 0)
        Log::info(LogCategory::sync,
                  QStringLiteral("merge: left out %1 fingerprints of another kind or version").arg(foreign));
    if (replaced) {
        // The bursts' stamp covers which photos have a fingerprint, not the
        // vectors: with the same photos it would still match, and a photo
        // whose stale vector kept it out of its burst would stay out. Its
        // digest is cleared (the threshold kept), so the bursts are grouped again.
        FetchResult<SeriesStamp> stamps = context->fetchAll<SeriesStamp>();
        if (!stamps.ok()) {
            fail(error, *stamps.error, QStringLiteral("merge: cannot read the bursts' stamp"));
            return created;
        }
        for (SeriesStamp* stamp : stamps.objects)
            stamp->setFingerprintDigest(QString());
        // The answer needs no test here, as nothing follows but the return; mergeIncoming checks
        // the saver's error after this call.
        if (saving && !stamps.objects.empty())
            saving->note();
    }
    return created;
}

// The key under which other installations know the same burst. One member without a cloud
// identifier gives no key at all, because a key over the remaining members would describe a
// different burst.
std::optional<QString> SyncMerge::cloudKey(const QStringList& members, const CloudIdentity::Map& toCloud)
{
    QStringList cloud;
    cloud.reserve(members.size());
    for (const QString& member : members) {
        const auto found = toCloud.constFind(member);
        if (found == toCloud.cend())
            return std::nullopt;
        cloud.push_back(*found);
    }
    return Series::key(std::move(cloud));
}

// Applies peers' burst reviews to the bursts here that have the same members, matched by cloud
// key. A finished review competes by time; an open one is taken just where no progress exists yet.
// Returns how many verdicts were adopted.
int SyncMerge::mergeVerdicts(const std::vector<SyncFile::Verdict>& verdicts, const CloudIdentity::Map& toCloud,
                             const LocalMap& back, ModelContext* context, std::optional<StoreError>* error)
{
    if (verdicts.empty())
        return 0;
    FetchResult<Series> bursts = context->fetchAll<Series>();
    if (!bursts.ok()) {
        fail(error, *bursts.error, QStringLiteral("verdicts: cannot read the bursts"));
        return 0;
    }
    QHash<QString, Series*> index;
    // When two bursts give the same key, the first one fetched keeps it and the other receives no
    // verdicts.
    for (Series* series : bursts.objects)
        if (const std::optional<QString> key = cloudKey(series->members(), toCloud); key && !index.contains(*key))
            index.insert(*key, series);

    // The verdict's champion when it names a member of the burst here.
    const auto champion = [&back](const SyncFile::Verdict& verdict, const Series& series) -> std::optional<QString> {
        if (!verdict.championID)
            return std::nullopt;
        // `back` leaves out cloud identifiers shared by several photos, so a champion with such an
        // identifier gives none, even though the burst itself was matched.
        const auto local = back.constFind(*verdict.championID);
        if (local == back.cend() || !series.members().contains(*local))
            return std::nullopt;
        return *local;
    };

    int adopted = 0;
    for (const SyncFile::Verdict& verdict : verdicts) {
        Series* series = index.value(verdict.key);
        if (!series)
            continue;
        const qint64 members = series->members().size();
        if (verdict.resolvedAt) {
            // A burst still open here accepts a finished verdict. Between two finished ones the
            // later wins, and equal times keep what is stored.
            if (series->resolvedAt() && !(*series->resolvedAt() < *verdict.resolvedAt))
                continue;
            series->setResolvedAt(verdict.resolvedAt);
            series->setWasRejected(verdict.wasRejected);
            // May set no champion: a resolved verdict is adopted even if its champion names no
            // member here.
            series->setChampionID(champion(verdict, *series));
            // A finished review stands one past its last member; an index
            // beyond that names no member here and is not taken.
            if (verdict.challengerIndex >= 1 && verdict.challengerIndex <= members)
                series->setChallengerIndex(verdict.challengerIndex);
            ++adopted;
            continue;
        }
        // Finished here, or already past the first challenger: local progress is not replaced by a
        // peer's unfinished review.
        if (series->resolvedAt() || series->challengerIndex() > 1)
            continue;
        // Progress of an open review: the next challenger must be a member.
        if (verdict.challengerIndex < 2 || verdict.challengerIndex >= members)
            continue;
        // Progress is useless without its leader, the photo the next challenger has to face, so
        // the verdict is skipped, unlike a finished one.
        const std::optional<QString> leader = champion(verdict, *series);
        if (!leader)
            continue;
        series->setChampionID(leader);
        series->setChallengerIndex(verdict.challengerIndex);
        ++adopted;
    }
    return adopted;
}

// Makes the champion of a burst one of its members again, or none. Champions that are members
// already are left as they are.
void SyncMerge::repairChampions(const LocalMap& back, ModelContext* context, std::optional<StoreError>* error)
{
    FetchResult<Series> bursts = context->fetchAll<Series>();
    if (!bursts.ok()) {
        fail(error, *bursts.error, QStringLiteral("verdicts: cannot read the bursts"));
        return;
    }
    for (Series* series : bursts.objects) {
        const std::optional<QString> champion = series->championID();
        const QStringList members = series->members();
        if (!champion || members.contains(*champion))
            continue;
        // The stored value may be a cloud identifier; if it leads to a member here, the local
        // identifier takes its place and the review's progress stays valid.
        if (const auto local = back.constFind(*champion); local != back.cend() && members.contains(*local)) {
            series->setChampionID(*local);
            continue;
        }
        series->setChampionID(std::nullopt);
        // In an open review the index counts challengers already met by the lost champion, so it
        // returns to the first challenger. A finished review keeps its index.
        if (!series->resolvedAt())
            series->setChallengerIndex(1);
    }
}

} // namespace corvellane
