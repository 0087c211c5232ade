#pragma once

#include "model/Review.h"
#include "model/Series.h"
#include "photos/BulkJournal.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/StoreError.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvellane {

class ModelContext;
struct ModelChanges;
class Review;

// Every judgement the views make goes through here: rating, nudging, the
// deletion mark, bulk rating and marking, duels, and forgetting photos that
// went to the trash. Each operation saves once; a save the store refuses is
// logged, rolled back in memory (the Reviews show their stored values again)
// and announced, so the store and the library never drift apart. The library
// hears only of what the store kept, and only where its stars differ.
// GUI thread, main context.
class Judgements : public QObject
{
    Q_OBJECT

public:
    // What a toggle of the deletion mark of several photos did.
    struct MarkResult
    {
        bool marked = false; // the photos were marked (else unmarked)
        qint64 count = 0; // Reviews changed or made
    };

    static constexpr double nudgeStep = 0.25;

    // The context and the library must outlive the object.
    Judgements(ModelContext* context, PhotoLibrary* library, QObject* parent = nullptr);
    ~Judgements() override;

    ModelContext* context() const { return m_context; }
    PhotoLibrary* library() const { return m_library; }

    // The clearing rule of a star bar: star 1 of a rated one-star photo
    // clears it to zero stars (still rated) rather than rating it 1 again.
    static bool starClears(const Review* review, int n);

    // One photo. Each returns true when the store kept the change, or will:
    // a judgement made while the program's own background writer holds the
    // store is accepted, noted in the bulk journal, and stored once that
    // writer's transaction ends; the library hears of it then. Should that
    // save fail, it is undone and `saveFailed` says so, as for any other.
    bool rate(const QString& id, double value);
    // A click on star n (1 to 5) of a star bar, with the clearing rule.
    bool clickStar(const QString& id, int n);
    // The weight moved by delta quarter stars; a photo never rated starts at 2.5.
    bool nudge(const QString& id, int delta);
    // Flips the mark; the new mark when the store kept it.
    std::optional<bool> toggleDeletion(const QString& id);
    bool setMarked(const QString& id, bool marked);

    // Many photos. None when the store refused the change.
    //
    // Over more photos than a first slice the judgement is noted whole in the
    // bulk journal, then stored a slice a turn of the event loop, the first at
    // once (once its note is written, for one noted aside): each slice noted, saved and its writes queued before the
    // next, so keys are answered meanwhile. The call then returns an empty result at once; the views hear of it once,
    // at its end (the context's news is held meanwhile); a refused slice ends it, as `saveFailed` says. Judgements made
    // meanwhile, of any size, come after it for the photos they share, so the last one asked is the one kept.
    //
    // Rates (a value) or unrates them; the photos whose stars changed, with their new count.
    std::optional<QHash<QString, qint64>> rateMany(const QStringList& ids, std::optional<double> value);
    // Marks or unmarks them; how many Reviews changed or were made.
    std::optional<qint64> markMany(const QStringList& ids, bool deleted);
    // Marks them all, unless every one is marked already: then unmarks them.
    std::optional<MarkResult> toggleDeletion(const QStringList& ids);

    // A bulk judgement stores a slice a turn, each slice sized from the last
    // one's time to take about `bulkTurnMs` of the GUI thread; the first is
    // `firstBulkSlice` photos, none more than `bulkSlice`.
    static constexpr qsizetype defaultBulkSlice = 20000;
    static constexpr qsizetype firstBulkSlice = 250;
    static constexpr double bulkTurnMs = 30.0;
    void setBulkSlice(qsizetype slice);
    // A bulk judgement of at least this many photos is noted on a worker
    // thread, its slices waiting for the note; a smaller one with its key.
    static constexpr qsizetype defaultNoteAside = 5000;
    void setNoteAside(qsizetype photos) { m_noteAside = std::max<qsizetype>(1, photos); }
    // Waits until the bulk judgements noted aside are on file; their slices
    // still start a turn later.
    void waitForBulkNotes() { m_journal.waitForNotes(); }
    // Bulk judgements are noted in this file until they are stored whole, so
    // a run killed or closed part way keeps them; what an earlier run left
    // there is stored once the library has loaded. None: nothing is noted.
    void setBulkJournal(const QString& path);
    // A bulk judgement is still being stored.
    bool isJudgingInBulk() const { return !m_bulk.empty(); }
    // Stores the rest of every bulk judgement under way now.
    void finishBulk();

    // The user picked the winner of a pair: both weights move, and the review
    // of `burst`, when given, takes the state `after` in the same save, so the
    // duel and its bookkeeping land together or not at all; a save owed to
    // the store's own writer notes them together too (see `rate`), and the
    // next start stores them only over the state the duel was made over, so
    // no duel is ever applied twice.
    bool settleDuel(const QString& winner, const QString& loser, Series* burst = nullptr,
                    const Series::ReviewState& after = {});
    // A burst's review takes the state `after` (skipped or rejected) and is
    // stored, with the same undo, announcement and note as a judgement.
    bool storeBurstState(const QString& what, Series* burst, const Series::ReviewState& after);

    // The photos went to the trash: their Reviews go too.
    bool dropDeleted(const QStringList& ids);

    // Rating and deletion-album writes an earlier run queued but never
    // finished (it was killed, or crashed) are sent again for the photos the
    // library now holds, where it holds other stars or album membership than
    // the store; those of photos the library says are gone are dropped. Once
    // per library load is enough. A slice a turn of the event loop, up to a
    // few thousand photos, the first at once; a later call starts over from
    // what is still noted.
    void mirrorUnfinishedWrites();
    // From now on every list the library publishes is followed by
    // mirrorUnfinishedWrites, as the window wires it: on a timer after the
    // turn that shows the list, never inside it. That turn is long enough
    // without it, and the list's full snapshot goes first, holding back what
    // is still unsent. A timer, not a queued call: a queued call runs ahead of
    // the timers that fall due during this turn, and the two turns would be
    // one. On the Clock, so a test moves it by hand.
    // A load sends only what it newly makes owed (an earlier run's writes at
    // the first load, photos the library did not hold before): photos whose
    // writes this run has seen refused go with the retry, once a wait,
    // however often the library reloads. A round under way goes on to its
    // end first.
    void mirrorUnfinishedWritesAfterEachLoad();
    static constexpr int unfinishedAfterLoadMs = 1;
    static constexpr qsizetype defaultUnfinishedSlice = 5000;
    // The first slice, at most doubled each turn: the first reads of a large
    // store load a page for nearly every photo asked for, and the first touch
    // of each noted photo's memory costs more than the rest, until they are
    // warm (over a millisecond a photo on a busy virtual machine).
    static constexpr qsizetype firstUnfinishedSlice = 50;
    // Each later slice is sized by the pace of the one before to take about
    // this long, so a busy machine gets smaller slices, not longer turns; no
    // smaller than this, where a slice's own cost would outweigh its photos.
    static constexpr double unfinishedTurnMs = 25;
    static constexpr qsizetype smallestUnfinishedSlice = 25;
    // A slice is gathered in parts of about this share of it (a few photos
    // at least), the time looked at after each, so one that turns slow stops
    // within a part of its share: a cold photo may cost several milliseconds.
    static constexpr qsizetype unfinishedParts = 8;
    static constexpr qsizetype smallestUnfinishedPart = 5;
    void setUnfinishedSlice(qsizetype slice) { m_unfinishedSlice = std::max<qsizetype>(1, slice); }

    // Sends the stars the store holds now for these photos to the library
    // where it holds others, or the same from a change of its own not kept
    // yet (PhotoLibrary::showsUnkeptChange); for ratings the store took from
    // elsewhere (the sync). Read at the moment of sending, so a judgement made
    // since is what goes, never a value it replaced. False when the store
    // could not be read. Photos the store holds no judgement of are left
    // alone, and named in `unjudged` when given.
    static bool mirrorStars(ModelContext* context, PhotoLibrary* library, const QStringList& ids,
                            QSet<QString>* unjudged = nullptr);

signals:
    // The store refused a judgement; it has been undone in memory. The text
    // is for the user, the store's own error went to the log.
    void saveFailed(const QString& message);
    // A judgement was stored.
    void saved();
    // Photos were marked for deletion in bulk (once per bulk mark, at its
    // end): how many Reviews it changed or made.
    void bulkMarked(qint64 count);

private:
    Review* reviewFor(const QString& id);
    [[nodiscard]] bool save(const QString& what);
    bool fail(const QString& what, const StoreError& error);
    // Runs `then` once what was just saved is in the store: now, or once the
    // save owed to the store's own writer lands; dropped should it fail.
    void afterStored(std::function<void()> then);
    // A judgement accepted while owed is noted in the journal until it lands,
    // so a run killed meanwhile stores it at the next start.
    void noteOwed(const QStringList& ids, std::optional<double> value, bool rating = true, bool deleted = false);
    // The same for a change of a burst's review state made over `before`, with a duel's weights.
    void noteOwedBurst(const Series* burst, const Series::ReviewState& before,
                       const std::vector<std::pair<QString, double>>& weights);
    // A burst change an earlier run noted and may not have stored, stored
    // now unless its burst's review stands elsewhere than it was made over.
    void replayBurst(const BulkJournal::Entry& entry);
    void owedStored();
    void owedRefused(const StoreError& error);
    // Sends the stored deletion marks of these photos to the library where its
    // album says otherwise. False when the store could not be read.
    bool mirrorMarks(const QStringList& ids);
    void mirrorStars(const Review& review);
    void mirrorUnfinishedSlice(quint64 run, qsizetype size, PhotoLibrary::UnfinishedCursor cursor);
    // The library's refused writes are due again.
    void retryUnfinishedWrites();
    // The library published a list.
    void mirrorAfterLoad();
    // A round of the catch-up over what is noted; `untriedOnly`: a load's.
    void startUnfinishedRound(bool untriedOnly);

    // One bulk judgement, stored a slice at a time.
    struct Bulk
    {
        bool rating = true; // else a deletion mark
        std::optional<double> value; // the rating, none to unrate
        bool deleted = false; // the mark
        QStringList ids; // distinct; a null entry was stored ahead of the rest
        qsizetype next = 0; // the first not yet stored
        qint64 count = 0; // Reviews a mark changed or made so far
        quint64 noted = 0; // its number in the journal
        double stamp = 0; // when it was asked
        // Where each photo stands in `ids`, made once another context saves meanwhile.
        QHash<QString, qsizetype> index;
        // What the library showed of each of `ids` at the key, as it notes it
        // (PhotoLibrary::ratingsJudgedOver, marksJudgedOver); empty when not noted.
        QByteArray over;
        // Left by an earlier run: the rest is the judgement made at the key,
        // not a new one.
        bool earlier = false;
        // Of an earlier run's rest, the photos another program changed since
        // the key, with their Review's stamp at the start (Review::noStamp for
        // none): stored as the key's unless the store took a newer value
        // since, their files never written.
        QHash<QString, double> keep;
        qint64 kept = 0; // photos that kept a newer judgement given elsewhere
    };
    // A judgement made earlier, stored with its time and written over what the
    // library showed then (`over`, aligned with the photos).
    struct Earlier
    {
        Review::AsJudged judged; // its time, and Bulk::keep
        QByteArray over;
    };
    std::optional<QHash<QString, qint64>> rateNow(const QStringList& ids, std::optional<double> value,
                                                  Earlier* earlier = nullptr);
    std::optional<qint64> markNow(const QStringList& ids, bool deleted, Earlier* earlier = nullptr);
    // Sends the library the stars of an earlier judgement just stored for
    // these photos (`over` aligned with them), those in `keep` left out.
    void mirrorEarlier(const QStringList& ids, std::optional<double> value, const QByteArray& over,
                       const QSet<QString>& keep);
    // Says how many photos of an earlier run's bulk judgement kept a newer one.
    static void logKept(const Bulk& bulk);
    void queueBulk(Bulk bulk);
    // Of an earlier run's rest, the photos whose files another program changed
    // since the key go to `keep`.
    void keepChangedSince(Bulk& bulk);
    // After these photos of an earlier run's rest are stored, the stamps the
    // queued rests keep for them are the ones just stored.
    void restampKept(const QStringList& ids, const QStringList& passedOver);
    // How the photos of `bulk` at these places in its `ids` are stored: as the
    // judgement made at its key where an earlier run left them, else none.
    static std::optional<Earlier> earlierOf(const Bulk& bulk, const QList<qsizetype>& at);
    // Judgements over more photos than this go a slice at a time.
    qsizetype bulkThreshold() const;
    // Stores the next slice of the oldest bulk judgement, at most `size`
    // photos; false when none is left.
    bool bulkSlice(qsizetype size);
    void postBulkSlice();
    // What an earlier run left unstored, once the library has loaded.
    void resumeBulk();
    // The judgements still queued for any of these photos are stored for
    // them now, in their order, before a judgement made now: the last asked is kept.
    void settle(const QStringList& ids);
    // Another context saved Reviews while bulk ratings wait: a rating newer
    // than a judgement's (a merge from another installation) stays, as it
    // would have over the judgement stored whole at its key.
    void savedElsewhere(const ModelChanges& changes);

    ModelContext* m_context;
    PhotoLibrary* m_library;
    qsizetype m_unfinishedSlice = defaultUnfinishedSlice;
    quint64 m_unfinishedRun = 0;
    bool m_unfinishedRunning = false; // a round's slices are under way
    bool m_retryAfterRound = false; // refused writes fell due meanwhile
    bool m_loadAfterRound = false; // the library loaded meanwhile
    bool m_roundsBegun = false; // the first round was logged
    // The time a slice takes after its photos are gathered, as a share of the
    // gathering, from the last slice.
    double m_unfinishedRestShare = 1.0;
    static constexpr double maxUnfinishedRestShare = 4.0;
    std::deque<Bulk> m_bulk;
    qsizetype m_bulkSlice = defaultBulkSlice;
    qsizetype m_bulkSize = firstBulkSlice; // the next slice's
    qsizetype m_noteAside = defaultNoteAside;
    bool m_bulkPosted = false;
    BulkJournal m_journal;
    // What waits for the owed save: the library's writes, in the order asked,
    // and the journal's notes of the judgements it holds.
    std::vector<std::function<void()>> m_afterOwed;
    std::vector<quint64> m_owedNotes;
    bool m_saving = false; // a save of this object's own is under way
};

} // namespace corvellane
