/*
 * Tells the program's own file writes from others by comparing stat results. begin marks a path as
 * under way, and note or giveUp ends that; note also stores the stamp that isOwn later compares
 * with a fresh one. One mutex guards both containers, and stat is called outside it, so a slow
 * disk does not hold up the other thread.
 */
#include "platform/photos/OwnWrites.h"

#include <QFile>

#include <sys/stat.h>

namespace corvellane {

std::optional<OwnWrites::Stamp> OwnWrites::stampOf(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    Stamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changed = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return stamp;
}

void OwnWrites::begin(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_underWay.insert(path);
}

void OwnWrites::note(const QString& path)
{
    const std::optional<Stamp> stamp = stampOf(path);
    const size_t key = keyOf(path);
    std::lock_guard lock(m_mutex);
    m_underWay.remove(path);
    if (!stamp) {
        m_files.remove(key);
        return;
    }
    // Noting a key already held only replaces its stamp, so it does not clear a full list.
    if (m_files.size() >= limit && !m_files.contains(key))
        m_files.clear();
    m_files.insert(key, *stamp);
}

void OwnWrites::giveUp(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_underWay.remove(path);
}

bool OwnWrites::isUnderWay(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    return m_underWay.contains(path);
}

bool OwnWrites::isOwn(const QString& path) const
{
    std::optional<Stamp> noted;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_files.constFind(keyOf(path));
        if (found == m_files.cend())
            return false;
        noted = found.value();
    }
    // A file that has vanished gives nullopt, which never equals the noted stamp.
    return stampOf(path) == noted;
}

void OwnWrites::forget(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_files.remove(keyOf(path));
}

} // namespace corvellane
