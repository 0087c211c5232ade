#pragma once

#include "photos/WriteJournal.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoService.h"
#include "platform/system/ClockTimer.h"
#include "platform/system/Lifetime.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

// The one gateway to the photo library: its access state, every image oldest
// first with a lookup and per-year counts, change observation that reports what
// the library itself holds (ratings, the deletion album) to a hook, and the
// mirroring of this program's ratings and deletion marks into the library.
class PhotoLibrary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int authorization READ authorizationValue NOTIFY authorizationChanged)
    Q_PROPERTY(int assetCount READ assetCount NOTIFY assetsChanged)

public:
    struct YearCount
    {
        int year = 0;
        int count = 0;
        bool operator==(const YearCount&) const = default;
    };

    // What the library itself holds, handed to the hook after every rebuild
    // (full) and after each quiet spell following other changes (partial).
    struct NativeSnapshot
    {
        QHash<QString, int> ratings;
        bool isFull = false;
        QSet<QString> deletionMarks;
        // Of `ratings`, those that are this program's own writes seen back.
        QSet<QString> echoes;
        // Photos whose membership `deletionMarks` may show before this
        // program's writes of it have landed (queued, under way, or left by
        // an earlier run): neither taken nor remembered.
        QSet<QString> heldMarks;
        // Photos whose membership is this program's own write seen back.
        QSet<QString> markEchoes;
        // Of `ratings` and of the marks, those another program changed after
        // this program's own writes landed: a change even where it returns to
        // the value last remembered, which those writes had left.
        QSet<QString> overwritten;
        QSet<QString> marksOverwritten;
    };

    // The index of one fetch, built off the GUI thread.
    struct Collected
    {
        SharedAssetList assets;
        QHash<QString, qsizetype> byID;
        std::vector<YearCount> years;
    };

    static const QString deletionAlbumTitle;

    explicit PhotoLibrary(PhotoService* service, QObject* parent = nullptr);
    ~PhotoLibrary() override;

    PhotoAuthorization authorization() const { return m_authorization; }
    int authorizationValue() const { return int(m_authorization); }
    const AssetList& assets() const { return *m_assets; }
    // The library behind this object, for lookups no rule here needs (cloud identifiers).
    PhotoService* service() const { return m_service; }
    SharedAssetList sharedAssets() const { return m_assets; }
    int assetCount() const { return int(m_assets->size()); }
    // A fetch has been published since access was given: an empty list now
    // means an empty library, not one still loading.
    bool hasLoaded() const { return m_hasLoaded; }
    // Why the last load could not read the library, when it could not.
    QString loadProblem() const { return m_loadProblem; }
    const std::vector<YearCount>& years() const { return m_years; }
    // The asset of the last published rebuild; valid until the next publish.
    const Asset* asset(const QString& id) const;

    std::function<void(const NativeSnapshot&)> onNativeSnapshot;

    QCoro::Task<> start();
    QCoro::Task<> requestAccess();
    void reload();

    // Writes into the library, one at a time in the order asked; they never
    // report back. A write the library refuses (its catalogue locked, a full
    // disk) leaves the photos noted and held back from every snapshot, as an
    // earlier run's unfinished writes are, until they are sent again: a while
    // later (refusedWritesDue), or as soon as another write lands.
    void setRating(int stars, const QString& id);
    void setRating(int stars, const QStringList& ids);
    // An owed write sent again, not a new judgement: a change another program
    // made since the refusal is still told from what the library showed then.
    void setRatingAgain(int stars, const QStringList& ids);
    void setMarkedForDeletion(bool marked, const QStringList& ids);
    // Confirms with the user and moves the photos to the trash; reloads after
    // anything moved. The result names what moved and what did not.
    QCoro::Task<PhotoDeletion> deleteAssets(QStringList ids);

    static Collected collect(SharedAssetList assets);
    QSet<QString> deletionAlbumMembers();
    // The members of the first album with exactly this title; none when there is no such album.
    std::optional<QSet<QString>> firstAlbumMembers(const QString& title);

    // Quiet spells before a partial snapshot and before a rebuild, on the program's Clock.
    void setDelays(int nativeFlushMs, int reloadMs);
    // Photos of landed writes handed on without waiting for the quiet spell.
    static constexpr qsizetype nativeFlushBound = 2000;
    // Settles when every queued write has finished.
    QCoro::Task<> writesSettled();
    bool hasPendingWrites() const { return m_writing || !m_writes.empty(); }

    // Rating writes queued and not yet finished are noted in this file, so a
    // run killed before they landed can send them again at the next start.
    // The ids noted by an earlier run are read in the background and taken
    // before the library is first loaded. None: nothing is noted.
    void setWriteJournal(const QString& path);
    // The same for writes into the deletion album.
    void setMarkJournal(const QString& path);
    // Photos whose rating write an earlier run queued and never saw
    // remembered, or this run's library refused, not yet seen to. What the
    // library shows of them may be an older write, so no snapshot takes it
    // until they are.
    QSet<QString> unfinishedRatingWrites() const;
    QSet<QString> unfinishedMarkWrites() const;
    // Those photos a slice at a time, for a catch-up that must not hold the
    // window: from the cursor on, in the order they were noted, up to `count`
    // photos not yet seen to that the library holds now, ratings before
    // marks. The cursor moves past every photo looked at, and a call looks at
    // no more than a few times `count`, so a catch-up started over after most
    // were seen to costs more turns, not a long one. `done` once every photo
    // noted has been looked at.
    struct UnfinishedCursor
    {
        qsizetype ratings = 0;
        qsizetype marks = 0;
        // The orders the cursor walks, taken at its first call: once either
        // is let go, what is noted later waits for the next round.
        bool begun = false;
        quint64 ratingOrder = 0;
        quint64 markOrder = 0;
        // A load's round: photos whose writes this run has seen refused wait
        // for the retry; only those not yet sent since the start go.
        bool untriedOnly = false;
    };
    struct UnfinishedSlice
    {
        QStringList ratings;
        QStringList marks;
        bool done = false;
    };
    // A round's first call lets go of the photos its order still holds that
    // are seen to, once they outnumber those owed.
    UnfinishedSlice nextUnfinishedWrites(UnfinishedCursor& cursor, qsizetype count);
    // Rating writes owed to the library from elsewhere (a merge's stars not
    // yet handed on): noted, held and sent with the unfinished ones.
    void oweRatingWrites(const QStringList& ids);
    // These were seen to: written again (held until that write lands), or
    // found in step with the store, so what the library shows now is ours.
    // Of them, those the store holds no judgement of had nothing written: what
    // the library shows is handed on as it would be to anyone, not as ours.
    // A photo whose last write was refused stays noted until a write of it
    // lands: with a new one out, that write holds it; refused again (also
    // inside the call that sent it), it stays as it was.
    void forgetUnfinishedRatingWrites(const QSet<QString>& ids, const QSet<QString>& unjudged = {});
    void forgetUnfinishedMarkWrites(const QSet<QString>& ids);
    // A catch-up round that went on while refused writes fell due is over:
    // those still owed go again after the wait.
    void retryRefusedWritesLater();
    // Drops the unfinished writes of photos the library says it no longer
    // holds; when it cannot say (not loaded, not reachable), all stay.
    QCoro::Task<> trimUnfinishedWrites();

    // A write's end stays noted until a snapshot has handed what the library
    // shows of the photo and the hook has kept that where the next start
    // reads it: a start that compared the library with an older state would
    // take another program's return to that state for no change at all.
    // Snapshots are counted; this is the count of the last one handed.
    quint64 snapshotGeneration() const { return m_snapshotGeneration; }
    // What the snapshots up to `generation` handed is kept: their writes'
    // ends and the photos found in step are no longer noted.
    void rememberedThrough(quint64 generation);
    // How long one turn may spend on that before the rest goes a turn later.
    void setConfirmTurnMs(double ms) { m_confirmTurnMs = ms; }
    // Hands the changes seen and not handed yet now (the program ends),
    // rather than after the quiet spell.
    void flushNativeNow();

    // A judgement about to be saved notes the photos the library holds
    // first: a run killed after the store kept it and before its write was
    // queued (and noted) finds them at the next start and sends the store's
    // value, instead of taking the library's older one as in step. The notes
    // are ended once the save is over and the writes it needs are queued
    // (noted on their own); one left by a kill in between, with nothing to
    // write, finds the photo in step. A photo whose rating write is out or
    // owed is judged over what the library shows now: its write may land
    // over those stars too.
    struct Judging
    {
        QStringList ratings;
        QStringList marks;
    };
    // `madeOver`: for the photos it names, the stars the judgement was made
    // over, in place of those shown now (a judgement made earlier).
    Judging beginJudging(const QStringList& ratings, const QStringList& marks,
                         const QHash<QString, SidecarStarSets>& madeOver = {});
    void endJudging(const Judging& judging);

    // What each photo is judged over now, as beginJudging would note it (the
    // stars or the deletion mark its files show, and the values of our writes
    // of it still out), for a judgement whose rest may wait for a later start
    // (the bulk journal keeps it): for ratings two bytes a photo (what the
    // sidecar beside it and the one beside its RAW may hold), for marks one,
    // in the order given, those of a photo the library does not hold saying
    // nothing.
    // `queuedAhead`: by photo, the values our judgements queued before it
    // will write after it (1 for marked), ours and not another program's.
    static constexpr qsizetype ratingsOverWidth = 2;
    static constexpr qsizetype marksOverWidth = 1;
    QByteArray ratingsJudgedOver(const QStringList& ids, const QHash<QString, StarSet>& queuedAhead = {}) const;
    QByteArray marksJudgedOver(const QStringList& ids, const QHash<QString, StarSet>& queuedAhead = {});
    // The same read back, by photo, those saying nothing left out; none where
    // `over` does not fit the photos.
    static QHash<QString, SidecarStarSets> ratingsJudgedOverOf(const QStringList& ids, const QByteArray& over);
    static QHash<QString, StarSet> marksJudgedOverOf(const QStringList& ids, const QByteArray& over);
    // Of these photos judged over `over` (as above), those whose files show
    // another value now, nothing of ours noting them: another program changed
    // them since the judgement, and it is theirs that is newer.
    QSet<QString> ratingsChangedSince(const QStringList& ids, const QByteArray& over) const;
    QSet<QString> marksChangedSince(const QStringList& ids, const QByteArray& over);
    // The stars of a judgement made earlier over `over` (as above), written as
    // an owed write is sent again: a photo whose sidecars show other stars
    // keeps them. Photos it says nothing of are written as a new judgement.
    void setRatingAsJudged(int stars, const QStringList& ids, const QByteArray& over);

    // The photo's last rating write (or deletion mark) was refused and none
    // has landed since: what the library shows of it may be older than the
    // store (a catalogue row kept while a sidecar is owed) or newer in part
    // (one sidecar of a pair written), so it is written with the store's
    // value whatever the library shows. Refused ratings outlive a restart.
    bool owesRatingWrite(const QString& id) const;
    bool owesMarkWrite(const QString& id) const { return m_refusedMarks.contains(id); }

    const QHash<QString, int>& intendedRatings() const { return m_intendedRatings; }
    // The star rating the library holds for a photo or will once the queued
    // writes land; none for a photo it does not hold.
    std::optional<int> heldRating(const QString& id) const;
    // The library shows the photo's stars from a change it announced and no
    // snapshot has handed on yet, and nothing of ours notes the photo (no
    // write out, none waiting to be kept, none owed). A judgement of those
    // same stars is written all the same, so the photo stays noted until a
    // kept snapshot holds them: a kill before that would leave the next start
    // comparing the library with the state from before the change.
    bool showsUnkeptChange(const QString& id) const;
    const QHash<QString, bool>& intendedMarks() const { return m_intendedMarks; }

    // Image requests: each returns the manager's request id at once; callers cancel
    // through imageManager() and deliveries come on the GUI thread. A null image means none.
    ImageManager& imageManager() { return m_imageManager; }
    // The image already on the device, fitted into `targetSize`: one delivery.
    int localImage(const Asset& asset, QSize targetSize, std::function<void(const QImage&)> onLoad);
    // The full image fitted into `targetSize`, with its degraded flag.
    int image(const Asset& asset, QSize targetSize, std::function<void(const QImage&, bool degraded)> onUpdate);
    // `side` × `side` pixels filled: a degraded image may come before the final one.
    int thumbnail(const Asset& asset, double side, std::function<void(const QImage&, bool degraded)> onUpdate);
    // The photo at full size; only the final delivery reaches `onLoad`.
    int original(const Asset& asset, bool allowNetwork, std::function<void(const QImage&)> onLoad);
    // Part of the photo at full size, `region` in its upright pixels: one delivery.
    int originalRegion(const Asset& asset, QRect region, std::function<void(const QImage&)> onLoad);
    // The photo's upright size read from its file's header off the GUI thread
    // (invalid when unreadable); `onSize` runs on the GUI thread while `receiver` lives.
    static void readPixelSize(const Asset& asset, QObject* receiver, std::function<void(QSize)> onSize);

signals:
    void authorizationChanged();
    void assetsChanged();
    void yearsChanged();
    void writesIdle();
    // Writes the library refused are due to be sent again, with the other
    // unfinished ones.
    void refusedWritesDue();
    // Ratings the library kept but could not mirror beside the photos, or
    // that are owed to it: said once while it holds; empty once nothing is to say.
    void ratingWritesRefused(const QString& note);

private:
    using WriteStep = std::function<QCoro::Task<>()>;

    QCoro::Task<> loadIfAllowed();
    QCoro::Task<> loadAssets();
    QCoro::Task<> rebuild(AssetFetch fetch);
    void observeChanges();
    void libraryDidChange(const PhotoChange& change);
    void flushNative();
    void emitNative(const AssetList& assets, bool isFull);
    void setAuthorization(PhotoAuthorization status);
    // What the journals read of an earlier run becomes the photos owed, once
    // after each is opened, before the first photo is known. A note made
    // before (an owed write, one seen to) went into the journal, which holds
    // it when taken.
    void takeJournals();
    void enqueueWrite(WriteStep step);
    // `madeOver`, with `again`: what the judgement was made over, beside what our notes hold.
    void writeRating(int stars, const QStringList& ids, bool again,
                     const QHash<QString, SidecarStarSets>& madeOver = {});
    QCoro::Task<> runWrites();
    // True when the album shows the mark now (or nothing was to change).
    QCoro::Task<bool> applyMark(bool marked, QStringList ids);
    void noteRatingWrites(const std::vector<PhotoChangeRequest::Rating>& ratings, int delta,
                          const QHash<QString, SidecarStarSets>& over = {});
    // What a write of the photo sent again may land over, sidecar by sidecar:
    // none while nothing of ours notes the photo, or where it was noted without it.
    std::optional<SidecarStarSets> landsOver(const QString& id) const;
    // The stars with those of our writes of the photo still out, in every sidecar.
    SidecarStarSets withWritesOut(const QString& id, SidecarStarSets over) const;
    // Once nothing of ours notes the photo, what its writes could land over goes.
    void forgetLandsOverIfDone(const QString& id);
    struct WritesOut;
    struct Unconfirmed;
    static void writesQueued(QHash<QString, WritesOut>& writes, const QStringList& ids, int value);
    static void writesEnded(QHash<QString, WritesOut>& writes, const QStringList& ids, int value, bool landed);
    static void endsWait(QHash<QString, Unconfirmed>& ends, const QStringList& ids);
    // Takes back one end of each of these photos: their write's end is noted now.
    static void dropEnds(QHash<QString, Unconfirmed>& ends, const QStringList& ids);
    struct UnsentOrder;
    // Of a refused write's photos, those with no newer write out are owed:
    // noted, held back and sent again.
    QStringList oweRefused(const QHash<QString, WritesOut>& writes, const QStringList& ids, WriteJournal& journal,
                           QSet<QString>& unsent, UnsentOrder& order);
    // Notes these photos as unsent, each not yet in the order at its end.
    static void addUnsent(QSet<QString>& unsent, UnsentOrder& order, const QStringList& ids);
    void writeLanded();
    // What the library shows of the photo, the writes queued aside.
    int shownRating(const QString& id) const;
    // The same sidecar by sidecar: a pair's two may show other stars.
    SidecarStarSets shownStars(const QString& id) const;
    // The owed photo shows stars another program gave it since its write was
    // refused: the write is owed no more (the caller ends its notes), and the
    // stars are that program's. A photo noted without what its write may
    // land over takes what it shows first. A pair is looked at sidecar by
    // sidecar: one still at the stars it held at the judgement is no change,
    // whichever of the two the photo shows.
    bool takeOwedChange(const Asset& asset);
    // The owed writes of these photos found another program's stars where
    // they would have gone (`found`): those stars are handed on as that
    // program's, and the writes are owed no more.
    void dropOvertaken(const QStringList& ids, const QHash<QString, int>& found, int stars);
    // The photo goes with the next partial snapshot, showing this rating.
    void handOn(const QString& id, int rating);
    struct Handed;
    // Keeps what the snapshots handed through the generation remembered, about
    // `m_confirmTurnMs` of the thread at a time (all of it with a budget of 0);
    // true while some is left.
    bool confirmSome(double budgetMs);
    void postConfirm();

    PhotoService* m_service;
    PhotoAuthorization m_authorization = PhotoAuthorization::notDetermined;
    SharedAssetList m_assets;
    std::vector<YearCount> m_years;
    QHash<QString, qsizetype> m_byID;
    AssetFetch m_fetchResult;
    bool m_hasLoaded = false;
    QString m_loadProblem;
    bool m_observing = false;
    ClockTimer m_pendingReload{500};
    QHash<QString, Asset> m_pendingNative;
    ClockTimer m_pendingNativeFlush{300};
    quint64 m_rebuildGeneration = 0;
    QHash<QString, int> m_intendedRatings;
    // This program's writes of one photo's rating (or deletion mark, 1 for
    // marked) not yet seen back. While any is queued or under way, the value
    // the library shows may be an earlier one of them or one it replaced:
    // none is another program's change. Once all are over, the value the last
    // one left (or one a refused write may have left) is ours seen back.
    struct WritesOut
    {
        int queued = 0;
        QSet<int> left;
        QList<int> out; // the values of those queued, in order
    };
    QHash<QString, WritesOut> m_ratingWrites;
    QHash<QString, WritesOut> m_markWrites;
    // Noted writes that are over, and photos of an earlier run found in step,
    // waiting for the snapshot that hands them (`handedAt`) to be kept.
    struct Unconfirmed
    {
        int ends = 0;
        bool found = false; // an earlier run's, found in step: forgotten once kept
        std::optional<quint64> handedAt;
    };
    QHash<QString, Unconfirmed> m_ratingEnds;
    QHash<QString, Unconfirmed> m_markEnds;
    // Each photo a snapshot handed with ends waiting, in the order handed, so
    // the ends a kept state confirms are found without a pass over them all:
    // a bulk judgement's 100,000 ends confirmed in one turn held the window.
    // A photo handed again, or waiting again, is passed over here.
    struct Handed
    {
        quint64 generation;
        QString id;
    };
    std::deque<Handed> m_ratingHanded;
    std::deque<Handed> m_markHanded;
    quint64 m_rememberedThrough = 0;
    bool m_confirmPosted = false;
    double m_confirmTurnMs = 20.0;
    // An earlier run's photos, and those of this run's refused writes, not
    // yet seen to: held back from every snapshot.
    QSet<QString> m_unsentRatings;
    QSet<QString> m_unsentMarks;
    // Photos whose last write was refused, none landing since (the ratings'
    // noted in the journal, so an earlier run's count too): written again
    // with the store's value, never found in step.
    QSet<QString> m_refusedRatings;
    QSet<QString> m_refusedMarks;
    // Of those, the ones whose writes this run has seen refused: a load's
    // round leaves them to the retry.
    QSet<QString> m_triedRatings;
    QSet<QString> m_triedMarks;
    // The stars a write of each photo our notes name may land over, sidecar
    // by sidecar: those its files showed when the judgements it carries were
    // made, or, once one landed, the stars it left, with those a refused
    // write of ours left in part (one sidecar of a pair). Kept in the journal
    // for as long as it names the photo; stars other than these (or the
    // write's own) are another program's, given after the judgement.
    QHash<QString, SidecarStarSets> m_landsOver;
    // A merge's photos owed before the journals were taken: what the journal
    // noted they may land over is older than the merge.
    QSet<QString> m_mergedBeforeTaken;
    // Owed photos given what they show first as what their writes may land
    // over, during one snapshot: noted in the journal at its end.
    QHash<QString, SidecarStarSets> m_firstSeenOver;
    // Sends refused writes again; the wait doubles while they are refused.
    static constexpr int firstRetryMs = 5000;
    static constexpr int lastRetryMs = 60000;
    ClockTimer m_refusedRetry{firstRetryMs};
    // The same in the order they were noted, those seen to included, for the
    // catch-up's cursor; let go once every one is seen to. Each photo is in it
    // once: one owed again while a round walks it (refused again, its write
    // out when the round passed) keeps its place, so no round meets a photo
    // twice and the order never outgrows the photos owed.
    struct UnsentOrder
    {
        QStringList ids;
        QSet<QString> placed;
        quint64 number = 0; // moves on with each one let go
        void add(const QString& id)
        {
            if (!placed.contains(id)) {
                placed.insert(id);
                ids.append(id);
            }
        }
        void reset(const QSet<QString>& unsent)
        {
            ids = QStringList(unsent.cbegin(), unsent.cend());
            placed = unsent;
            ++number;
        }
        // The same, those in `order` first, in that order.
        void reset(const QStringList& order, const QSet<QString>& unsent)
        {
            ids.clear();
            placed.clear();
            for (const QString& id : order)
                if (unsent.contains(id))
                    add(id);
            if (placed.size() < unsent.size())
                for (const QString& id : unsent)
                    add(id);
            ++number;
        }
        // Keeps those still owed, in their order; a cursor walking the old
        // order ends at once.
        void keepOnly(const QSet<QString>& unsent)
        {
            ids.removeIf([&unsent](const QString& id) { return !unsent.contains(id); });
            placed = QSet<QString>(ids.cbegin(), ids.cend());
            ++number;
        }
    };
    UnsentOrder m_unsentRatingOrder;
    UnsentOrder m_unsentMarkOrder;
    quint64 m_snapshotGeneration = 0;
    // Ratings seen in changes since the last rebuild, newer than the assets',
    // with what a pair showed of its sidecars.
    struct Seen
    {
        int rating = 0;
        std::optional<Asset::PairStars> pairStars;
    };
    QHash<QString, Seen> m_seenRatings;
    QHash<QString, bool> m_intendedMarks;
    QString m_refusalSaid;
    WriteJournal m_ratingJournal{QStringLiteral("rating write(s)")};
    bool m_ratingJournalTaken = true;
    bool m_markJournalTaken = true;
    WriteJournal m_markJournal{QStringLiteral("deletion-album write(s)")};
    QSet<QString> m_absorbedRemovals; // deleted here and already reloaded
    std::deque<WriteStep> m_writes;
    bool m_writing = false;
    // Shared with running coroutines so they can tell the library went away.
    Lifetime m_lifetime;
    // Last, so it goes first: no delivery reaches a library being taken apart.
    ImageManager m_imageManager;
};

} // namespace corvellane
