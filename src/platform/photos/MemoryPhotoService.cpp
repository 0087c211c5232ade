/*
 * Keeps a photo library in memory: a list of assets, and albums that refer to them by identifier.
 * Most requests are coroutines that take a lifetime guard, let the event loop turn, test the guard
 * and only then touch the members. Switches and counters decide whether a request is held, refused
 * or answered at once. Changes to photos are announced through a queued libraryDidChange carrying
 * a freshly sorted copy of the assets, while album edits send one with nothing filled in.
 */
#include "platform/photos/MemoryPhotoService.h"

#include "platform/system/Trace.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <optional>

namespace corvellane {

namespace {

// The stars the photo's sidecars show that a write of `stars` may not land
// over: each sidecar of a pair with its own set, one holding none passed by.
// A pair whose sidecars are not told apart holds the rating in both.
std::optional<int> anotherProgramsStars(const Asset& asset, int stars, const SidecarStarSets& over)
{
    // A negative rating means the sidecar holds none. For a write of 4 over the set {0, 2}, a held
    // 3 stands in the way, while a held 2 may be overwritten and a held 4 already agrees.
    const auto foreign = [stars](int held, StarSet set) { return held >= 0 && held != stars && !set.contains(held); };
    const int photo = asset.pairStars ? asset.pairStars->photo : asset.rating;
    if (foreign(photo, over.photo))
        return photo;
    // Without a raw file there is no second sidecar, so over.raw is not consulted.
    if (asset.rawPath.isEmpty())
        return std::nullopt;
    const int raw = asset.pairStars ? asset.pairStars->raw : asset.rating;
    return foreign(raw, over.raw) ? std::optional<int>(raw) : std::nullopt;
}

// The photo's stars, in both sidecars of a pair.
void setStars(Asset& asset, int stars)
{
    asset.rating = stars;
    // Only a pair already told apart gets new values; otherwise rating alone goes on standing for
    // both sidecars.
    if (asset.pairStars)
        asset.pairStars = Asset::PairStars{stars, stars};
}

// Lets the caller's event loop turn, as a real library answers later.
QCoro::Task<> nextTurn(int ms = 0)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

} // namespace

MemoryPhotoService::MemoryPhotoService(QObject* parent)
    : PhotoService(parent)
{
}

MemoryPhotoService::~MemoryPhotoService()
{
    // Ends the guards while the members still exist, so a coroutine resumed later finds its guard
    // false and returns without reading them.
    m_lifetime.end();
}

QCoro::Task<PhotoAuthorization> MemoryPhotoService::requestAuthorization()
{
    // The guard is a local of the coroutine, so it can be tested after the wait even if the
    // service is gone by then.
    auto alive = m_lifetime.guard();
    co_await nextTurn();
    if (!*alive)
        co_return PhotoAuthorization::denied;
    status = answerToRequest;
    co_return status;
}

SharedAssetList MemoryPhotoService::sortedAssets() const
{
    auto list = std::make_shared<AssetList>(m_assets);
    // Photos without a date sort before dated ones: dates 5, none, 2 come out as none, 2, 5. The
    // sort is stable, so equal dates keep the order in which the assets were added.
    std::stable_sort(list->begin(), list->end(), [](const Asset& a, const Asset& b) {
        return a.creationDate.value_or(-1e300) < b.creationDate.value_or(-1e300);
    });
    return list;
}

QCoro::Task<SharedAssetList> MemoryPhotoService::fetchAllImages()
{
    ++fetchCount;
    auto alive = m_lifetime.guard();
    if (holdFetches) {
        // Held fetches leave in the order they came: with tickets 1 and 2 waiting, one
        // releaseFetch lets only the first go on. The guard is tested before the counter, because
        // the counter is a member. Clearing holdFetches does not free a fetch already waiting
        // here.
        const int ticket = ++m_fetchTickets;
        while (*alive && m_fetchReleased < ticket)
            co_await nextTurn(1);
    } else {
        co_await nextTurn();
    }
    if (!*alive)
        co_return std::make_shared<const AssetList>();
    // The list is held in memory and sorted where it is asked for.
    const auto started = std::chrono::steady_clock::now();
    // Sorted after the wait, so the answer includes whatever changed while the fetch was held.
    SharedAssetList fetched = sortedAssets();
    Trace::report("photos.fetch", started);
    co_return fetched;
}

void MemoryPhotoService::releaseFetch()
{
    // Releases are counted, not signalled: one made ahead of time lets the next held fetch through
    // without waiting.
    ++m_fetchReleased;
}

void MemoryPhotoService::releaseWrite()
{
    ++m_writeReleased;
}

std::vector<PhotoAlbum> MemoryPhotoService::albumsTitled(const QString& title)
{
    std::vector<PhotoAlbum> albums;
    // Going through m_albumOrder gives the albums in the order they were made, and several may
    // share a title. The lookup by at() relies on addAlbum entering each identifier in both
    // containers.
    for (const QString& id : std::as_const(m_albumOrder))
        if (m_albums.at(id).title == title)
            albums.push_back({id, title});
    return albums;
}

QSet<QString> MemoryPhotoService::albumMembers(const QString& albumIdentifier)
{
    auto album = m_albums.find(albumIdentifier);
    if (album == m_albums.end())
        return {};
    // The set folds repeated members into one. An unknown album gives the same empty answer as an
    // album without members.
    return QSet<QString>(album->second.members.begin(), album->second.members.end());
}

QCoro::Task<PhotoChangeResult> MemoryPhotoService::performChanges(PhotoChangeRequest request)
{
    auto alive = m_lifetime.guard();
    // Holding takes precedence over answersAtOnce. With only answersAtOnce set, nothing suspends
    // here and the change is applied before the call returns to its caller.
    if (holdWrites) {
        const int ticket = ++m_writeTickets;
        while (*alive && m_writeReleased < ticket)
            co_await nextTurn(1);
    } else if (!answersAtOnce) {
        co_await nextTurn();
    }
    if (!*alive)
        co_return PhotoChangeResult{QStringLiteral("the library went away")};
    // Recorded before the refusal below, so performed also lists the requests that were refused.
    performed.push_back(request);
    // Each refused request uses up one: a value of 2 refuses the next two writes. createAssets
    // draws on the same counter.
    if (failingWrites > 0) {
        --failingWrites;
        co_return PhotoChangeResult{QStringLiteral("the library refused the change")};
    }
    PhotoChangeResult result;
    QStringList changed;
    for (const auto& rating : request.ratings) {
        auto asset = std::find_if(m_assets.begin(), m_assets.end(),
                                  [&](const Asset& a) { return a.localIdentifier == rating.localIdentifier; });
        // An owed write finds stars another program gave since its judgement,
        // also where it could not be written: those stay, shown as changed,
        // and a pair's other sidecar is brought to them.
        if (asset != m_assets.end() && rating.landsOver)
            if (const std::optional<int> found = anotherProgramsStars(*asset, rating.stars, *rating.landsOver)) {
                // The stars found win over the requested ones in both sidecars: a write of 5 over
                // a pair holding 3 and 5, where 3 may not be overwritten, leaves 3 and 3 and
                // reports 3. This comes before the refusal test, so such a photo is reported as
                // superseded and not as refused.
                result.superseded.insert(rating.localIdentifier, *found);
                setStars(*asset, *found);
                changed.append(rating.localIdentifier);
                continue;
            }
        if (refusingRatings.contains(rating.localIdentifier)) {
            result.refused.append(rating.localIdentifier);
            continue;
        }
        // A photo not in the library is passed over, and the other ratings of the request still
        // apply.
        if (asset == m_assets.end())
            continue;
        setStars(*asset, rating.stars);
        changed.append(rating.localIdentifier);
    }
    for (const auto& edit : request.albums) {
        QString id = edit.albumIdentifier;
        // An edit without an identifier makes a new album, which then takes the same additions and
        // removals as an existing one.
        if (id.isEmpty())
            id = addAlbum(edit.createTitle);
        auto album = m_albums.find(id);
        if (album == m_albums.end())
            continue;
        for (const QString& member : edit.add)
            if (!album->second.members.contains(member))
                album->second.members.append(member);
        // Removals come after additions, so a photo named in both ends up outside the album.
        for (const QString& member : edit.remove)
            album->second.members.removeAll(member);
    }
    // One announcement covers all ratings of the request. Superseded photos are in it too, since
    // their stars may have been brought into line; refused ones are not.
    if (!changed.isEmpty())
        notifyChanged(changed);
    if (!request.albums.empty())
        notifyAlbums();
    co_return result;
}

QCoro::Task<PhotoDeletion> MemoryPhotoService::deleteAssets(QStringList localIdentifiers)
{
    auto alive = m_lifetime.guard();
    co_await nextTurn();
    PhotoDeletion result;
    if (!*alive) {
        result.cancelled = true;
        co_return result;
    }
    // A deletion that is not confirmed counts as cancelled, with no photo removed and none listed
    // as failed.
    if (!confirmDeletion) {
        result.cancelled = true;
        co_return result;
    }
    // Each photo succeeds or fails by itself, so one result can hold both deleted and failed
    // identifiers.
    for (const QString& id : localIdentifiers) {
        if (undeletable.contains(id)) {
            result.failed.insert(id, QStringLiteral("the file could not be moved to the trash"));
            continue;
        }
        const auto before = m_assets.size();
        m_assets.erase(
            std::remove_if(m_assets.begin(), m_assets.end(), [&](const Asset& a) { return a.localIdentifier == id; }),
            m_assets.end());
        // The size tells whether anything was erased. An identifier given twice is deleted the
        // first time and reported as not in the library the second.
        if (m_assets.size() != before)
            result.deleted.append(id);
        else
            result.failed.insert(id, QStringLiteral("the photo is not in the library"));
    }
    if (!result.deleted.isEmpty()) {
        PhotoChange change;
        change.fetchAfterChanges = sortedAssets();
        change.removed = result.deleted;
        // The lambda carries its own copy of the change, so the list is the one sorted now even if
        // the library changes before delivery. Queuing makes the listeners run from the event loop
        // and not inside this coroutine, and with this as context the call is dropped if the
        // service is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, change] { emit libraryDidChange(change); }, Qt::QueuedConnection);
    }
    co_return result;
}

QCoro::Task<PhotoCreation> MemoryPhotoService::createAssets(std::vector<PhotoCreationItem> items,
                                                            QString albumIdentifier)
{
    auto alive = m_lifetime.guard();
    co_await nextTurn();
    PhotoCreation creation;
    if (!*alive) {
        creation.error = QStringLiteral("the library went away");
        co_return creation;
    }
    if (failingWrites > 0) {
        --failingWrites;
        creation.error = QStringLiteral("the library refused the change");
        co_return creation;
    }
    // Every item is checked before the first is added, so a refusal leaves the library unchanged.
    for (const PhotoCreationItem& item : items)
        if (uncreatable.contains(item.photoPath)) {
            creation.error = QStringLiteral("the library refused %1").arg(item.photoPath);
            co_return creation;
        }
    ++creationCount;
    PhotoChange change;
    for (const PhotoCreationItem& item : items) {
        Asset asset;
        // One counter gives both the identifier and the date: the third photo made is created-3
        // with date 3, so created photos sort in the order they were made.
        asset.localIdentifier = QStringLiteral("created-%1").arg(++m_created);
        asset.path = item.photoPath;
        asset.rawPath = item.alternatePath;
        asset.rating = item.stars;
        asset.creationDate = double(m_created);
        m_assets.push_back(asset);
        // Pairs the caller's key with the new identifier, so that each item can be matched to its
        // photo.
        creation.created.emplace_back(item.key, asset.localIdentifier);
        change.inserted.append(asset.localIdentifier);
        // An identifier that matches no album leaves the photo in the library only.
        if (auto album = m_albums.find(albumIdentifier); album != m_albums.end())
            album->second.members.append(asset.localIdentifier);
    }
    if (!items.empty()) {
        change.fetchAfterChanges = sortedAssets();
        QMetaObject::invokeMethod(
            this, [this, change] { emit libraryDidChange(change); }, Qt::QueuedConnection);
    }
    co_return creation;
}

QCoro::Task<std::optional<QSet<QString>>> MemoryPhotoService::existingAssets(QStringList localIdentifiers)
{
    // No value means that presence cannot be told, which differs from an empty set: that says none
    // of the photos exist.
    if (!answersPresence)
        co_return std::nullopt;
    QSet<QString> existing;
    for (const QString& id : localIdentifiers)
        if (find(id))
            existing.insert(id);
    co_return existing;
}

QCoro::Task<QHash<QString, QString>> MemoryPhotoService::cloudIdentifiers(QStringList localIdentifiers)
{
    auto alive = m_lifetime.guard();
    co_await nextTurn();
    QHash<QString, QString> identifiers;
    if (!*alive)
        co_return identifiers;
    // Unknown photos are left out of the answer, so it may be shorter than the list asked for.
    for (const QString& id : localIdentifiers)
        if (find(id))
            identifiers.insert(id, QStringLiteral("cloud:") + id);
    co_return identifiers;
}

void MemoryPhotoService::addAsset(const Asset& asset)
{
    // Added without an announcement; userInserts is the way to add a photo that listeners hear
    // about.
    m_assets.push_back(asset);
}

void MemoryPhotoService::removeAsset(const QString& id)
{
    std::erase_if(m_assets, [&id](const Asset& asset) { return asset.localIdentifier == id; });
}

QString MemoryPhotoService::addAlbum(const QString& title, const QStringList& members)
{
    const QString id = QStringLiteral("album-%1").arg(m_nextAlbum++);
    m_albums[id] = Album{title, members};
    m_albumOrder.append(id);
    return id;
}

const Asset* MemoryPhotoService::find(const QString& id) const
{
    // The pointer returned leads into m_assets, so use it before assets are added or removed.
    auto asset
        = std::find_if(m_assets.begin(), m_assets.end(), [&](const Asset& a) { return a.localIdentifier == id; });
    return asset == m_assets.end() ? nullptr : &*asset;
}

void MemoryPhotoService::notifyChanged(const QStringList& ids)
{
    PhotoChange change;
    change.fetchAfterChanges = sortedAssets();
    // Listeners get whole assets with their new values. An identifier no longer in the library is
    // skipped.
    for (const QString& id : ids)
        if (const Asset* asset = find(id))
            change.changed.push_back(*asset);
    QMetaObject::invokeMethod(
        this, [this, change] { emit libraryDidChange(change); }, Qt::QueuedConnection);
}

void MemoryPhotoService::notifyAlbums()
{
    QMetaObject::invokeMethod(
        this, [this] { emit libraryDidChange(PhotoChange{}); }, Qt::QueuedConnection);
}

void MemoryPhotoService::userSetsRating(const QString& id, int stars)
{
    auto asset
        = std::find_if(m_assets.begin(), m_assets.end(), [&](const Asset& a) { return a.localIdentifier == id; });
    if (asset == m_assets.end())
        return;
    setStars(*asset, stars);
    notifyChanged({id});
}

void MemoryPhotoService::userSetsSidecarRating(const QString& id, bool rawSidecar, int stars)
{
    auto asset
        = std::find_if(m_assets.begin(), m_assets.end(), [&](const Asset& a) { return a.localIdentifier == id; });
    if (asset == m_assets.end())
        return;
    // A pair not yet told apart starts with its rating in both sidecars: from rating 3, setting
    // the raw one to 5 gives photo 3, raw 5 and rating 5.
    Asset::PairStars sidecars = asset->pairStars.value_or(Asset::PairStars{asset->rating, asset->rating});
    int& held = rawSidecar ? sidecars.raw : sidecars.photo;
    // A touch that keeps its stars says nothing of the photo's.
    if (held != stars)
        asset->rating = stars;
    held = stars;
    asset->pairStars = sidecars;
    notifyChanged({id});
}

void MemoryPhotoService::userAddsToAlbum(const QString& albumIdentifier, const QString& id)
{
    auto album = m_albums.find(albumIdentifier);
    if (album == m_albums.end())
        return;
    album->second.members.append(id);
    notifyAlbums();
}

void MemoryPhotoService::userInserts(const Asset& asset)
{
    // Added before the list is sorted, so fetchAfterChanges already contains the photo named in
    // inserted.
    m_assets.push_back(asset);
    PhotoChange change;
    change.fetchAfterChanges = sortedAssets();
    change.inserted = {asset.localIdentifier};
    QMetaObject::invokeMethod(
        this, [this, change] { emit libraryDidChange(change); }, Qt::QueuedConnection);
}

} // namespace corvellane
