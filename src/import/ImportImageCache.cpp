#include "import/ImportImageCache.h"

#include <QMutexLocker>

namespace corvellane {

ImportImageCache::ImportImageCache(int countLimit, qint64 byteLimit)
    : m_countLimit(countLimit)
    , m_byteLimit(byteLimit)
{
}

QImage ImportImageCache::find(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_byKey.constFind(key);
    if (found == m_byKey.constEnd())
        return {};
    m_recent.splice(m_recent.begin(), m_recent, *found);
    return m_recent.front().image;
}

void ImportImageCache::insert(const QString& key, const QImage& image)
{
    if (image.isNull())
        return;
    const qint64 cost = image.sizeInBytes();
    QMutexLocker lock(&m_mutex);
    if (const auto found = m_byKey.constFind(key); found != m_byKey.constEnd())
        evict(*found);
    if (cost > m_byteLimit || m_countLimit <= 0)
        return;
    while (!m_recent.empty() && (int(m_recent.size()) >= m_countLimit || m_bytes + cost > m_byteLimit))
        evict(std::prev(m_recent.end()));
    m_recent.push_front({key, image, cost});
    m_byKey.insert(key, m_recent.begin());
    m_bytes += cost;
}

void ImportImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_recent.clear();
    m_byKey.clear();
    m_bytes = 0;
}

int ImportImageCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_recent.size());
}

qint64 ImportImageCache::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

void ImportImageCache::evict(std::list<Entry>::iterator entry)
{
    m_bytes -= entry->cost;
    m_byKey.remove(entry->key);
    m_recent.erase(entry);
}

} // namespace corvellane
