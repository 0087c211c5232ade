/*
 * Holds decoded images in one recency list, with two hash indexes into it: by key, and by file for
 * finding another size of the same photo. Inserting makes room first and adds the new entry at the
 * front; finding moves an entry there, so the tail is what goes next. The byte totals change
 * together with the list, under one mutex.
 */
#include "platform/photos/MemoryImageCache.h"

#include <QMutexLocker>

namespace corvellane {

MemoryImageCache::MemoryImageCache(qint64 byteLimit)
    : limit(byteLimit)
{
}

QImage MemoryImageCache::find(const QString& key)
{
    QMutexLocker lock(&mutex);
    const auto found = byKey.constFind(key);
    if (found == byKey.cend())
        return {};
    // Splicing relinks the node without copying the image, and the iterators held in byKey stay
    // valid.
    lru.splice(lru.begin(), lru, found.value());
    return lru.front().image;
}

QImage MemoryImageCache::largestOf(const QString& fileKey) const
{
    QMutexLocker lock(&mutex);
    QImage best;
    for (auto it = keysOfFile.constFind(fileKey); it != keysOfFile.cend() && it.key() == fileKey; ++it) {
        const QImage& image = byKey.value(it.value())->image;
        if (qint64(image.width()) * image.height() > qint64(best.width()) * best.height())
            best = image;
    }
    return best;
}

bool MemoryImageCache::insert(const QString& key, const QString& fileKey, const QImage& image)
{
    const qint64 cost = costOf(image);
    if (image.isNull() || cost > limit / 8)
        return false;
    QMutexLocker lock(&mutex);
    // An older image under this key goes first, so its bytes are not counted twice. It is
    // replaced, not pushed out, so evicted stays as it is.
    if (const auto found = byKey.constFind(key); found != byKey.cend())
        evict(found.value());
    // With a bound of 24 MiB, large images may hold 8 MiB: when three of 2.5 MiB are held, a
    // fourth would make 10, so the oldest goes and 7.5 remain.
    if (cost >= largeFrom) {
        // The least recently used large images make room, the thumbnails stay.
        for (auto it = lru.end(); largeHeld + cost > limit / 3 && it != lru.begin();) {
            --it;
            if (costOf(it->image) < largeFrom)
                continue;
            evicted += costOf(it->image);
            it = evict(it);
        }
    }
    while (!lru.empty() && held + cost > limit) {
        evicted += costOf(lru.back().image);
        evict(std::prev(lru.end()));
    }
    if (cost >= largeFrom)
        largeHeld += cost;
    lru.push_front(Entry{key, fileKey, image});
    byKey.insert(key, lru.begin());
    keysOfFile.insert(fileKey, key);
    held += cost;
    return true;
}

std::list<MemoryImageCache::Entry>::iterator MemoryImageCache::evict(std::list<Entry>::iterator entry)
{
    // The caller holds the mutex. The node is erased last because both index removals read its
    // keys.
    const qint64 cost = costOf(entry->image);
    held -= cost;
    if (cost >= largeFrom)
        largeHeld -= cost;
    keysOfFile.remove(entry->fileKey, entry->key);
    byKey.remove(entry->key);
    return lru.erase(entry);
}

void MemoryImageCache::remove(const QString& key)
{
    QMutexLocker lock(&mutex);
    if (const auto found = byKey.constFind(key); found != byKey.cend())
        evict(found.value());
}

void MemoryImageCache::clear()
{
    QMutexLocker lock(&mutex);
    lru.clear();
    byKey.clear();
    keysOfFile.clear();
    held = 0;
    largeHeld = 0;
}

qint64 MemoryImageCache::bytes() const
{
    QMutexLocker lock(&mutex);
    return held;
}

qint64 MemoryImageCache::largeBytes() const
{
    QMutexLocker lock(&mutex);
    return largeHeld;
}

qint64 MemoryImageCache::evictedBytes() const
{
    QMutexLocker lock(&mutex);
    return evicted;
}

int MemoryImageCache::count() const
{
    QMutexLocker lock(&mutex);
    return int(byKey.size());
}

} // namespace corvellane
