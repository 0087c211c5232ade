#include "photos/Judgements.h"

#include "model/Review.h"
#include "model/Series.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelChanges.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/store/StoreRow.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvellane {

namespace {

// A judgement's photos stay noted from before its save until the writes it
// needs are queued, so no instant between them is left without a note.
class NotedAhead
{
public:
    NotedAhead(PhotoLibrary* library, const QStringList& ratings, const QStringList& marks,
               const QHash<QString, SidecarStarSets>& madeOver = {})
        : m_library(library)
        , m_noted(library->beginJudging(ratings, marks, madeOver))
    {
    }
    ~NotedAhead() { m_library->endJudging(m_noted); }
    NotedAhead(const NotedAhead&) = delete;
    NotedAhead& operator=(const NotedAhead&) = delete;

private:
    PhotoLibrary* m_library;
    PhotoLibrary::Judging m_noted;
};

// The stored rows of these photos' Reviews, not the context's objects: after
// a start over a large store the objects lie in memory the window has not
// touched since, and reaching each of them cost more than reading its row
// (seconds in all for a catch-up of 100,000 photos). What the store has saved
// is what the library mirrors.
std::optional<StoreError> readStored(ModelContext* context, const QStringList& ids, std::vector<int> fields,
                                     const std::function<void(const StoreRow&)>& visit)
{
    QJsonArray wanted;
    for (const QString& id : ids)
        wanted.append(id);
    fields.push_back(Review::AssetID);
    return context->readRows(Review::staticEntity(), fields, "\"assetID\" IN (SELECT value FROM json_each(?))",
                             {QString::fromUtf8(QJsonDocument(wanted).toJson(QJsonDocument::Compact))}, visit, false);
}

// The library is written where it holds other stars than the store, where
// it holds the same from a change of its own not kept yet, which only a
// write notes until it is, and where its last write was refused: what it
// shows then is not what its sidecars hold.
bool owesStars(const PhotoLibrary* library, const QString& id, qint64 stars)
{
    const std::optional<int> held = library->heldRating(id);
    return held && (*held != stars || library->showsUnkeptChange(id) || library->owesRatingWrite(id));
}

// Of these photos, those the library owes the stored stars, grouped by them,
// and those the store holds a judgement of. False when it could not be read.
bool readOwedStars(ModelContext* context, const PhotoLibrary* library, const QStringList& ids,
                   std::map<qint64, QStringList>& byStars, QSet<QString>& judged)
{
    const std::optional<StoreError> error
        = readStored(context, ids, {Review::Weight, Review::IsRated}, [&](const StoreRow& row) {
              const QString id = row.text(Review::AssetID);
              judged.insert(id);
              const qint64 stars = Review::starsOf(row.real(Review::Weight), row.boolean(Review::IsRated));
              if (owesStars(library, id, stars))
                  byStars[stars].append(id);
          });
    if (error)
        Log::error(LogCategory::judgements,
                   QStringLiteral("the stored stars could not be read for the library: %1").arg(error->message));
    return !error;
}

// Of `over` (the same bytes for each of `ids`, in their order), those of the
// photos in `subset`, in its order; empty where it does not fit `ids`.
QByteArray overOf(const QStringList& ids, const QByteArray& over, const QStringList& subset)
{
    if (ids.isEmpty() || over.isEmpty() || over.size() % ids.size() != 0)
        return {};
    const qsizetype width = over.size() / ids.size();
    QHash<QString, qsizetype> index;
    index.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        index.insert(ids[i], i);
    QByteArray picked;
    picked.reserve(subset.size() * width);
    for (const QString& id : subset) {
        const auto at = index.constFind(id);
        if (at == index.cend())
            return {};
        picked += over.mid(at.value() * width, width);
    }
    return picked;
}

} // namespace

Judgements::Judgements(ModelContext* context, PhotoLibrary* library, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_library(library)
{
    // What the library refused goes with its unfinished writes, from the store.
    if (m_library) {
        connect(m_library, &PhotoLibrary::refusedWritesDue, this, &Judgements::retryUnfinishedWrites);
        connect(m_library, &PhotoLibrary::assetsChanged, this, &Judgements::resumeBulk);
    }
    connect(m_context, &ModelContext::merged, this, &Judgements::savedElsewhere);
    connect(m_context, &ModelContext::owedSaved, this, &Judgements::owedStored);
    connect(m_context, &ModelContext::owedFailed, this, &Judgements::owedRefused);
}

Judgements::~Judgements()
{
    // What is still queued stays in the journal, for the next start.
    if (!m_bulk.empty())
        m_context->releaseNews();
}

void Judgements::setBulkSlice(qsizetype slice)
{
    m_bulkSlice = std::max<qsizetype>(1, slice);
    m_bulkSize = std::min(m_bulkSize, m_bulkSlice);
}

void Judgements::setBulkJournal(const QString& path)
{
    m_journal.open(path);
    resumeBulk();
}

void Judgements::resumeBulk()
{
    // Its slices tell the library what to write: they wait for its photos.
    if (!m_library || !m_library->hasLoaded() || !m_journal.hasLeft())
        return;
    for (BulkJournal::Entry& entry : m_journal.takeLeft()) {
        // In the order noted: the bulk judgements queued before it go first
        // for its photos, those after it come after.
        if (entry.burst) {
            replayBurst(entry);
            continue;
        }
        Bulk bulk;
        bulk.rating = entry.rating;
        bulk.value = entry.value;
        bulk.deleted = entry.deleted;
        bulk.ids = std::move(entry.ids);
        bulk.noted = entry.number;
        bulk.stamp = entry.stamp;
        bulk.over = std::move(entry.over);
        bulk.earlier = true;
        keepChangedSince(bulk);
        queueBulk(std::move(bulk));
    }
}

void Judgements::keepChangedSince(Bulk& bulk)
{
    // Another program that rated or marked a photo while this one was
    // down judged it after the key: its files keep that judgement, and the
    // store, which holds the key's as it would have, takes it from them
    // as the newer one. What the library shows tells it again after
    // another kill.
    const QSet<QString> changed = bulk.rating ? m_library->ratingsChangedSince(bulk.ids, bulk.over)
                                              : m_library->marksChangedSince(bulk.ids, bulk.over);
    if (!changed.isEmpty()) {
        // Should the store take the newer one before the key's slice
        // comes, the slice leaves it: the Review's stamp tells. One it holds
        // already is left out.
        FetchResult<Review> found = m_context->fetchWhereIn<Review>(Review::AssetID, changed);
        if (found.ok()) {
            for (const QString& id : changed)
                bulk.keep.insert(id, Review::noStamp);
            const QSet<QString> album = bulk.rating ? QSet<QString>() : m_library->deletionAlbumMembers();
            QSet<QString> taken;
            for (const Review* review : found.objects) {
                const QString& id = review->assetID();
                if (bulk.rating ? m_library->heldRating(id) == int(review->isRated() ? review->stars() : 0)
                                : album.contains(id) == review->markedForDeletion()) {
                    taken.insert(id);
                    bulk.keep.remove(id);
                } else {
                    bulk.keep.insert(id, review->updatedAt());
                }
            }
            for (QString& id : bulk.ids)
                if (taken.contains(id))
                    id = QString();
        } else {
            Log::error(LogCategory::judgements,
                       QStringLiteral("the judgements of photos another program changed could not be read: %1")
                           .arg(found.error->message));
            for (QString& id : bulk.ids)
                if (changed.contains(id))
                    id = QString();
        }
        bulk.kept = changed.size();
    }
}

bool Judgements::starClears(const Review* review, int n)
{
    return n == 1 && review && review->isRated() && review->stars() == 1;
}

Review* Judgements::reviewFor(const QString& id)
{
    Review* review = Review::upsert(id, m_context, {});
    if (!review)
        emit saveFailed(tr("The judgement could not be stored: the store could not be read."));
    return review;
}

bool Judgements::fail(const QString& what, const StoreError& error)
{
    Log::error(LogCategory::judgements,
               QStringLiteral("%1 could not be stored, and is undone: %2").arg(what, error.message));
    // Left pending, the change would land with some later save that the
    // library never hears of; undone, the views show what the store holds.
    if (auto unread = m_context->rollback())
        Log::error(LogCategory::judgements,
                   QStringLiteral("the judgement could not be undone: %1").arg(unread->message));
    emit saveFailed(tr("The judgement could not be stored and was undone."));
    return false;
}

bool Judgements::save(const QString& what)
{
    std::optional<StoreError> error;
    {
        const QScopedValueRollback saving(m_saving, true);
        error = m_context->save();
    }
    if (error)
        return fail(what, *error);
    afterStored([this] { emit saved(); });
    return true;
}

void Judgements::afterStored(std::function<void()> then)
{
    if (m_context->isOwing())
        m_afterOwed.push_back(std::move(then));
    else
        then();
}

void Judgements::noteOwed(const QStringList& ids, std::optional<double> value, bool rating, bool deleted)
{
    if (!m_context->isOwing() || !m_journal.isOpen())
        return;
    // With what the photos show now, as a bulk judgement's note.
    QByteArray over;
    if (m_library && m_library->hasLoaded())
        over = rating ? m_library->ratingsJudgedOver(ids) : m_library->marksJudgedOver(ids);
    m_owedNotes.push_back(m_journal.begin({0, rating, value, deleted, Clock::now(), ids, std::nullopt, over}));
}

void Judgements::noteOwedBurst(const Series* burst, const Series::ReviewState& before,
                               const std::vector<std::pair<QString, double>>& weights)
{
    if (!m_context->isOwing() || !m_journal.isOpen())
        return;
    BulkJournal::Entry entry;
    entry.stamp = Clock::now();
    entry.burst = BulkJournal::BurstChange{burst ? Series::key(burst->members()) : QString(), before,
                                           burst ? burst->reviewState() : before, weights};
    for (const auto& [id, weight] : weights)
        entry.ids.append(id);
    m_owedNotes.push_back(m_journal.begin(entry));
}

void Judgements::replayBurst(const BulkJournal::Entry& entry)
{
    const BulkJournal::BurstChange& change = *entry.burst;
    const auto drop = [this, number = entry.number](const QString& why) {
        Log::info(LogCategory::judgements,
                  QStringLiteral("a duel or a burst's review noted by an earlier run is not stored: %1").arg(why));
        m_journal.finished(number);
    };
    settle(entry.ids);
    Series* burst = nullptr;
    if (!change.key.isEmpty()) {
        FetchResult<Series> bursts = m_context->fetchAll<Series>();
        if (!bursts.ok())
            return drop(QStringLiteral("the bursts could not be read: %1").arg(bursts.error->message));
        for (Series* series : bursts.objects)
            if (Series::key(series->members()) == change.key) {
                burst = series;
                break;
            }
        // Stored before the run ended (its note was not struck off yet), or
        // moved on since (another installation's verdict, a regrouping):
        // applied again or over another state, a duel would count twice.
        if (!burst)
            return drop(QStringLiteral("its burst is gone"));
        if (burst->reviewState() == change.after)
            return drop(QStringLiteral("it was stored"));
        if (burst->reviewState() != change.before)
            return drop(QStringLiteral("its burst's review stands elsewhere"));
    }
    auto noted = std::make_shared<NotedAhead>(m_library, entry.ids, QStringList{});
    std::vector<Review*> reviews;
    for (const auto& [id, weight] : change.weights) {
        Review* review = reviewFor(id);
        if (!review || !review->set(weight)) {
            if (auto unread = m_context->rollback())
                Log::error(LogCategory::judgements,
                           QStringLiteral("the refused duel could not be undone: %1").arg(unread->message));
            return drop(QStringLiteral("its photos' judgements could not be read"));
        }
        reviews.push_back(review);
    }
    if (burst)
        burst->setReviewState(change.after);
    if (!save(QStringLiteral("a duel or a burst's review noted by an earlier run")))
        return m_journal.finished(entry.number);
    afterStored([this, reviews, noted, number = entry.number] {
        m_journal.finished(number);
        for (const Review* review : reviews)
            mirrorStars(*review);
    });
}

void Judgements::owedStored()
{
    for (const quint64 number : std::exchange(m_owedNotes, {}))
        m_journal.finished(number);
    for (const std::function<void()>& then : std::exchange(m_afterOwed, {}))
        then();
}

void Judgements::owedRefused(const StoreError& error)
{
    // Only a judgement of the user's is theirs to hear of: an owed save may
    // hold nothing but another part's change (the library's own ratings).
    const bool judged = !m_afterOwed.empty() || !m_owedNotes.empty();
    // Undone: the next start must not store them either.
    for (const quint64 number : std::exchange(m_owedNotes, {}))
        m_journal.finished(number);
    m_afterOwed.clear();
    // A save of this object's own reports its failure itself, once.
    if (m_saving || !judged)
        return;
    fail(QStringLiteral("judgements made while the store's own writer held it"), error);
}

void Judgements::mirrorStars(const Review& review)
{
    // Compared with what the library holds, not with the stars before: a
    // photo judged 0 here must not keep another program's rating.
    if (owesStars(m_library, review.assetID(), review.stars()))
        m_library->setRating(int(review.stars()), review.assetID());
}

bool Judgements::mirrorStars(ModelContext* context, PhotoLibrary* library, const QStringList& ids,
                             QSet<QString>* unjudged)
{
    if (ids.isEmpty())
        return true;
    std::map<qint64, QStringList> byStars;
    QSet<QString> judged;
    if (!readOwedStars(context, library, ids, byStars, judged))
        return false;
    if (unjudged)
        for (const QString& id : ids)
            if (!judged.contains(id))
                unjudged->insert(id);
    for (const auto& [stars, group] : byStars)
        library->setRating(int(stars), group);
    return true;
}

void Judgements::retryUnfinishedWrites()
{
    // A round under way goes on to its end: started over, it would send again
    // every photo it had sent and seen refused, round after round while the
    // refusals come back sooner than it ends. What it passed goes again in
    // the next round, after the wait.
    if (m_unfinishedRunning) {
        m_retryAfterRound = true;
        return;
    }
    mirrorUnfinishedWrites();
}

void Judgements::mirrorUnfinishedWrites()
{
    startUnfinishedRound(false);
}

void Judgements::mirrorAfterLoad()
{
    // Started over, a round would send again what it had sent: the load's
    // photos go once it ends.
    if (m_unfinishedRunning) {
        m_loadAfterRound = true;
        return;
    }
    startUnfinishedRound(true);
}

void Judgements::startUnfinishedRound(bool untriedOnly)
{
    // A run still under way stops: this one reads what is still noted.
    const quint64 run = ++m_unfinishedRun;
    m_unfinishedRunning = false;
    if (!m_library->hasLoaded())
        return;
    // Photos the library does not hold now (a folder not mounted) wait for a
    // later load, unless the library says they are gone; a photo the library
    // holds is seen to now either way. Each slice looks them up, so no turn
    // goes through every photo noted.
    const qsizetype ratings = m_library->unfinishedRatingWrites().size();
    const qsizetype marks = m_library->unfinishedMarkWrites().size();
    if (ratings == 0 && marks == 0)
        return;
    // A load's round after the first sends little or nothing: said once.
    const bool told = !untriedOnly || !std::exchange(m_roundsBegun, true);
    if (ratings > 0 && told)
        Log::info(
            LogCategory::judgements,
            QStringLiteral("seeing to %1 unfinished rating write(s), an earlier run's or refused ones").arg(ratings));
    if (marks > 0 && told)
        Log::info(
            LogCategory::judgements,
            QStringLiteral("seeing to %1 unfinished deletion mark(s), an earlier run's or refused ones").arg(marks));
    m_unfinishedRunning = true;
    PhotoLibrary::UnfinishedCursor cursor;
    cursor.untriedOnly = untriedOnly;
    mirrorUnfinishedSlice(run, std::min(m_unfinishedSlice, firstUnfinishedSlice), cursor);
}

void Judgements::mirrorUnfinishedWritesAfterEachLoad()
{
    if (!m_library)
        return;
    connect(m_library, &PhotoLibrary::assetsChanged, this, [this] {
        QPointer<Judgements> self(this);
        Clock::wakeAt(Clock::monotonic() + unfinishedAfterLoadMs / 1000.0, [self] {
            if (self)
                self->mirrorAfterLoad();
        });
    });
}

void Judgements::mirrorUnfinishedSlice(quint64 run, qsizetype size, PhotoLibrary::UnfinishedCursor cursor)
{
    if (run != m_unfinishedRun)
        return;
    const double started = Clock::monotonic();
    const auto msSince = [](double since) { return (Clock::monotonic() - since) * 1000.0; };
    // Gathered a part at a time until the slice is full or its share of the
    // turn is spent at the pace this turn goes, the rest of the turn (writes
    // queued, photos found in step handed on) reckoned at the share it took
    // in the last slice: a machine that turns busy, or photos whose memory is
    // cold, cut the slice short instead of stretching the turn.
    const qsizetype part = std::max(std::min(size, smallestUnfinishedPart), size / unfinishedParts);
    QStringList ratings, marks;
    QSet<QString> gathered, gatheredMarks, judged;
    std::map<qint64, QStringList> byStars;
    bool done = false, cut = false;
    for (;;) {
        const PhotoLibrary::UnfinishedSlice next
            = m_library->nextUnfinishedWrites(cursor, std::min(part, size - ratings.size() - marks.size()));
        QStringList fresh;
        for (const QString& id : next.ratings)
            if (!gathered.contains(id)) {
                gathered.insert(id);
                fresh.append(id);
            }
        // A store that cannot be read now leaves these photos noted for the
        // next load; the others go on.
        if (!fresh.isEmpty() && readOwedStars(m_context, m_library, fresh, byStars, judged))
            ratings += fresh;
        for (const QString& id : next.marks)
            if (!gatheredMarks.contains(id)) {
                gatheredMarks.insert(id);
                marks.append(id);
            }
        done = next.done;
        if (done || ratings.size() + marks.size() >= size)
            break;
        if (msSince(started) * (1.0 + m_unfinishedRestShare) >= unfinishedTurnMs) {
            cut = true;
            break;
        }
    }
    const double gatheredAt = Clock::monotonic();
    if (!ratings.isEmpty()) {
        // Queued (and so noted again) before the earlier run's note is
        // dropped; the groups in the order their photos were noted, so the
        // first owed is the first sent.
        QHash<QString, qsizetype> at;
        at.reserve(ratings.size());
        for (qsizetype i = 0; i < ratings.size(); ++i)
            at.insert(ratings.at(i), i);
        std::vector<std::pair<qsizetype, std::pair<qint64, QStringList*>>> groups;
        for (auto& [stars, group] : byStars) {
            std::sort(group.begin(), group.end(),
                      [&at](const QString& a, const QString& b) { return at.value(a) < at.value(b); });
            groups.push_back({at.value(group.front()), {stars, &group}});
        }
        std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [first, group] : groups)
            m_library->setRatingAgain(int(group.first), *group.second);
        QSet<QString> unjudged;
        for (const QString& id : ratings)
            if (!judged.contains(id))
                unjudged.insert(id);
        m_library->forgetUnfinishedRatingWrites(QSet<QString>(ratings.cbegin(), ratings.cend()), unjudged);
    }
    if (!marks.isEmpty() && mirrorMarks(marks))
        m_library->forgetUnfinishedMarkWrites(QSet<QString>(marks.cbegin(), marks.cend()));
    if (done) {
        m_unfinishedRunning = false;
        if (std::exchange(m_retryAfterRound, false))
            m_library->retryRefusedWritesLater();
        m_library->trimUnfinishedWrites();
        if (std::exchange(m_loadAfterRound, false))
            QMetaObject::invokeMethod(this, &Judgements::mirrorAfterLoad, Qt::QueuedConnection);
        return;
    }
    const double gatherMs = (gatheredAt - started) * 1000.0;
    const double ms = msSince(started);
    if (gatherMs > 0 && !ratings.isEmpty())
        m_unfinishedRestShare = std::clamp((ms - gatherMs) / gatherMs, 0.0, maxUnfinishedRestShare);
    // The next slice as large as fits the turn's share of time at the pace
    // this one went, at most twice as large.
    const qsizetype taken = cut ? std::max<qsizetype>(1, ratings.size() + marks.size()) : size;
    const qsizetype fitting = ms > 0 ? qsizetype(double(taken) * unfinishedTurnMs / ms) : taken * 2;
    const qsizetype next = std::min(
        m_unfinishedSlice, std::clamp(fitting, std::min<qsizetype>(taken, smallestUnfinishedSlice), taken * 2));
    // The rest a turn later, so keys and paints come between the slices.
    QMetaObject::invokeMethod(
        this, [this, run, next, cursor] { mirrorUnfinishedSlice(run, next, cursor); }, Qt::QueuedConnection);
}

bool Judgements::mirrorMarks(const QStringList& ids)
{
    QSet<QString> marked;
    const std::optional<StoreError> error
        = readStored(m_context, ids, {Review::MarkedForDeletion}, [&marked](const StoreRow& row) {
              if (row.boolean(Review::MarkedForDeletion))
                  marked.insert(row.text(Review::AssetID));
          });
    if (error) {
        Log::error(LogCategory::judgements,
                   QStringLiteral("the stored marks could not be read for the library: %1").arg(error->message));
        return false;
    }
    // Where the album and the store disagree (the album is the library's
    // own, read as a whole at every full snapshot), and where the last write
    // was refused, so the photo stays owed until one lands.
    const QSet<QString> members = m_library->deletionAlbumMembers();
    QStringList add, remove;
    for (const QString& id : ids) {
        const bool owed = m_library->owesMarkWrite(id);
        if (marked.contains(id) && (owed || !members.contains(id)))
            add.append(id);
        else if (!marked.contains(id) && (owed || members.contains(id)))
            remove.append(id);
    }
    if (!add.isEmpty())
        m_library->setMarkedForDeletion(true, add);
    if (!remove.isEmpty())
        m_library->setMarkedForDeletion(false, remove);
    return true;
}

bool Judgements::rate(const QString& id, double value)
{
    if (!std::isfinite(value)) {
        Log::error(LogCategory::judgements, QStringLiteral("refused a rating that is not a number for %1").arg(id));
        return false;
    }
    settle({id});
    Review* review = reviewFor(id);
    if (!review)
        return false;
    auto noted = std::make_shared<NotedAhead>(m_library, QStringList{id}, QStringList{});
    review->set(value);
    if (!save(QStringLiteral("the rating of %1").arg(id)))
        return false;
    noteOwed({id}, value);
    afterStored([this, review, noted] { mirrorStars(*review); });
    return true;
}

bool Judgements::clickStar(const QString& id, int n)
{
    if (n < 1 || n > 5)
        return false;
    settle({id});
    Review* review = reviewFor(id);
    if (!review)
        return false;
    return rate(id, starClears(review, n) ? 0.0 : double(n));
}

bool Judgements::nudge(const QString& id, int delta)
{
    settle({id});
    Review* review = reviewFor(id);
    if (!review)
        return false;
    auto noted = std::make_shared<NotedAhead>(m_library, QStringList{id}, QStringList{});
    const double value = review->weight() + delta * nudgeStep;
    review->set(value);
    if (!save(QStringLiteral("a nudge of %1").arg(id)))
        return false;
    noteOwed({id}, value);
    afterStored([this, review, noted] { mirrorStars(*review); });
    return true;
}

std::optional<bool> Judgements::toggleDeletion(const QString& id)
{
    settle({id});
    Review* review = reviewFor(id);
    if (!review)
        return std::nullopt;
    auto noted = std::make_shared<NotedAhead>(m_library, QStringList{}, QStringList{id});
    // Only the mark changes: the rating and its time stay as they were.
    const bool mark = !review->markedForDeletion();
    review->setMarkedForDeletion(mark);
    if (!save(QStringLiteral("the deletion mark of %1").arg(id)))
        return std::nullopt;
    noteOwed({id}, std::nullopt, false, mark);
    afterStored([this, id, mark, noted] { m_library->setMarkedForDeletion(mark, {id}); });
    return mark;
}

bool Judgements::setMarked(const QString& id, bool marked)
{
    settle({id});
    Review* review = reviewFor(id);
    if (!review)
        return false;
    auto noted = std::make_shared<NotedAhead>(m_library, QStringList{}, QStringList{id});
    review->setMarkedForDeletion(marked);
    if (!save(QStringLiteral("the deletion mark of %1").arg(id)))
        return false;
    noteOwed({id}, std::nullopt, false, marked);
    afterStored([this, id, marked, noted] { m_library->setMarkedForDeletion(marked, {id}); });
    return true;
}

std::optional<QHash<QString, qint64>> Judgements::rateMany(const QStringList& ids, std::optional<double> value)
{
    if (ids.size() <= bulkThreshold()) {
        settle(ids);
        std::optional<QHash<QString, qint64>> changed = rateNow(ids, value);
        if (changed)
            noteOwed(ids, value);
        return changed;
    }
    if (value && !std::isfinite(*value)) {
        Log::error(LogCategory::judgements, QStringLiteral("refused a rating that is not a number"));
        return QHash<QString, qint64>{};
    }
    Bulk bulk;
    bulk.value = value;
    bulk.ids = ids;
    queueBulk(std::move(bulk));
    return QHash<QString, qint64>{};
}

std::optional<qint64> Judgements::markMany(const QStringList& ids, bool deleted)
{
    if (ids.size() <= bulkThreshold()) {
        settle(ids);
        const std::optional<qint64> count = markNow(ids, deleted);
        if (count)
            noteOwed(ids, std::nullopt, false, deleted);
        if (count && deleted && !ids.isEmpty())
            emit bulkMarked(*count);
        return count;
    }
    Bulk bulk;
    bulk.rating = false;
    bulk.deleted = deleted;
    bulk.ids = ids;
    queueBulk(std::move(bulk));
    return 0;
}

qsizetype Judgements::bulkThreshold() const
{
    return std::min(m_bulkSlice, firstBulkSlice);
}

std::optional<QHash<QString, qint64>> Judgements::rateNow(const QStringList& ids, std::optional<double> value,
                                                          Earlier* earlier)
{
    auto noted = std::make_shared<NotedAhead>(m_library, ids, QStringList{},
                                              earlier ? PhotoLibrary::ratingsJudgedOverOf(ids, earlier->over)
                                                      : QHash<QString, SidecarStarSets>{});
    std::optional<StoreError> error;
    QHash<QString, qint64> changed;
    {
        const QScopedValueRollback saving(m_saving, true);
        changed = Review::rate(ids, value, m_context, &error, earlier ? &earlier->judged : nullptr);
    }
    if (error) {
        fail(QStringLiteral("the rating of %1 photos").arg(ids.size()), *error);
        return std::nullopt;
    }
    if (ids.isEmpty())
        return changed;
    if (earlier) {
        restampKept(ids, earlier->judged.passedOver);
        // Their files keep another program's change; a copy, for the queue
        // may end before the save lands.
        QSet<QString> keep;
        if (const QHash<QString, double>* kept = earlier->judged.unlessMovedFrom)
            for (const QString& id : ids)
                if (kept->contains(id))
                    keep.insert(id);
        afterStored([this, ids, value, over = earlier->over, keep = std::move(keep), noted] {
            emit saved();
            mirrorEarlier(ids, value, over, keep);
        });
        return changed;
    }
    afterStored([this, ids, value, noted] {
        emit saved();
        if (!value) {
            mirrorStars(m_context, m_library, ids);
            return;
        }
        // Every photo now holds a Review of these stars: the store need not be
        // read again to know what the library should show.
        const qint64 stars = Review::starsOf(*value, true);
        QStringList differ;
        QSet<QString> seen;
        seen.reserve(ids.size());
        for (const QString& id : ids) {
            if (!seen.contains(id) && owesStars(m_library, id, stars)) {
                seen.insert(id);
                differ.append(id);
            }
        }
        if (!differ.isEmpty())
            m_library->setRating(int(stars), differ);
    });
    return changed;
}

void Judgements::mirrorEarlier(const QStringList& ids, std::optional<double> value, const QByteArray& over,
                               const QSet<QString>& keep)
{
    // Written as the key's, landing only where the sidecars show what they
    // showed then; those another program changed since keep its stars.
    QStringList judged;
    judged.reserve(ids.size());
    for (const QString& id : ids)
        if (!keep.contains(id))
            judged.append(id);
    std::map<qint64, QStringList> byStars;
    if (value) {
        const qint64 stars = Review::starsOf(*value, true);
        for (const QString& id : std::as_const(judged))
            if (owesStars(m_library, id, stars))
                byStars[stars].append(id);
    } else {
        // Unrated: photos the store holds no judgement of are left alone.
        QSet<QString> found;
        if (!readOwedStars(m_context, m_library, judged, byStars, found))
            return;
    }
    for (const auto& [stars, group] : byStars)
        m_library->setRatingAsJudged(int(stars), group, overOf(ids, over, group));
}

void Judgements::logKept(const Bulk& bulk)
{
    if (!bulk.earlier || bulk.kept == 0)
        return;
    Log::info(LogCategory::judgements,
              QStringLiteral("%1 photo(s) of a bulk %2 an earlier run left unstored kept the newer %2 another program "
                             "or installation gave them after the key")
                  .arg(bulk.kept)
                  .arg(bulk.rating ? QStringLiteral("rating") : QStringLiteral("deletion mark")));
}

std::optional<qint64> Judgements::markNow(const QStringList& ids, bool deleted, Earlier* earlier)
{
    auto noted = std::make_shared<NotedAhead>(m_library, QStringList{}, ids);
    std::optional<StoreError> error;
    qint64 count = 0;
    {
        const QScopedValueRollback saving(m_saving, true);
        count = Review::mark(ids, deleted, m_context, &error, earlier ? &earlier->judged : nullptr);
    }
    if (error) {
        fail(QStringLiteral("the deletion marks of %1 photos").arg(ids.size()), *error);
        return std::nullopt;
    }
    if (ids.isEmpty())
        return count;
    QStringList marked = ids;
    if (earlier) {
        restampKept(ids, earlier->judged.passedOver);
        if (const QHash<QString, double>* kept = earlier->judged.unlessMovedFrom)
            marked.removeIf([kept](const QString& id) { return kept->contains(id); });
    }
    afterStored([this, marked, deleted, noted] {
        emit saved();
        if (!marked.isEmpty())
            m_library->setMarkedForDeletion(deleted, marked);
    });
    return count;
}

void Judgements::queueBulk(Bulk bulk)
{
    // Distinct, so no photo is judged twice by one key; what each showed at
    // the key goes with it. One numbered in the journal already keeps each
    // photo in its place, as the journal counts them: one not to be stored
    // is a null entry.
    const bool inPlace = bulk.noted != 0;
    const qsizetype width
        = bulk.ids.isEmpty() || bulk.over.size() % bulk.ids.size() != 0 ? 0 : bulk.over.size() / bulk.ids.size();
    QSet<QString> seen;
    seen.reserve(bulk.ids.size());
    QStringList distinct;
    distinct.reserve(bulk.ids.size());
    QByteArray over;
    over.reserve(width * bulk.ids.size());
    for (qsizetype i = 0; i < bulk.ids.size(); ++i) {
        const QString& id = bulk.ids[i];
        const bool judged = !id.isEmpty() && !seen.contains(id);
        if (judged)
            seen.insert(id);
        if (!judged && !inPlace)
            continue;
        distinct.append(judged ? id : QString());
        if (width > 0)
            over += bulk.over.mid(i * width, width);
    }
    bulk.ids = std::move(distinct);
    bulk.over = std::move(over);
    if (seen.isEmpty()) {
        logKept(bulk);
        if (inPlace)
            m_journal.finished(bulk.noted);
        return;
    }
    // Whole in the journal before any of it is stored: a run that ends part
    // way stores the rest at its next start.
    if (bulk.noted == 0) {
        bulk.stamp = Clock::now();
        // With what each photo shows now: the rest a kill leaves is this
        // judgement, made over that, and yields to what another program
        // gives a photo later.
        if (m_journal.isOpen() && m_library && m_library->hasLoaded()) {
            // Those queued before it are stored (and written) after its key,
            // of any of its photos they hold: their values are ours too.
            QHash<QString, StarSet> ahead;
            for (const Bulk& queued : m_bulk) {
                if (queued.rating != bulk.rating)
                    continue;
                const int value = !queued.rating ? int(queued.deleted)
                    : queued.value               ? int(Review::starsOf(*queued.value, true))
                                                 : 0;
                for (qsizetype i = queued.next; i < queued.ids.size(); ++i)
                    if (!queued.ids[i].isNull())
                        ahead[queued.ids[i]].insert(value);
            }
            bulk.over = bulk.rating ? m_library->ratingsJudgedOver(bulk.ids, ahead)
                                    : m_library->marksJudgedOver(bulk.ids, ahead);
        }
        const BulkJournal::Entry entry{0,          bulk.rating, bulk.value,   bulk.deleted,
                                       bulk.stamp, bulk.ids,    std::nullopt, bulk.over};
        // A large one is written aside; its slices start once it is on file.
        if (m_journal.isOpen() && bulk.ids.size() >= m_noteAside)
            bulk.noted = m_journal.beginAside(entry, this, [this] {
                if (!m_bulk.empty())
                    postBulkSlice();
            });
        else
            bulk.noted = m_journal.begin(entry);
    }
    const bool first = m_bulk.empty();
    m_bulk.push_back(std::move(bulk));
    if (!first)
        return;
    m_context->holdNews();
    m_bulkSize = bulkThreshold();
    // The first slice with the key, so the judgement has begun when it returns.
    if (bulkSlice(m_bulkSize))
        postBulkSlice();
}

void Judgements::postBulkSlice()
{
    if (m_bulkPosted)
        return;
    m_bulkPosted = true;
    // A turn later, so keys and paints come between the slices.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bulkPosted = false;
            if (bulkSlice(m_bulkSize))
                postBulkSlice();
        },
        Qt::QueuedConnection);
}

void Judgements::restampKept(const QStringList& ids, const QStringList& passedOver)
{
    // The stamp the store gave a kept photo just now is ours, not a newer
    // value taken in: a later rest of the same photo must not pass it over.
    // One passed over moved to a newer value: the later rests pass it over too.
    const QSet<QString> moved(passedOver.cbegin(), passedOver.cend());
    QSet<QString> kept;
    for (const Bulk& bulk : m_bulk)
        for (const QString& id : ids)
            if (bulk.keep.contains(id) && !moved.contains(id))
                kept.insert(id);
    if (kept.isEmpty())
        return;
    QHash<QString, double> stamps;
    for (const QString& id : std::as_const(kept))
        stamps.insert(id, Review::noStamp);
    FetchResult<Review> found = m_context->fetchWhereIn<Review>(Review::AssetID, kept);
    if (!found.ok())
        return; // passed over, the store keeps the value it holds: no file is written for them
    for (const Review* review : found.objects)
        stamps.insert(review->assetID(), review->updatedAt());
    for (Bulk& bulk : m_bulk)
        for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
            if (const auto at = bulk.keep.find(it.key()); at != bulk.keep.end())
                at.value() = it.value();
}

std::optional<Judgements::Earlier> Judgements::earlierOf(const Bulk& bulk, const QList<qsizetype>& at)
{
    // An earlier run's rest is stored as the judgement made at its key.
    if (!bulk.earlier)
        return std::nullopt;
    Earlier earlier{{bulk.stamp, bulk.keep.isEmpty() ? nullptr : &bulk.keep, {}}, {}};
    const qsizetype photos = bulk.ids.size();
    if (photos > 0 && !bulk.over.isEmpty() && bulk.over.size() % photos == 0) {
        const qsizetype width = bulk.over.size() / photos;
        earlier.over.reserve(at.size() * width);
        for (const qsizetype i : at)
            earlier.over += bulk.over.mid(i * width, width);
    }
    return earlier;
}

bool Judgements::bulkSlice(qsizetype size)
{
    // Not stored before it is noted: the note, once written, posts the next.
    if (m_bulk.empty() || m_journal.isNoting())
        return false;
    QElapsedTimer timer;
    timer.start();
    // A rating merged from elsewhere meanwhile is taken in before the slice,
    // so one newer than the judgement stays (see savedElsewhere).
    if (ModelContainer* container = m_context->container())
        container->deliverSaves();
    if (m_bulk.empty())
        return false;
    Bulk& bulk = m_bulk.front();
    QStringList part;
    QList<qsizetype> at;
    part.reserve(std::min(size, bulk.ids.size() - bulk.next));
    for (; bulk.next < bulk.ids.size() && part.size() < size; ++bulk.next)
        if (!bulk.ids[bulk.next].isNull()) {
            part.append(bulk.ids[bulk.next]);
            at.append(bulk.next);
        }
    std::optional<Earlier> earlier = earlierOf(bulk, at);
    Earlier* asJudged = earlier ? &*earlier : nullptr;
    bool stored = true;
    if (!part.isEmpty()) {
        if (bulk.rating) {
            stored = rateNow(part, bulk.value, asJudged).has_value();
        } else if (const std::optional<qint64> count = markNow(part, bulk.deleted, asJudged)) {
            bulk.count += *count;
        } else {
            stored = false;
        }
    }
    // The slices saved before a refused one stay stored; the rest is not judged.
    if (!stored || bulk.next >= bulk.ids.size()) {
        const Bulk ended = std::move(bulk);
        m_bulk.pop_front();
        logKept(ended);
        // Struck off once its last slice is in the store, not while owed.
        if (stored)
            afterStored([this, number = ended.noted] { m_journal.finished(number); });
        else
            m_journal.finished(ended.noted);
        if (m_bulk.empty())
            m_context->releaseNews();
        if (stored && !ended.rating && ended.deleted)
            emit bulkMarked(ended.count);
    } else {
        afterStored([this, number = bulk.noted, upTo = bulk.next] { m_journal.stored(number, upTo); });
    }
    // The next slice takes about a turn's worth of the GUI thread: this
    // one's pace, at most doubled.
    if (!part.isEmpty()) {
        const double ms = std::max(1.0, double(timer.nsecsElapsed()) / 1e6);
        const auto paced = qsizetype(double(part.size()) * bulkTurnMs / ms);
        m_bulkSize = std::clamp<qsizetype>(paced, 1, std::min(m_bulkSlice, 2 * part.size()));
    }
    return !m_bulk.empty();
}

void Judgements::finishBulk()
{
    m_journal.waitForNotes();
    while (bulkSlice(std::numeric_limits<qsizetype>::max())) { }
}

void Judgements::savedElsewhere(const ModelChanges& changes)
{
    if (m_bulk.empty() || changes.originContext == m_context->contextID())
        return;
    const auto found = changes.entities.constFind(QByteArray(Review::staticEntity().name));
    if (found == changes.entities.cend())
        return;
    const QSet<qint64> rows = found->inserted + found->updated;
    if (rows.isEmpty())
        return;
    const QHash<qint64, PersistentModel*> objects = m_context->objects(Review::staticEntity(), rows);
    for (Bulk& bulk : m_bulk) {
        // Marks are not merged: a merged rating leaves a bulk mark to come.
        if (!bulk.rating)
            continue;
        if (bulk.index.isEmpty()) {
            bulk.index.reserve(bulk.ids.size());
            for (qsizetype i = 0; i < bulk.ids.size(); ++i)
                bulk.index.insert(bulk.ids[i], i);
        }
        QStringList kept;
        for (const PersistentModel* object : objects) {
            const auto* review = static_cast<const Review*>(object);
            const auto at = bulk.index.constFind(review->assetID());
            if (at == bulk.index.cend() || at.value() < bulk.next || bulk.ids[at.value()].isNull()
                || review->updatedAt() <= bulk.stamp)
                continue;
            bulk.ids[at.value()] = QString();
            kept.append(review->assetID());
        }
        bulk.kept += kept.size();
        if (!kept.isEmpty())
            m_journal.stored(bulk.noted, 0, kept);
    }
}

void Judgements::settle(const QStringList& ids)
{
    if (m_bulk.empty() || ids.isEmpty())
        return;
    // Stored ahead of their turn only once their judgement is noted.
    m_journal.waitForNotes();
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    // In the order the judgements were asked; each takes its photos out of
    // its slices to come.
    for (qsizetype i = 0; i < qsizetype(m_bulk.size()); ++i) {
        QStringList part;
        QList<qsizetype> at;
        Bulk& bulk = m_bulk[size_t(i)];
        for (qsizetype j = bulk.next; j < bulk.ids.size(); ++j)
            if (!bulk.ids[j].isNull() && wanted.contains(bulk.ids[j])) {
                part.append(bulk.ids[j]);
                at.append(j);
            }
        if (part.isEmpty())
            continue;
        std::optional<Earlier> earlier = earlierOf(bulk, at);
        for (const qsizetype j : std::as_const(at))
            bulk.ids[j] = QString();
        Earlier* asJudged = earlier ? &*earlier : nullptr;
        const quint64 noted = bulk.noted;
        const bool rating = bulk.rating;
        const std::optional<double> value = bulk.value;
        const bool deleted = bulk.deleted;
        if (rating) {
            if (rateNow(part, value, asJudged))
                afterStored([this, noted, part] { m_journal.stored(noted, 0, part); });
        } else if (const std::optional<qint64> count = markNow(part, deleted, asJudged)) {
            afterStored([this, noted, part] { m_journal.stored(noted, 0, part); });
            if (i < qsizetype(m_bulk.size()))
                m_bulk[size_t(i)].count += *count;
        }
    }
}

std::optional<Judgements::MarkResult> Judgements::toggleDeletion(const QStringList& ids)
{
    if (ids.isEmpty())
        return MarkResult{};
    // Decided on what every judgement asked before it left: stored now.
    if (ids.size() > bulkThreshold())
        finishBulk();
    else
        settle(ids);
    auto found = m_context->fetchWhereIn<Review>(Review::AssetID, QSet<QString>(ids.cbegin(), ids.cend()));
    if (!found.ok()) {
        Log::error(LogCategory::judgements,
                   QStringLiteral("the deletion marks could not be read: %1").arg(found.error->message));
        emit saveFailed(tr("The judgement could not be stored: the store could not be read."));
        return std::nullopt;
    }
    const QHash<QString, Review*> reviews = Review::mapByAssetID(found.objects);
    bool allMarked = true;
    for (const QString& id : ids) {
        const Review* review = reviews.value(id);
        if (!review || !review->markedForDeletion()) {
            allMarked = false;
            break;
        }
    }
    const std::optional<qint64> count = markMany(ids, !allMarked);
    if (!count)
        return std::nullopt;
    return MarkResult{!allMarked, *count};
}

bool Judgements::settleDuel(const QString& winner, const QString& loser, Series* burst,
                            const Series::ReviewState& after)
{
    settle({winner, loser});
    auto noted = std::make_shared<NotedAhead>(m_library, QStringList{winner, loser}, QStringList{});
    const Series::ReviewState before = burst ? burst->reviewState() : Series::ReviewState{};
    Review* won = reviewFor(winner);
    Review* lost = won ? reviewFor(loser) : nullptr;
    if (!won || !lost || !Review::settleDuel(won, lost)) {
        // Nothing may stay half made: a Review inserted for the duel goes again.
        if (auto unread = m_context->rollback())
            Log::error(LogCategory::judgements,
                       QStringLiteral("the refused duel could not be undone: %1").arg(unread->message));
        return false;
    }
    if (burst)
        burst->setReviewState(after);
    if (!save(QStringLiteral("the duel of %1 over %2").arg(winner, loser)))
        return false;
    noteOwedBurst(burst, before, {{winner, won->weight()}, {loser, lost->weight()}});
    afterStored([this, won, lost, noted] {
        mirrorStars(*won);
        mirrorStars(*lost);
    });
    return true;
}

bool Judgements::storeBurstState(const QString& what, Series* burst, const Series::ReviewState& after)
{
    if (!burst)
        return false;
    const Series::ReviewState before = burst->reviewState();
    burst->setReviewState(after);
    if (!save(what))
        return false;
    noteOwedBurst(burst, before, {});
    return true;
}

bool Judgements::dropDeleted(const QStringList& ids)
{
    if (ids.isEmpty())
        return true;
    settle(ids);
    auto found = m_context->fetchWhereIn<Review>(Review::AssetID, QSet<QString>(ids.cbegin(), ids.cend()));
    if (!found.ok()) {
        Log::error(LogCategory::judgements,
                   QStringLiteral("the reviews of deleted photos could not be read: %1").arg(found.error->message));
        return false;
    }
    for (Review* review : found.objects)
        m_context->remove(review);
    return save(QStringLiteral("the removal of the reviews of %1 deleted photos").arg(ids.size()));
}

} // namespace corvellane
