#include "photos/PhotoLibrary.h"

#include "platform/photos/PhotosLog.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Trace.h"
#include "platform/system/WorkerPool.h"

#include <QDateTime>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

namespace corvellane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Collections of a rebuild overtaken by newer changes before it gives up its snapshot.
constexpr int maxRebuildRounds = 3;

} // namespace

// "corvellane", a space, an en dash, a space, "to delete".
const QString PhotoLibrary::deletionAlbumTitle = QStringLiteral("corvellane \u2013 to delete");

PhotoLibrary::PhotoLibrary(PhotoService* service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_assets(std::make_shared<const AssetList>())
{
    qRegisterMetaType<corvellane::PhotoChange>();
    connect(&m_pendingReload, &ClockTimer::timeout, this, [this] {
        if (m_fetchResult)
            rebuild(m_fetchResult);
    });
    connect(&m_pendingNativeFlush, &ClockTimer::timeout, this, &PhotoLibrary::flushNative);
    connect(&m_refusedRetry, &ClockTimer::timeout, this, [this] {
        m_refusedRetry.setInterval(std::min(2 * m_refusedRetry.interval(), lastRetryMs));
        emit refusedWritesDue();
    });
    connect(m_service, &PhotoService::ratingsNotMirrored, this, [this](const QString& note) {
        // Said once while it holds: the same note again tells nothing new.
        if (note == m_refusalSaid)
            return;
        m_refusalSaid = note;
        emit ratingWritesRefused(note);
    });
}

PhotoLibrary::~PhotoLibrary()
{
    m_lifetime.end();
    // The service outlives the library: its notifications must stop here.
    if (m_service)
        disconnect(m_service, nullptr, this, nullptr);
    m_pendingReload.stop();
    m_pendingNativeFlush.stop();
    m_refusedRetry.stop();
    // What a kept state already confirmed leaves the notes now, or the next
    // start would send those writes again.
    confirmSome(0);
    onNativeSnapshot = nullptr;
}

void PhotoLibrary::setDelays(int nativeFlushMs, int reloadMs)
{
    m_pendingNativeFlush.setInterval(nativeFlushMs);
    m_pendingReload.setInterval(reloadMs);
}

const Asset* PhotoLibrary::asset(const QString& id) const
{
    auto found = m_byID.constFind(id);
    return found == m_byID.cend() ? nullptr : &(*m_assets)[size_t(found.value())];
}

void PhotoLibrary::setAuthorization(PhotoAuthorization status)
{
    if (m_authorization == status)
        return;
    m_authorization = status;
    emit authorizationChanged();
}

QCoro::Task<> PhotoLibrary::start()
{
    auto alive = m_lifetime.guard();
    setAuthorization(m_service->authorizationStatus());
    Log::info(LogCategory::photos, QStringLiteral("library access: %1").arg(int(m_authorization)));
    // The journals of an earlier run are read while the window shows; what
    // they name is taken before anything of the library is.
    co_await m_ratingJournal.whenRead();
    co_await m_markJournal.whenRead();
    if (!*alive)
        co_return;
    takeJournals();
    co_await loadIfAllowed();
}

QCoro::Task<> PhotoLibrary::requestAccess()
{
    auto alive = m_lifetime.guard();
    const PhotoAuthorization status = co_await m_service->requestAuthorization();
    if (!*alive)
        co_return;
    setAuthorization(status);
    co_await loadIfAllowed();
}

QCoro::Task<> PhotoLibrary::loadIfAllowed()
{
    if (!allowsLoading(m_authorization))
        co_return;
    auto alive = m_lifetime.guard();
    // Let what already waits on the event loop run before the load begins.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (!*alive)
        co_return;
    co_await loadAssets();
}

void PhotoLibrary::reload()
{
    if (!allowsLoading(m_authorization))
        return;
    m_pendingReload.stop();
    loadAssets();
}

QCoro::Task<> PhotoLibrary::loadAssets()
{
    auto alive = m_lifetime.guard();
    // The service times its fetch ("photos.fetch") on the thread that does it.
    SharedAssetList fetch = co_await m_service->fetchAllImages();
    if (!*alive)
        co_return;
    // Read long since (the start awaited it); taken before any photo is known
    // or any change of the library is seen.
    takeJournals();
    m_loadProblem = m_service->loadProblem();
    if (!fetch)
        fetch = std::make_shared<const AssetList>();
    m_fetchResult = fetch;
    observeChanges();
    // g++ 12 may destroy temporaries of a co_await expression twice: every
    // call that copies arguments into a coroutine is a statement of its own.
    QCoro::Task<> rebuilding = rebuild(fetch);
    co_await rebuilding;
}

void PhotoLibrary::observeChanges()
{
    if (m_observing)
        return;
    m_observing = true;
    connect(m_service, &PhotoService::libraryDidChange, this, &PhotoLibrary::libraryDidChange);
}

PhotoLibrary::Collected PhotoLibrary::collect(SharedAssetList assets)
{
    Collected collected;
    collected.assets = assets;
    collected.byID.reserve(qsizetype(assets->size()));
    double earliest = std::numeric_limits<double>::max(), latest = std::numeric_limits<double>::lowest();
    for (qsizetype i = 0; i < qsizetype(assets->size()); ++i) {
        const Asset& asset = (*assets)[size_t(i)];
        if (!collected.byID.contains(asset.localIdentifier))
            collected.byID.insert(asset.localIdentifier, i);
        if (asset.creationDate && std::isfinite(*asset.creationDate)) {
            earliest = std::min(earliest, *asset.creationDate);
            latest = std::max(latest, *asset.creationDate);
        }
    }
    if (earliest > latest)
        return collected;

    // The local start of each year once, then a binary search per photo: a
    // time-zone conversion per photo would cost most of the indexing.
    auto yearOf = [](double seconds) { return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0)).date().year(); };
    const int firstYear = yearOf(earliest), lastYear = yearOf(latest);
    std::vector<double> starts; // starts[i]: first second of firstYear + i + 1
    for (int year = firstYear + 1; year <= lastYear; ++year)
        starts.push_back(double(QDateTime(QDate(year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch()) / 1000.0);
    std::vector<int> counts(size_t(lastYear - firstYear + 1), 0);
    for (const Asset& asset : *assets) {
        if (!asset.creationDate || !std::isfinite(*asset.creationDate))
            continue;
        const auto index = std::upper_bound(starts.begin(), starts.end(), *asset.creationDate) - starts.begin();
        ++counts[size_t(index)];
    }
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > 0)
            collected.years.push_back({firstYear + int(i), counts[i]});
    return collected;
}

QCoro::Task<> PhotoLibrary::rebuild(AssetFetch fetch)
{
    auto alive = m_lifetime.guard();
    const quint64 generation = ++m_rebuildGeneration;
    Collected collected;
    // Changes that came while the index was built are newer than its fetch:
    // built again from the newest, or the full snapshot would show ratings
    // older than a partial one already did.
    for (int round = 0;; ++round) {
        QFuture<Collected> collecting = QtConcurrent::run(workerPool(), [fetch] {
            const auto started = SteadyClock::now();
            // The ratings written since the last whole list are laid in here,
            // once a rebuild, off the GUI thread.
            Collected built = collect(fetch.resolved());
            Trace::report("photos.enumerate", started);
            return built;
        });
        collected = co_await collecting;
        if (!*alive || generation != m_rebuildGeneration)
            co_return;
        if (!m_fetchResult || m_fetchResult == fetch || round == maxRebuildRounds)
            break;
        fetch = m_fetchResult;
    }
    const bool behindFetch = m_fetchResult && m_fetchResult != fetch;
    if (m_fetchResult == fetch && fetch.hasChanges()) {
        // The list made above stands for the changes from now on: the next
        // rebuild without new ones lays nothing in again.
        AssetFetch replaced = std::exchange(m_fetchResult, AssetFetch(collected.assets));
        workerPool()->start([replaced = std::move(replaced)]() mutable { replaced = {}; });
    }

    m_assets = collected.assets;
    m_byID = std::move(collected.byID);
    m_hasLoaded = true;
    const AssetFetch published = m_fetchResult;
    emit assetsChanged();
    if (m_years != collected.years) {
        m_years = std::move(collected.years);
        emit yearsChanged();
    }
    // A listener's write answered inside the signal (a bulk judgement resumed
    // on the list) changed the library after this list: the full snapshot
    // waits for a list that shows it, or it would hand the older stars on.
    if (!*alive)
        co_return;
    const bool behind = behindFetch || m_fetchResult != published;
    // Intents of photos that left the library can never be seen back.
    for (auto it = m_intendedRatings.begin(); it != m_intendedRatings.end();)
        it = m_byID.contains(it.key()) ? std::next(it) : m_intendedRatings.erase(it);
    for (auto it = m_intendedMarks.begin(); it != m_intendedMarks.end();)
        it = m_byID.contains(it.key()) ? std::next(it) : m_intendedMarks.erase(it);
    for (QHash<QString, WritesOut>* writes : {&m_ratingWrites, &m_markWrites})
        for (auto it = writes->begin(); it != writes->end();)
            it = m_byID.contains(it.key()) || it->queued > 0 ? std::next(it) : writes->erase(it);
    // A photo gone from the library will not be seen back: its ends are kept now.
    for (auto [ends, writes, handed] : {std::tuple{&m_ratingEnds, &m_ratingWrites, &m_ratingHanded},
                                        std::tuple{&m_markEnds, &m_markWrites, &m_markHanded}})
        for (auto it = ends->begin(); it != ends->end(); ++it)
            if (!it->handedAt && !writes->contains(it.key()) && !m_byID.contains(it.key())) {
                it->handedAt = m_snapshotGeneration;
                handed->push_back({m_snapshotGeneration, it.key()});
            }

    if (behind) {
        // Changes keep coming: the list is shown, and its snapshot waits for a
        // rebuild that is not behind them; the changes go out partially meanwhile.
        m_pendingReload.start();
        co_return;
    }
    m_pendingNativeFlush.stop();
    m_pendingNative.clear();
    m_seenRatings.clear();
    const auto nativeStarted = SteadyClock::now();
    emitNative(*m_assets, true);
    Trace::report("photos.native", nativeStarted);
}

void PhotoLibrary::libraryDidChange(const PhotoChange& change)
{
    if (m_fetchResult && change.fetchAfterChanges) {
        // Every write of the library hands a new list of all its photos: the
        // one it replaces is let go off this thread, where freeing 100,000
        // photos one write after another would hold the window.
        AssetFetch replaced = std::exchange(m_fetchResult, change.fetchAfterChanges);
        if (replaced.list() != m_fetchResult.list())
            workerPool()->start([replaced = std::move(replaced)]() mutable { replaced = {}; });
        if (!change.hasIncrementalChanges || !change.inserted.isEmpty() || !change.removed.isEmpty()) {
            const bool absorbed = change.hasIncrementalChanges && change.inserted.isEmpty()
                && std::all_of(change.removed.begin(), change.removed.end(),
                               [this](const QString& id) { return m_absorbedRemovals.contains(id); });
            for (const QString& id : change.removed)
                m_absorbedRemovals.remove(id);
            if (!absorbed)
                m_pendingReload.start(); // restarts: a burst gives one rebuild
            return;
        }
        for (const Asset& asset : change.changed)
            m_pendingNative.insert(asset.localIdentifier, asset);
    }
    // Also for a change of albums only: the partial snapshot carries the album.
    m_pendingNativeFlush.start();
}

void PhotoLibrary::flushNative()
{
    AssetList changed;
    changed.reserve(size_t(m_pendingNative.size()));
    for (const Asset& asset : std::as_const(m_pendingNative)) {
        changed.push_back(asset);
        if (m_byID.contains(asset.localIdentifier))
            m_seenRatings.insert(asset.localIdentifier, {asset.rating, asset.pairStars});
    }
    m_pendingNative.clear();
    emitNative(changed, false);
}

QSet<QString> PhotoLibrary::deletionAlbumMembers()
{
    QSet<QString> members;
    for (const PhotoAlbum& album : m_service->albumsTitled(deletionAlbumTitle))
        members.unite(m_service->albumMembers(album.identifier));
    return members;
}

std::optional<QSet<QString>> PhotoLibrary::firstAlbumMembers(const QString& title)
{
    const std::vector<PhotoAlbum> albums = m_service->albumsTitled(title);
    if (albums.empty())
        return std::nullopt;
    return m_service->albumMembers(albums.front().identifier);
}

void PhotoLibrary::emitNative(const AssetList& assets, bool isFull)
{
    if (!onNativeSnapshot)
        return;
    NativeSnapshot snapshot;
    snapshot.isFull = isFull;
    snapshot.ratings.reserve(qsizetype(assets.size()));
    const quint64 generation = ++m_snapshotGeneration;
    auto handed = [generation](QHash<QString, Unconfirmed>& ends, std::deque<Handed>& order, const QString& id) {
        if (auto found = ends.find(id); found != ends.end()) {
            found->handedAt = generation;
            order.push_back({generation, id});
        }
    };
    QSet<QString> noLongerOwed;
    for (const Asset& asset : assets) {
        // What an earlier run left unsent: the library may show one of its
        // older writes, so the photo waits until it is sent again or found in step.
        if (m_unsentRatings.contains(asset.localIdentifier)) {
            if (takeOwedChange(asset)) {
                noLongerOwed.insert(asset.localIdentifier);
                // Its writes' ends are kept with this snapshot, as any photo's.
                handed(m_ratingEnds, m_ratingHanded, asset.localIdentifier);
                snapshot.overwritten.insert(asset.localIdentifier);
                snapshot.ratings.insert(asset.localIdentifier, asset.rating);
            }
            continue;
        }
        auto writes = m_ratingWrites.find(asset.localIdentifier);
        if (writes != m_ratingWrites.end()) {
            // While a write of ours is out, the value shown may be any of ours
            // (an earlier one landing late, one equal to the last asked): none
            // is another program's change, nor the end of the intent.
            if (writes->queued > 0)
                continue;
            // Every write is over, the last announcing its change before this:
            // a value it did not leave is another program's, made since.
            const bool own = writes->left.contains(asset.rating);
            m_ratingWrites.erase(writes);
            m_intendedRatings.remove(asset.localIdentifier);
            handed(m_ratingEnds, m_ratingHanded, asset.localIdentifier);
            if (own)
                snapshot.echoes.insert(asset.localIdentifier);
            else
                snapshot.overwritten.insert(asset.localIdentifier);
        }
        snapshot.ratings.insert(asset.localIdentifier, asset.rating);
    }

    if (!m_firstSeenOver.isEmpty()) {
        m_ratingJournal.noteOver(m_firstSeenOver);
        m_firstSeenOver.clear();
    }
    if (!noLongerOwed.isEmpty()) {
        // Once a snapshot, not once a photo: another program may rate thousands at once.
        Log::info(LogCategory::photos,
                  QStringLiteral("%1 photo(s) whose rating was owed to the library were rated there meanwhile; "
                                 "taken, and the owed writes dropped")
                      .arg(noLongerOwed.size()));
        m_ratingJournal.forget(noLongerOwed);
        m_service->ratingsNoLongerOwed(QStringList(noLongerOwed.cbegin(), noLongerOwed.cend()));
    }
    const auto albumStarted = SteadyClock::now();
    QSet<QString> members = deletionAlbumMembers();
    Trace::report("photos.album", albumStarted);
    // Marks are held as ratings are; the album is read whole every time, so
    // every snapshot sees each mark.
    snapshot.heldMarks = m_unsentMarks;
    for (auto it = m_markWrites.begin(); it != m_markWrites.end();) {
        const bool member = members.contains(it.key());
        if (it->queued > 0) {
            snapshot.heldMarks.insert(it.key());
            // Shown as it will be once the queued writes land.
            if (const auto intent = m_intendedMarks.constFind(it.key()); intent != m_intendedMarks.cend()) {
                if (intent.value())
                    members.insert(it.key());
                else
                    members.remove(it.key());
            }
            ++it;
            continue;
        }
        // Owed to the library again (refused, or an earlier run's): held back
        // with the rest of heldMarks until it is sent.
        if (m_unsentMarks.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->left.contains(int(member)))
            snapshot.markEchoes.insert(it.key());
        else
            snapshot.marksOverwritten.insert(it.key());
        m_intendedMarks.remove(it.key());
        handed(m_markEnds, m_markHanded, it.key());
        it = m_markWrites.erase(it);
    }
    snapshot.deletionMarks = std::move(members);

    const auto applyStarted = SteadyClock::now();
    onNativeSnapshot(snapshot);
    Trace::report("native.apply", applyStarted);
}

bool PhotoLibrary::takeOwedChange(const Asset& asset)
{
    const QString& id = asset.localIdentifier;
    // While a write of ours is out, what shows may be any of ours.
    const auto writes = m_ratingWrites.find(id);
    if (writes != m_ratingWrites.end() && writes->queued > 0)
        return false;
    const auto over = m_landsOver.constFind(id);
    if (over == m_landsOver.cend()) {
        // Noted by a run that noted no stars with it, or judged since by a
        // merge: what shows first is the state its write lands over, noted
        // for the next start too.
        const SidecarStarSets shown = SidecarStarSets::shownBy(asset);
        m_landsOver.insert(id, shown);
        m_firstSeenOver.insert(id, withWritesOut(id, shown));
        return false;
    }
    // An earlier run's write not refused is told from another program's
    // change when it is sent again.
    if (!m_refusedRatings.contains(id))
        return false;
    // A touch, or an edit that leaves the stars shown at the judgement,
    // changes no judgement; the stars a refused write of ours may have left
    // (one sidecar of a pair) are ours. A pair's sidecars each with their
    // own: the older one's stars are no change because the photo showed the
    // newer one's, and one holding none says nothing.
    const auto known = [&](int stars, StarSet set) {
        return set.contains(stars) || (writes != m_ratingWrites.end() && writes->left.contains(stars));
    };
    const std::optional<Asset::PairStars>& sidecars = asset.pairStars;
    if (sidecars && (sidecars->photo >= 0 || sidecars->raw >= 0)) {
        if ((sidecars->photo < 0 || known(sidecars->photo, over->photo))
            && (sidecars->raw < 0 || known(sidecars->raw, over->raw)))
            return false;
    } else if (known(asset.rating, over->photo) || known(asset.rating, over->raw)) {
        return false;
    }
    // Another program rated the photo since: a newer judgement than the one
    // owed, which would undo it once it lands.
    m_landsOver.erase(over);
    m_refusedRatings.remove(id);
    m_unsentRatings.remove(id);
    if (writes != m_ratingWrites.end())
        m_ratingWrites.erase(writes);
    m_intendedRatings.remove(id);
    return true;
}

void PhotoLibrary::dropOvertaken(const QStringList& ids, const QHash<QString, int>& found, int stars)
{
    QSet<QString> dropped;
    for (const QString& id : ids) {
        handOn(id, found.value(id));
        const auto writes = m_ratingWrites.constFind(id);
        // A newer judgement of ours still out is newer than that program's too.
        if (writes != m_ratingWrites.cend() && writes->queued > 0)
            continue;
        if (auto intent = m_intendedRatings.find(id); intent != m_intendedRatings.end() && intent.value() == stars)
            m_intendedRatings.erase(intent);
        m_refusedRatings.remove(id);
        m_unsentRatings.remove(id);
        dropped.insert(id);
    }
    if (dropped.isEmpty())
        return;
    Log::info(LogCategory::photos,
              QStringLiteral("%1 photo(s) whose rating was owed to the library were rated there by another program "
                             "since the judgement; taken, and the owed writes dropped")
                  .arg(dropped.size()));
    if (m_unsentRatings.isEmpty())
        m_unsentRatingOrder.reset({});
    m_ratingJournal.forget(dropped);
}

std::optional<int> PhotoLibrary::heldRating(const QString& id) const
{
    const auto index = m_byID.constFind(id);
    if (index == m_byID.cend())
        return std::nullopt;
    // What the queued writes will leave comes first. With none queued, a
    // change announced and not yet handed on is what the library holds now,
    // also over the value a landed write left: a key equal to that value
    // must still be written.
    const auto intent = m_intendedRatings.constFind(id);
    if (intent != m_intendedRatings.cend()) {
        const auto writes = m_ratingWrites.constFind(id);
        if (writes != m_ratingWrites.cend() && writes->queued > 0)
            return intent.value();
    }
    if (const auto pending = m_pendingNative.constFind(id); pending != m_pendingNative.cend())
        return pending->rating;
    if (intent != m_intendedRatings.cend())
        return intent.value();
    if (const auto seen = m_seenRatings.constFind(id); seen != m_seenRatings.cend())
        return seen->rating;
    return (*m_assets)[size_t(index.value())].rating;
}

int PhotoLibrary::shownRating(const QString& id) const
{
    if (const auto pending = m_pendingNative.constFind(id); pending != m_pendingNative.cend())
        return pending->rating;
    if (const auto seen = m_seenRatings.constFind(id); seen != m_seenRatings.cend())
        return seen->rating;
    const auto index = m_byID.constFind(id);
    return index == m_byID.cend() ? 0 : (*m_assets)[size_t(index.value())].rating;
}

SidecarStarSets PhotoLibrary::shownStars(const QString& id) const
{
    if (const auto pending = m_pendingNative.constFind(id); pending != m_pendingNative.cend())
        return SidecarStarSets::shownBy(pending.value());
    Asset shown;
    if (const auto seen = m_seenRatings.constFind(id); seen != m_seenRatings.cend()) {
        shown.rating = seen->rating;
        shown.pairStars = seen->pairStars;
    } else if (const auto index = m_byID.constFind(id); index != m_byID.cend()) {
        return SidecarStarSets::shownBy((*m_assets)[size_t(index.value())]);
    }
    return SidecarStarSets::shownBy(shown);
}

bool PhotoLibrary::showsUnkeptChange(const QString& id) const
{
    if (!m_pendingNative.contains(id) || m_ratingEnds.contains(id) || m_unsentRatings.contains(id))
        return false;
    const auto writes = m_ratingWrites.constFind(id);
    return writes == m_ratingWrites.cend() || writes->queued == 0;
}

void PhotoLibrary::setRating(int stars, const QString& id)
{
    setRating(stars, QStringList{id});
}

void PhotoLibrary::setRating(int stars, const QStringList& ids)
{
    writeRating(stars, ids, false);
}

void PhotoLibrary::setRatingAgain(int stars, const QStringList& ids)
{
    writeRating(stars, ids, true);
}

void PhotoLibrary::writeRating(int stars, const QStringList& ids, bool again,
                               const QHash<QString, SidecarStarSets>& madeOver)
{
    stars = std::clamp(stars, 0, 5);
    PhotoChangeRequest request;
    QStringList written;
    QHash<QString, SidecarStarSets> noted;
    for (const QString& id : ids) {
        if (!m_byID.contains(id))
            continue;
        m_intendedRatings.insert(id, stars);
        // A judgement is made over what the library shows now, and over what
        // the earlier ones still noted were made over; a write sent again
        // carries the judgement it was noted for, made over what the files
        // held then.
        std::optional<SidecarStarSets> basis = landsOver(id);
        if (const auto made = madeOver.constFind(id); made != madeOver.cend()) {
            SidecarStarSets both = basis.value_or(SidecarStarSets());
            both |= made.value();
            basis = both;
        }
        SidecarStarSets judged = basis.value_or(SidecarStarSets());
        if (!again || !basis)
            judged |= shownStars(id);
        m_landsOver.insert(id, judged);
        // Our writes of the photo still out may reach its files first, also
        // in part before a kill: their stars are ours.
        const SidecarStarSets over = withWritesOut(id, judged);
        noted.insert(id, over);
        PhotoChangeRequest::Rating rating{id, stars};
        // A write sent again yields to stars another program gave since; only
        // a new judgement is newer than anything the library shows. One noted
        // without what it was made over (an older journal, a merge's) goes as
        // before.
        if (again && basis)
            rating.landsOver = over;
        request.ratings.push_back(rating);
        written.append(id);
    }
    if (request.ratings.empty())
        return;
    noteRatingWrites(request.ratings, 1, noted);
    writesQueued(m_ratingWrites, written, stars);
    enqueueWrite([this, request, written, stars]() -> QCoro::Task<> {
        auto alive = m_lifetime.guard();
        QCoro::Task<PhotoChangeResult> performing = m_service->performChanges(request);
        const PhotoChangeResult result = co_await performing;
        if (!*alive)
            co_return;
        const std::optional<QString>& error = result.error;
        // The photos whose write did not land: all of a refused batch, or
        // those the library could not take this time; in the order written.
        const QStringList& notTakenList = error ? written : result.refused;
        const QSet<QString> notTaken(notTakenList.cbegin(), notTakenList.cend());
        QStringList landed, refused, overtaken;
        for (const QString& id : written) {
            if (notTaken.contains(id))
                refused.append(id);
            // Judged again over those stars while the write was out (a key, a
            // peer's merge that needed no write of its own): not another
            // program's newer rating, and the write goes again.
            else if (!error && result.superseded.contains(id))
                (m_landsOver.value(id).inEither(result.superseded.value(id)) ? refused : overtaken).append(id);
            else
                landed.append(id);
        }
        // Its change, when it made one, is announced already. Refused, it may
        // still have reached a sidecar: its value stays one of ours.
        writesEnded(m_ratingWrites, landed, stars, true);
        writesEnded(m_ratingWrites, refused, stars, false);
        // Another program rated these after the judgement their owed write
        // carried: it made nothing, and what shows is no value of ours.
        for (const QString& id : std::as_const(overtaken)) {
            auto writes = m_ratingWrites.find(id);
            if (writes == m_ratingWrites.end())
                continue;
            writes->queued = std::max(0, writes->queued - 1);
            writes->out.removeOne(stars);
            writes->left.clear();
        }
        // What the files hold now, for a write of the photo sent again after
        // a kill: landed, the stars it left and nothing else; refused, its
        // stars only where it reached a file (one sidecar of a pair, or a
        // batch refused whole after some were written). Stars of a write
        // refused before it touched anything are no file's.
        QHash<QString, SidecarStarSets> nowOver;
        for (const QString& id : std::as_const(landed))
            m_landsOver.insert(id, StarSet::of(stars));
        for (const QString& id : std::as_const(refused))
            if (error || result.partlyWritten.contains(id))
                m_landsOver[id].insert(stars);
        for (const QString& id : written)
            if (const auto basis = m_landsOver.constFind(id); basis != m_landsOver.cend())
                nowOver.insert(id, withWritesOut(id, basis.value()));
        m_ratingJournal.noteOver(nowOver);
        // Landed or refused, the write is over; noted so until it is kept,
        // which takes a snapshot that shows it, even where the library
        // announced no change (a refused one's photos show once it is owed
        // no more).
        endsWait(m_ratingEnds, written);
        for (const QString& id : std::as_const(landed))
            handOn(id, stars);
        if (!overtaken.isEmpty())
            dropOvertaken(overtaken, result.superseded, stars);
        // Landed, a refused photo's sidecars hold a value of the store's
        // again. One the catch-up sent is no longer owed; one still held (a
        // key sent it) stays noted until the catch-up sees it.
        if (!m_refusedRatings.isEmpty()) {
            QStringList over;
            QSet<QString> done;
            for (const QString& id : std::as_const(landed))
                if (m_refusedRatings.remove(id)) {
                    if (m_unsentRatings.contains(id))
                        over.append(id);
                    else
                        done.insert(id);
                }
            m_ratingJournal.refusalsOver(over);
            m_ratingJournal.forget(done);
        }
        m_pendingNativeFlush.start();
        if (refused.isEmpty()) {
            // Writes landing back to back keep the quiet spell from ending:
            // their photos go on in snapshots of a bounded size as they land,
            // not in one of every photo written that holds the window once the
            // last lands.
            if (m_pendingNative.size() >= nativeFlushBound)
                flushNativeNow();
            writeLanded();
            co_return;
        }
        if (error)
            logPhotos(QStringLiteral("writing the rating %1 of %2 photo(s) failed: %3")
                          .arg(stars)
                          .arg(request.ratings.size())
                          .arg(*error));
        else
            logPhotos(QStringLiteral("writing the rating %1 of %2 of %3 photo(s) is owed")
                          .arg(stars)
                          .arg(refused.size())
                          .arg(request.ratings.size()));
        // The intent is the newest write's: while one of the photo is still
        // out, it asks that value, even where it is the refused one's too.
        for (const QString& id : std::as_const(refused)) {
            const auto writes = m_ratingWrites.constFind(id);
            if (writes != m_ratingWrites.cend() && writes->queued > 0)
                continue;
            auto intent = m_intendedRatings.find(id);
            if (intent != m_intendedRatings.end() && intent.value() == stars)
                m_intendedRatings.erase(intent);
        }
        // Some photos landed while others were refused: the library takes
        // writes only in part, so the refused ones wait for the retry rather
        // than go again at once, round after round.
        const QStringList owed
            = oweRefused(m_ratingWrites, refused, m_ratingJournal, m_unsentRatings, m_unsentRatingOrder);
        // What the files held when the judgement was made, not at its
        // refusal: a change another program made in between is newer. Noted
        // with the write already, so a start after a quit or a kill tells it.
        QHash<QString, SidecarStarSets> over;
        for (const QString& id : owed)
            if (const auto basis = m_landsOver.constFind(id); basis != m_landsOver.cend())
                over.insert(id, withWritesOut(id, basis.value()));
        m_refusedRatings.unite(QSet<QString>(owed.cbegin(), owed.cend()));
        m_triedRatings.unite(QSet<QString>(owed.cbegin(), owed.cend()));
        m_ratingJournal.oweRefused(owed, over);
        // The refused write is over; what stays is that its photo is owed.
        // Its end waits for no snapshot: none hands an owed photo, and ends
        // kept round after round would grow the note with every retry.
        dropEnds(m_ratingEnds, owed);
        m_ratingJournal.note(owed, -1);
    });
}

void PhotoLibrary::setWriteJournal(const QString& path)
{
    m_ratingJournal.open(path, WriteJournal::Reading::inBackground);
    m_ratingJournalTaken = false;
    if (m_hasLoaded)
        takeJournals();
}

void PhotoLibrary::setMarkJournal(const QString& path)
{
    m_markJournal.open(path, WriteJournal::Reading::inBackground);
    m_markJournalTaken = false;
    if (m_hasLoaded)
        takeJournals();
}

void PhotoLibrary::takeJournals()
{
    if (!m_ratingJournalTaken) {
        m_ratingJournalTaken = true;
        m_unsentRatings = m_ratingJournal.unfinished();
        // Copied now, once: left shared with the journal, the catch-up's first
        // slice would copy every photo noted on a turn of the window.
        m_unsentRatings.detach();
        // In the order noted, so the catch-up sends the first owed first, and
        // the note names it as the earlier run did.
        m_unsentRatingOrder.reset(m_ratingJournal.unfinishedInOrder(), m_unsentRatings);
        m_refusedRatings = m_ratingJournal.refused();
        m_refusedRatings.detach();
        // What each owed write may land over, as the earlier run noted it; a
        // photo noted before that was kept takes what it shows first.
        m_landsOver = m_ratingJournal.over();
        m_landsOver.detach();
        for (const QString& id : std::as_const(m_mergedBeforeTaken))
            m_landsOver.remove(id);
        m_mergedBeforeTaken.clear();
    }
    if (!m_markJournalTaken) {
        m_markJournalTaken = true;
        m_unsentMarks = m_markJournal.unfinished();
        m_unsentMarks.detach();
        m_unsentMarkOrder.reset(m_unsentMarks);
    }
}

QSet<QString> PhotoLibrary::unfinishedRatingWrites() const
{
    return m_ratingJournalTaken ? m_unsentRatings : m_ratingJournal.unfinished();
}

QSet<QString> PhotoLibrary::unfinishedMarkWrites() const
{
    return m_markJournalTaken ? m_unsentMarks : m_markJournal.unfinished();
}

bool PhotoLibrary::owesRatingWrite(const QString& id) const
{
    return m_ratingJournalTaken ? m_refusedRatings.contains(id) : m_ratingJournal.refused().contains(id);
}

void PhotoLibrary::oweRatingWrites(const QStringList& ids)
{
    m_ratingJournal.owe(ids);
    addUnsent(m_unsentRatings, m_unsentRatingOrder, ids);
    // A merge's stars are a judgement newer than any owed write's and than
    // what the library showed before it: an owed photo among them is judged
    // over what shows when it is first seen. Noted for the journals' taking
    // when they are not taken yet.
    for (const QString& id : ids) {
        m_landsOver.remove(id);
        if (!m_ratingJournalTaken)
            m_mergedBeforeTaken.insert(id);
    }
}

void PhotoLibrary::addUnsent(QSet<QString>& unsent, UnsentOrder& order, const QStringList& ids)
{
    for (const QString& id : ids) {
        unsent.insert(id);
        order.add(id);
    }
}

PhotoLibrary::UnfinishedSlice PhotoLibrary::nextUnfinishedWrites(UnfinishedCursor& cursor, qsizetype count)
{
    // Each photo costs two lookups here; photos seen to already or not held
    // are passed over, up to this many times the slice.
    constexpr qsizetype lookedAtPerPhoto = 4;
    UnfinishedSlice slice;
    qsizetype budget = std::max<qsizetype>(1, count) * lookedAtPerPhoto;
    if (!std::exchange(cursor.begun, true)) {
        constexpr qsizetype slack = 256;
        // Photos tried and owed no more are let go once they outnumber the owed.
        for (auto [tried, refused] :
             {std::pair{&m_triedRatings, &m_refusedRatings}, std::pair{&m_triedMarks, &m_refusedMarks}})
            if (tried->size() > 2 * refused->size() + slack)
                tried->intersect(*refused);
        // Photos seen to stay in the order until nothing is owed; once they
        // outnumber the owed, a round would walk mostly past them. Let go at a
        // round's start, so no round under way loses its place. A round begun
        // earlier and still walking the old order ends with what it passed.
        if (m_unsentRatingOrder.ids.size() > 2 * m_unsentRatings.size() + slack)
            m_unsentRatingOrder.keepOnly(m_unsentRatings);
        if (m_unsentMarkOrder.ids.size() > 2 * m_unsentMarks.size() + slack)
            m_unsentMarkOrder.keepOnly(m_unsentMarks);
        cursor.ratingOrder = m_unsentRatingOrder.number;
        cursor.markOrder = m_unsentMarkOrder.number;
    }
    const auto tried = [&cursor](const QSet<QString>& tried, const QSet<QString>& refused, const QString& id) {
        return cursor.untriedOnly && tried.contains(id) && refused.contains(id);
    };
    // An order let go since the cursor began holds only photos noted later.
    const auto over = [](const UnsentOrder& order, quint64 number, qsizetype at) {
        return number != order.number || at >= order.ids.size();
    };
    auto take = [&](const UnsentOrder& order, const QSet<QString>& unsent, const QSet<QString>& triedSet,
                    const QSet<QString>& refused, qsizetype& at, QStringList& into) {
        for (; at < order.ids.size() && budget > 0 && slice.ratings.size() + slice.marks.size() < count;
             ++at, --budget) {
            const QString& id = order.ids.at(at);
            if (unsent.contains(id) && m_byID.contains(id) && !tried(triedSet, refused, id))
                into.append(id);
        }
    };
    if (!over(m_unsentRatingOrder, cursor.ratingOrder, cursor.ratings))
        take(m_unsentRatingOrder, m_unsentRatings, m_triedRatings, m_refusedRatings, cursor.ratings, slice.ratings);
    const bool ratingsOver = over(m_unsentRatingOrder, cursor.ratingOrder, cursor.ratings);
    if (ratingsOver && !over(m_unsentMarkOrder, cursor.markOrder, cursor.marks))
        take(m_unsentMarkOrder, m_unsentMarks, m_triedMarks, m_refusedMarks, cursor.marks, slice.marks);
    slice.done = ratingsOver && over(m_unsentMarkOrder, cursor.markOrder, cursor.marks);
    return slice;
}

void PhotoLibrary::forgetUnfinishedRatingWrites(const QSet<QString>& ids, const QSet<QString>& unjudged)
{
    // The caller has written every photo whose stored stars differ from what
    // the library shows, and every refused one, with the store's value: the
    // rest show the store's value already.
    QSet<QString> forgotten;
    QStringList refusalsOver;
    QHash<QString, SidecarStarSets> inStep;
    AssetList found;
    for (const QString& id : ids) {
        auto writes = m_ratingWrites.find(id);
        const bool out = writes != m_ratingWrites.end() && writes->queued > 0;
        // Seen to inside the call that sent it (another program's stars found
        // where its owed write would have gone): nothing is left to forget.
        if (!out && !m_unsentRatings.contains(id))
            continue;
        if (m_refusedRatings.contains(id) && !unjudged.contains(id)) {
            // Owed until a write lands. One out holds the photo back and owes
            // it again if refused; refused already (the library answered
            // inside the call), it stays as it was, noted and held.
            if (out)
                m_unsentRatings.remove(id);
            continue;
        }
        // Never judged here, nothing was written: nothing is owed.
        if (m_refusedRatings.remove(id))
            refusalsOver.append(id);
        m_unsentRatings.remove(id);
        const std::optional<int> shown = heldRating(id);
        // Written again, its new write is noted in its stead; one the library
        // does not hold has nothing to show back.
        if (out || !shown) {
            forgotten.insert(id);
            continue;
        }
        // In step with the store already: what the library shows is ours, and
        // is handed on now, a slice at a time, to be remembered before the
        // note goes. Never judged here, no write of ours can show: the value
        // is handed on to be compared with the remembered one like any other.
        // A change announced meanwhile goes with its own snapshot.
        if (unjudged.contains(id)) {
            forgotten.insert(id);
        } else {
            m_ratingWrites.insert(id, {0, {*shown}, {}});
            m_ratingEnds[id].found = true;
            // Its files hold the store's stars: a write of it noted from now
            // on is made over those, each sidecar of a pair over its own.
            const SidecarStarSets held
                = shownRating(id) == *shown ? shownStars(id) : SidecarStarSets(StarSet::of(*shown));
            m_landsOver.insert(id, held);
            inStep.insert(id, held);
        }
        if (!m_pendingNative.contains(id)) {
            found.push_back((*m_assets)[size_t(m_byID.value(id))]);
            found.back().rating = *shown;
        }
    }
    if (m_unsentRatings.isEmpty())
        m_unsentRatingOrder.reset({});
    m_ratingJournal.refusalsOver(refusalsOver);
    m_ratingJournal.noteOver(inStep);
    m_ratingJournal.forget(forgotten);
    for (const QString& id : std::as_const(forgotten))
        forgetLandsOverIfDone(id);
    if (!found.empty())
        emitNative(found, false);
}

void PhotoLibrary::forgetUnfinishedMarkWrites(const QSet<QString>& ids)
{
    const QSet<QString> members = deletionAlbumMembers();
    QSet<QString> forgotten;
    bool found = false;
    for (const QString& id : ids) {
        auto writes = m_markWrites.find(id);
        const bool out = writes != m_markWrites.end() && writes->queued > 0;
        // As for ratings: owed until a write of the mark lands.
        if (m_refusedMarks.contains(id) && !out && m_byID.contains(id))
            continue;
        m_unsentMarks.remove(id);
        if (!m_byID.contains(id))
            m_refusedMarks.remove(id);
        if (out || !m_byID.contains(id)) {
            forgotten.insert(id);
            continue;
        }
        m_markWrites.insert(id, {0, {int(members.contains(id))}, {}});
        m_markEnds[id].found = true;
        found = true;
    }
    if (m_unsentMarks.isEmpty())
        m_unsentMarkOrder.reset({});
    m_markJournal.forget(forgotten);
    // Every snapshot reads the album whole: one of no ratings hands them now.
    if (found)
        emitNative({}, false);
}

void PhotoLibrary::retryRefusedWritesLater()
{
    if ((!m_refusedRatings.isEmpty() || !m_refusedMarks.isEmpty()) && !m_refusedRetry.isActive())
        m_refusedRetry.start();
}

void PhotoLibrary::handOn(const QString& id, int rating)
{
    // A change announced since is newer and goes instead.
    const auto index = m_byID.constFind(id);
    if (index == m_byID.cend() || m_pendingNative.contains(id))
        return;
    Asset asset = (*m_assets)[size_t(index.value())];
    asset.rating = rating;
    // Written or found there, in both sidecars of a pair.
    if (asset.pairStars)
        asset.pairStars = Asset::PairStars{rating, rating};
    m_pendingNative.insert(id, asset);
}

void PhotoLibrary::dropEnds(QHash<QString, Unconfirmed>& ends, const QStringList& ids)
{
    for (const QString& id : ids) {
        auto end = ends.find(id);
        if (end == ends.end())
            continue;
        end->ends = std::max(0, end->ends - 1);
        if (end->ends == 0 && !end->found)
            ends.erase(end);
    }
}

void PhotoLibrary::endsWait(QHash<QString, Unconfirmed>& ends, const QStringList& ids)
{
    for (const QString& id : ids) {
        Unconfirmed& end = ends[id];
        ++end.ends;
        end.handedAt.reset();
    }
}

void PhotoLibrary::rememberedThrough(quint64 generation)
{
    m_rememberedThrough = std::max(m_rememberedThrough, generation);
    if (confirmSome(m_confirmTurnMs))
        postConfirm();
}

void PhotoLibrary::postConfirm()
{
    if (std::exchange(m_confirmPosted, true))
        return;
    // A turn later, so keys and paints come between the slices.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_confirmPosted = false;
            if (confirmSome(m_confirmTurnMs))
                postConfirm();
        },
        Qt::QueuedConnection);
}

bool PhotoLibrary::confirmSome(double budgetMs)
{
    const auto started = SteadyClock::now();
    const auto spent = [&] {
        return budgetMs > 0
            && std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count() >= budgetMs;
    };
    bool left = false;
    for (auto [ends, order, journal] : {std::tuple{&m_ratingEnds, &m_ratingHanded, &m_ratingJournal},
                                        std::tuple{&m_markEnds, &m_markHanded, &m_markJournal}}) {
        QStringList ended;
        QSet<QString> found;
        qsizetype looked = 0;
        while (!order->empty() && order->front().generation <= m_rememberedThrough) {
            // The clock is read every so many photos: it costs more than one.
            if (++looked % 512 == 0 && spent()) {
                left = true;
                break;
            }
            const QString id = std::move(order->front().id);
            order->pop_front();
            const auto end = ends->find(id);
            // Waiting again since, or handed again later: kept with that snapshot.
            if (end == ends->end() || !end->handedAt || *end->handedAt > m_rememberedThrough)
                continue;
            for (int i = 0; i < end->ends; ++i)
                ended.append(id);
            if (end->found)
                found.insert(id);
            ends->erase(end);
        }
        if (!ended.isEmpty())
            journal->note(ended, -1);
        if (!found.isEmpty())
            journal->forget(found);
        if (journal == &m_ratingJournal) {
            for (const QString& id : std::as_const(ended))
                forgetLandsOverIfDone(id);
            for (const QString& id : std::as_const(found))
                forgetLandsOverIfDone(id);
        }
        if (left)
            break;
    }
    return left;
}

void PhotoLibrary::flushNativeNow()
{
    if (!m_pendingNativeFlush.isActive())
        return;
    m_pendingNativeFlush.stop();
    flushNative();
}

void PhotoLibrary::writesQueued(QHash<QString, WritesOut>& writes, const QStringList& ids, int value)
{
    for (const QString& id : ids) {
        WritesOut& out = writes[id];
        ++out.queued;
        out.out.append(value);
    }
}

void PhotoLibrary::writesEnded(QHash<QString, WritesOut>& writes, const QStringList& ids, int value, bool landed)
{
    for (const QString& id : ids) {
        auto found = writes.find(id);
        if (found == writes.end())
            continue;
        found->queued = std::max(0, found->queued - 1);
        found->out.removeOne(value);
        // The writes run one at a time: a landed one replaces what the earlier
        // ones left; a refused one may have left its value beside it.
        if (landed)
            found->left = {value};
        else
            found->left.insert(value);
    }
}

QStringList PhotoLibrary::oweRefused(const QHash<QString, WritesOut>& writes, const QStringList& ids,
                                     WriteJournal& journal, QSet<QString>& unsent, UnsentOrder& order)
{
    // The library kept what it showed before, or part of the write (sidecars
    // written before its catalogue refused): neither is another program's
    // change, so the photos are held back until their write is sent again.
    // A newer write still out sends a newer value and is held back meanwhile.
    QStringList owed;
    for (const QString& id : ids) {
        const auto found = writes.constFind(id);
        if (found == writes.cend() || found->queued == 0)
            owed.append(id);
    }
    if (owed.isEmpty())
        return owed;
    journal.owe(owed);
    addUnsent(unsent, order, owed);
    if (!m_refusedRetry.isActive())
        m_refusedRetry.start();
    return owed;
}

void PhotoLibrary::writeLanded()
{
    m_refusedRetry.setInterval(firstRetryMs);
    if (!m_refusedRetry.isActive())
        return;
    // The library takes writes again: what it refused goes now, after this
    // write's own step, not after the wait.
    m_refusedRetry.stop();
    QMetaObject::invokeMethod(this, &PhotoLibrary::refusedWritesDue, Qt::QueuedConnection);
}

QCoro::Task<> PhotoLibrary::trimUnfinishedWrites()
{
    if (!m_hasLoaded || !m_loadProblem.isEmpty())
        co_return;
    QSet<QString> asked;
    for (const QSet<QString>& ids : {m_unsentRatings, m_unsentMarks})
        for (const QString& id : ids)
            if (!m_byID.contains(id))
                asked.insert(id);
    if (asked.isEmpty())
        co_return;
    auto alive = m_lifetime.guard();
    QCoro::Task<std::optional<QSet<QString>>> asking
        = m_service->existingAssets(QStringList(asked.cbegin(), asked.cend()));
    const std::optional<QSet<QString>> present = co_await asking;
    if (!*alive || !present)
        co_return; // no answer says nothing: they wait for a later load
    const QSet<QString> gone = asked - *present;
    if (gone.isEmpty())
        co_return;
    Log::info(LogCategory::photos,
              QStringLiteral("%1 unfinished write(s) name photos no longer in the library; dropped").arg(gone.size()));
    m_unsentRatings.subtract(gone);
    m_unsentMarks.subtract(gone);
    m_refusedRatings.subtract(gone);
    for (const QString& id : gone)
        m_landsOver.remove(id);
    m_refusedMarks.subtract(gone);
    if (m_unsentRatings.isEmpty())
        m_unsentRatingOrder.reset({});
    if (m_unsentMarks.isEmpty())
        m_unsentMarkOrder.reset({});
    m_ratingJournal.forget(gone);
    m_markJournal.forget(gone);
}

void PhotoLibrary::noteRatingWrites(const std::vector<PhotoChangeRequest::Rating>& ratings, int delta,
                                    const QHash<QString, SidecarStarSets>& over)
{
    if (!m_ratingJournal.isOpen())
        return;
    QStringList ids;
    for (const auto& rating : ratings)
        ids.append(rating.localIdentifier);
    m_ratingJournal.note(ids, delta, over);
}

SidecarStarSets PhotoLibrary::withWritesOut(const QString& id, SidecarStarSets over) const
{
    if (const auto writes = m_ratingWrites.constFind(id); writes != m_ratingWrites.cend())
        for (const int stars : writes->out)
            over.insert(stars);
    return over;
}

std::optional<SidecarStarSets> PhotoLibrary::landsOver(const QString& id) const
{
    // A photo none of our notes names starts afresh: what an earlier
    // judgement of it was made over says nothing of its files now.
    const auto writes = m_ratingWrites.constFind(id);
    const bool noted = (writes != m_ratingWrites.cend() && writes->queued > 0) || m_ratingEnds.contains(id)
        || m_unsentRatings.contains(id) || m_refusedRatings.contains(id);
    if (!noted)
        return std::nullopt;
    const auto basis = m_landsOver.constFind(id);
    return basis == m_landsOver.cend() ? std::nullopt : std::optional<SidecarStarSets>(basis.value());
}

void PhotoLibrary::forgetLandsOverIfDone(const QString& id)
{
    if (!landsOver(id))
        m_landsOver.remove(id);
}

PhotoLibrary::Judging PhotoLibrary::beginJudging(const QStringList& ratings, const QStringList& marks,
                                                 const QHash<QString, SidecarStarSets>& madeOver)
{
    const auto held = [this](const QStringList& ids) {
        QStringList found;
        for (const QString& id : ids)
            if (m_byID.contains(id))
                found.append(id);
        return found;
    };
    Judging judging{held(ratings), held(marks)};
    // A judgement is made over what the library shows now, also where it
    // needs no write of its own (the stars asked already): another program's
    // stars shown now are older than it. Noted with the photo, so a write of
    // it sent again after a kill lands only over those, or over what an
    // earlier judgement still noted was made over.
    QHash<QString, SidecarStarSets> over;
    for (const QString& id : std::as_const(judging.ratings)) {
        SidecarStarSets judged = landsOver(id).value_or(SidecarStarSets());
        if (const auto made = madeOver.constFind(id); made != madeOver.cend())
            judged |= made.value();
        else
            judged |= shownStars(id);
        m_landsOver.insert(id, judged);
        over.insert(id, withWritesOut(id, judged));
    }
    m_ratingJournal.note(judging.ratings, 1, over);
    m_markJournal.note(judging.marks, 1);
    return judging;
}

void PhotoLibrary::endJudging(const Judging& judging)
{
    m_ratingJournal.note(judging.ratings, -1);
    m_markJournal.note(judging.marks, -1);
    // A judgement that needed no write leaves nothing to send again.
    for (const QString& id : judging.ratings)
        forgetLandsOverIfDone(id);
}

QByteArray PhotoLibrary::ratingsJudgedOver(const QStringList& ids, const QHash<QString, StarSet>& queuedAhead) const
{
    // Two bytes a photo, one a sidecar: a key over 100,000 photos reads each
    // once, on the window's thread, with the lookups a judgement makes anyway.
    QByteArray over(ids.size() * ratingsOverWidth, '\0');
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString& id = ids[i];
        if (!m_byID.contains(id))
            continue;
        SidecarStarSets judged = landsOver(id).value_or(SidecarStarSets());
        judged |= shownStars(id);
        judged |= SidecarStarSets(queuedAhead.value(id));
        const SidecarStarSets sets = withWritesOut(id, judged);
        over[i * ratingsOverWidth] = char(sets.photo.bits);
        over[i * ratingsOverWidth + 1] = char(sets.raw.bits);
    }
    return over;
}

QByteArray PhotoLibrary::marksJudgedOver(const QStringList& ids, const QHash<QString, StarSet>& queuedAhead)
{
    // The album as the folder holds it, with the marks of our writes still
    // out: those may land after the judgement, and are ours.
    const QSet<QString> members = deletionAlbumMembers();
    QByteArray over(ids.size() * marksOverWidth, '\0');
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString& id = ids[i];
        if (!m_byID.contains(id))
            continue;
        StarSet judged = StarSet::of(int(members.contains(id)));
        judged |= queuedAhead.value(id);
        if (const auto writes = m_markWrites.constFind(id); writes != m_markWrites.cend())
            for (const int marked : writes->out)
                judged.insert(marked);
        over[i] = char(judged.bits);
    }
    return over;
}

QHash<QString, SidecarStarSets> PhotoLibrary::ratingsJudgedOverOf(const QStringList& ids, const QByteArray& over)
{
    QHash<QString, SidecarStarSets> found;
    if (over.size() != ids.size() * ratingsOverWidth)
        return found;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const SidecarStarSets judged(StarSet::fromBits(quint8(over[i * ratingsOverWidth])),
                                     StarSet::fromBits(quint8(over[i * ratingsOverWidth + 1])));
        if (!ids[i].isEmpty() && !judged.photo.isEmpty() && !judged.raw.isEmpty())
            found.insert(ids[i], judged);
    }
    return found;
}

QHash<QString, StarSet> PhotoLibrary::marksJudgedOverOf(const QStringList& ids, const QByteArray& over)
{
    QHash<QString, StarSet> found;
    if (over.size() != ids.size() * marksOverWidth)
        return found;
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (const StarSet judged = StarSet::fromBits(quint8(over[i])); !ids[i].isEmpty() && !judged.isEmpty())
            found.insert(ids[i], judged);
    return found;
}

QSet<QString> PhotoLibrary::ratingsChangedSince(const QStringList& ids, const QByteArray& over) const
{
    QSet<QString> changed;
    const QHash<QString, SidecarStarSets> judged = ratingsJudgedOverOf(ids, over);
    for (auto it = judged.cbegin(); it != judged.cend(); ++it) {
        // What a photo our notes name shows may be a write of ours.
        const QString& id = it.key();
        if (!m_byID.contains(id) || landsOver(id) || m_ratingWrites.contains(id) || m_unsentRatings.contains(id))
            continue;
        // Each sidecar of a pair against what that one held.
        SidecarStarSets with = *it;
        with |= shownStars(id);
        if (with != *it)
            changed.insert(id);
    }
    return changed;
}

QSet<QString> PhotoLibrary::marksChangedSince(const QStringList& ids, const QByteArray& over)
{
    QSet<QString> changed;
    const QHash<QString, StarSet> judged = marksJudgedOverOf(ids, over);
    if (judged.isEmpty())
        return changed;
    const QSet<QString> members = deletionAlbumMembers();
    for (auto it = judged.cbegin(); it != judged.cend(); ++it) {
        const QString& id = it.key();
        if (!m_byID.contains(id) || m_markWrites.contains(id) || m_unsentMarks.contains(id)
            || m_refusedMarks.contains(id))
            continue;
        if (!it->contains(int(members.contains(id))))
            changed.insert(id);
    }
    return changed;
}

void PhotoLibrary::setRatingAsJudged(int stars, const QStringList& ids, const QByteArray& over)
{
    const QHash<QString, SidecarStarSets> judged = ratingsJudgedOverOf(ids, over);
    QStringList asJudged, afresh;
    for (const QString& id : ids)
        (judged.contains(id) ? asJudged : afresh).append(id);
    if (!asJudged.isEmpty())
        writeRating(stars, asJudged, true, judged);
    if (!afresh.isEmpty())
        writeRating(stars, afresh, false);
}

void PhotoLibrary::setMarkedForDeletion(bool marked, const QStringList& ids)
{
    // Only photos the library holds: an intent for any other could never be
    // seen back and would pose as a member of the album for ever.
    QStringList held;
    for (const QString& id : ids) {
        if (!m_byID.contains(id))
            continue;
        m_intendedMarks.insert(id, marked);
        held.append(id);
    }
    if (held.isEmpty())
        return;
    writesQueued(m_markWrites, held, int(marked));
    m_markJournal.note(held, 1);
    enqueueWrite([this, marked, held]() -> QCoro::Task<> {
        auto alive = m_lifetime.guard();
        QCoro::Task<bool> applying = applyMark(marked, held);
        const bool landed = co_await applying;
        if (!*alive)
            co_return;
        // Landed or refused, the write is over; noted so until it is kept,
        // which takes a snapshot, also when the album did not change.
        writesEnded(m_markWrites, held, int(marked), landed);
        endsWait(m_markEnds, held);
        m_pendingNativeFlush.start();
        if (landed) {
            m_refusedMarks.subtract(QSet<QString>(held.cbegin(), held.cend()));
            writeLanded();
        } else {
            const QStringList owed = oweRefused(m_markWrites, held, m_markJournal, m_unsentMarks, m_unsentMarkOrder);
            m_refusedMarks.unite(QSet<QString>(owed.cbegin(), owed.cend()));
            m_triedMarks.unite(QSet<QString>(owed.cbegin(), owed.cend()));
            // Over, as a refused rating is: the photo stays owed.
            dropEnds(m_markEnds, owed);
            m_markJournal.note(owed, -1);
        }
    });
}

QCoro::Task<bool> PhotoLibrary::applyMark(bool marked, QStringList ids)
{
    auto alive = m_lifetime.guard();
    QStringList found;
    for (const QString& id : ids)
        if (m_byID.contains(id))
            found.append(id);
    if (found.isEmpty())
        co_return true;
    const std::vector<PhotoAlbum> albums = m_service->albumsTitled(deletionAlbumTitle);
    if (!marked && albums.empty())
        co_return true; // nothing to take them out of: they are out
    PhotoChangeRequest request;
    if (marked) {
        PhotoChangeRequest::AlbumEdit edit;
        if (!albums.empty())
            edit.albumIdentifier = albums.front().identifier;
        else
            edit.createTitle = deletionAlbumTitle;
        edit.add = found;
        request.albums.push_back(edit);
    } else {
        for (const PhotoAlbum& album : albums)
            request.albums.push_back({album.identifier, {}, {}, found});
    }
    QCoro::Task<PhotoChangeResult> performing = m_service->performChanges(request);
    const std::optional<QString> error = (co_await performing).error;
    if (!error || !*alive)
        co_return !error;
    logPhotos(QStringLiteral("%1 %2 photo(s) failed: %3")
                  .arg(marked ? QStringLiteral("marking") : QStringLiteral("unmarking"))
                  .arg(found.size())
                  .arg(*error));
    for (const QString& id : ids) {
        auto intent = m_intendedMarks.find(id);
        if (intent != m_intendedMarks.end() && intent.value() == marked)
            m_intendedMarks.erase(intent);
    }
    co_return false;
}

void PhotoLibrary::enqueueWrite(WriteStep step)
{
    m_writes.push_back(std::move(step));
    if (!m_writing)
        runWrites();
}

QCoro::Task<> PhotoLibrary::runWrites()
{
    auto alive = m_lifetime.guard();
    m_writing = true;
    while (*alive && !m_writes.empty()) {
        WriteStep step = std::move(m_writes.front());
        m_writes.pop_front();
        QCoro::Task<> running = step();
        co_await running;
    }
    if (*alive) {
        m_writing = false;
        emit writesIdle();
    }
}

QCoro::Task<> PhotoLibrary::writesSettled()
{
    auto alive = m_lifetime.guard();
    while (*alive && m_writing) {
        QTimer poll;
        poll.setSingleShot(true);
        poll.start(1);
        co_await poll;
    }
}

QCoro::Task<PhotoDeletion> PhotoLibrary::deleteAssets(QStringList ids)
{
    auto alive = m_lifetime.guard();
    QCoro::Task<PhotoDeletion> deleting = m_service->deleteAssets(ids);
    PhotoDeletion result = co_await deleting;
    if (!*alive)
        co_return result;
    if (!result.failed.isEmpty())
        logPhotos(QStringLiteral("%1 of %2 photo(s) could not be deleted").arg(result.failed.size()).arg(ids.size()));
    if (!result.deleted.isEmpty()) {
        // The load below shows the deletion; the library's own notice of it (come
        // already or still to come) must not rebuild the list a second time.
        m_pendingReload.stop();
        for (const QString& id : std::as_const(result.deleted))
            m_absorbedRemovals.insert(id);
        co_await loadAssets();
    }
    co_return result;
}

} // namespace corvellane
