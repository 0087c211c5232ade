#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <list>

namespace corvellane {

// Images of the import views kept in memory, bounded both by a number of
// entries and by the bytes their pixels take; the least recently used go
// first. An image larger than the whole byte bound is not kept. Safe to use
// from any thread.
class ImportImageCache
{
public:
    ImportImageCache(int countLimit, qint64 byteLimit);

    // The image under `key`, which becomes the most recently used; null when absent.
    QImage find(const QString& key);
    void insert(const QString& key, const QImage& image);
    void clear();

    int count() const;
    qint64 bytes() const;
    int countLimit() const { return m_countLimit; }
    qint64 byteLimit() const { return m_byteLimit; }

private:
    struct Entry
    {
        QString key;
        QImage image;
        qint64 cost;
    };
    void evict(std::list<Entry>::iterator entry);

    const int m_countLimit;
    const qint64 m_byteLimit;
    mutable QMutex m_mutex;
    std::list<Entry> m_recent; // most recent first
    QHash<QString, std::list<Entry>::iterator> m_byKey;
    qint64 m_bytes = 0;
};

} // namespace corvellane
