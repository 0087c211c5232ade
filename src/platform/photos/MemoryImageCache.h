#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <list>

namespace corvellane {

// Decoded images kept in memory, least recently used dropped first, so that the
// bytes held never exceed the bound. Safe to use from any thread.
class MemoryImageCache
{
public:
    explicit MemoryImageCache(qint64 byteLimit);

    // The image under `key`, which becomes the most recently used; null when absent.
    QImage find(const QString& key);
    // The largest image of one file (`fileKey`) under another key, for a quick preview.
    QImage largestOf(const QString& fileKey) const;
    // Images larger than an eighth of the bound are not kept: one would push out hundreds.
    // Large images (from `largeFrom` bytes: a photo shown big) hold at most a third of
    // the bound together, so a walk through large views leaves the grid's thumbnails.
    bool insert(const QString& key, const QString& fileKey, const QImage& image);
    void remove(const QString& key);
    void clear();

    qint64 bytes() const;
    // Bytes of the images dropped to make room, since the cache was made.
    qint64 evictedBytes() const;
    qint64 byteLimit() const { return limit; }
    int count() const;

    static qint64 costOf(const QImage& image) { return image.sizeInBytes(); }
    static constexpr qint64 largeFrom = 1024 * 1024;
    qint64 largeBytes() const;

private:
    struct Entry
    {
        QString key;
        QString fileKey;
        QImage image;
    };
    std::list<Entry>::iterator evict(std::list<Entry>::iterator entry);

    const qint64 limit;
    mutable QMutex mutex;
    std::list<Entry> lru; // most recent first
    QHash<QString, std::list<Entry>::iterator> byKey;
    QMultiHash<QString, QString> keysOfFile;
    qint64 held = 0;
    qint64 largeHeld = 0;
    qint64 evicted = 0;
};

} // namespace corvellane
