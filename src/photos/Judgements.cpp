#include "photos/Judgements.h"

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContext.h"
#include "platform/store/StoreRow.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace corvellane {

namespace {

// A judgement's photos stay noted from before its save until the writes it
// needs are queued, so no instant between them is left without a note.
class NotedAhead
{
public:
    NotedAhead(PhotoLibrary* library, const QStringList& ratings, const QStringList& marks)
        : m_library(library)
        , m_noted(library->beginJudging(ratings, marks))
    {
    }
    ~NotedAhead() { m_library->endJudging(m_noted); }
    NotedAhead(const NotedAhead&) = delete;
    NotedAhead& operator=(const NotedAhead&) = delete;

private:
    PhotoLibrary* m_library;
    PhotoLibrary::Judging m_noted;
};

// The stars of a stored row, counted as Review::stars() counts them.
qint64 storedStars(double weight, bool isRated)
{
    if (!isRated || std::isnan(weight))
        return 0;
    return qint64(std::round(std::clamp(weight, 0.0, 5.0)));
}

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

// The library is written where it holds other stars than the store, and
// where it holds the same from a change of its own not kept yet, which only
// a write notes until it is.
bool owesStars(const PhotoLibrary* library, const QString& id, qint64 stars)
{
    const std::optional<int> held = library->heldRating(id);
    return held && (*held != stars || library->showsUnkeptChange(id));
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
              const qint64 stars = storedStars(row.real(Review::Weight), row.boolean(Review::IsRated));
              if (owesStars(library, id, stars))
                  byStars[stars].append(id);
          });
    if (error)
        Log::error(LogCategory::judgements,
                   QStringLiteral("the stored stars could not be read for the library: %1").arg(error->message));
    return !error;
}

} // namespace

Judgements::Judgements(ModelContext* context, PhotoLibrary* library, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_library(library)
{
    // What the library refused goes with its unfinished writes, from the store.
    if (m_library)
        connect(m_library, &PhotoLibrary::refusedWritesDue, this, &Judgements::mirrorUnfinishedWrites);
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
    if (auto error = m_context->save())
        return fail(what, *error);
    emit saved();
    return true;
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

void Judgements::mirrorUnfinishedWrites()
{
    // A run still under way stops: this one reads what is still noted.
    const quint64 run = ++m_unfinishedRun;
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
    if (ratings > 0)
        Log::info(LogCategory::judgements,
                  QStringLiteral("seeing to %1 unfinished rating write(s) of an earlier run").arg(ratings));
    if (marks > 0)
        Log::info(LogCategory::judgements,
                  QStringLiteral("seeing to %1 unfinished deletion mark(s) of an earlier run").arg(marks));
    mirrorUnfinishedSlice(run, std::min(m_unfinishedSlice, firstUnfinishedSlice), {});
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
        // Queued (and so noted again) before the earlier run's note is dropped.
        for (const auto& [stars, group] : byStars)
            m_library->setRating(int(stars), group);
        QSet<QString> unjudged;
        for (const QString& id : ratings)
            if (!judged.contains(id))
                unjudged.insert(id);
        m_library->forgetUnfinishedRatingWrites(QSet<QString>(ratings.cbegin(), ratings.cend()), unjudged);
    }
    if (!marks.isEmpty() && mirrorMarks(marks))
        m_library->forgetUnfinishedMarkWrites(QSet<QString>(marks.cbegin(), marks.cend()));
    if (done) {
        m_library->trimUnfinishedWrites();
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
    // Only where the album and the store disagree: the album is the library's
    // own, read as a whole at every full snapshot.
    const QSet<QString> members = m_library->deletionAlbumMembers();
    QStringList add, remove;
    for (const QString& id : ids) {
        if (marked.contains(id) && !members.contains(id))
            add.append(id);
        else if (!marked.contains(id) && members.contains(id))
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
    Review* review = reviewFor(id);
    if (!review)
        return false;
    const NotedAhead noted(m_library, {id}, {});
    review->set(value);
    if (!save(QStringLiteral("the rating of %1").arg(id)))
        return false;
    mirrorStars(*review);
    return true;
}

bool Judgements::clickStar(const QString& id, int n)
{
    if (n < 1 || n > 5)
        return false;
    Review* review = reviewFor(id);
    if (!review)
        return false;
    return rate(id, starClears(review, n) ? 0.0 : double(n));
}

bool Judgements::nudge(const QString& id, int delta)
{
    Review* review = reviewFor(id);
    if (!review)
        return false;
    const NotedAhead noted(m_library, {id}, {});
    review->set(review->weight() + delta * nudgeStep);
    if (!save(QStringLiteral("a nudge of %1").arg(id)))
        return false;
    mirrorStars(*review);
    return true;
}

std::optional<bool> Judgements::toggleDeletion(const QString& id)
{
    Review* review = reviewFor(id);
    if (!review)
        return std::nullopt;
    const NotedAhead noted(m_library, {}, {id});
    // Only the mark changes: the rating and its time stay as they were.
    const bool mark = !review->markedForDeletion();
    review->setMarkedForDeletion(mark);
    if (!save(QStringLiteral("the deletion mark of %1").arg(id)))
        return std::nullopt;
    m_library->setMarkedForDeletion(mark, {id});
    return mark;
}

bool Judgements::setMarked(const QString& id, bool marked)
{
    Review* review = reviewFor(id);
    if (!review)
        return false;
    const NotedAhead noted(m_library, {}, {id});
    review->setMarkedForDeletion(marked);
    if (!save(QStringLiteral("the deletion mark of %1").arg(id)))
        return false;
    m_library->setMarkedForDeletion(marked, {id});
    return true;
}

std::optional<QHash<QString, qint64>> Judgements::rateMany(const QStringList& ids, std::optional<double> value)
{
    const NotedAhead noted(m_library, ids, {});
    std::optional<StoreError> error;
    QHash<QString, qint64> changed = Review::rate(ids, value, m_context, &error);
    if (error) {
        fail(QStringLiteral("the rating of %1 photos").arg(ids.size()), *error);
        return std::nullopt;
    }
    if (!ids.isEmpty())
        emit saved();
    mirrorStars(m_context, m_library, ids);
    return changed;
}

std::optional<qint64> Judgements::markMany(const QStringList& ids, bool deleted)
{
    const NotedAhead noted(m_library, {}, ids);
    std::optional<StoreError> error;
    const qint64 count = Review::mark(ids, deleted, m_context, &error);
    if (error) {
        fail(QStringLiteral("the deletion marks of %1 photos").arg(ids.size()), *error);
        return std::nullopt;
    }
    if (ids.isEmpty())
        return count;
    emit saved();
    m_library->setMarkedForDeletion(deleted, ids);
    return count;
}

std::optional<Judgements::MarkResult> Judgements::toggleDeletion(const QStringList& ids)
{
    if (ids.isEmpty())
        return MarkResult{};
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

bool Judgements::settleDuel(const QString& winner, const QString& loser, const std::function<void()>& alongside)
{
    const NotedAhead noted(m_library, {winner, loser}, {});
    Review* won = reviewFor(winner);
    Review* lost = won ? reviewFor(loser) : nullptr;
    if (!won || !lost || !Review::settleDuel(won, lost)) {
        // Nothing may stay half made: a Review inserted for the duel goes again.
        if (auto unread = m_context->rollback())
            Log::error(LogCategory::judgements,
                       QStringLiteral("the refused duel could not be undone: %1").arg(unread->message));
        return false;
    }
    if (alongside)
        alongside();
    if (!save(QStringLiteral("the duel of %1 over %2").arg(winner, loser)))
        return false;
    mirrorStars(*won);
    mirrorStars(*lost);
    return true;
}

bool Judgements::storeChange(const QString& what, const std::function<void()>& change)
{
    change();
    return save(what);
}

bool Judgements::dropDeleted(const QStringList& ids)
{
    if (ids.isEmpty())
        return true;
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
