#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace corvellane::bench {

// A folder on a file system of its own in memory where one can be mounted (as
// root), so a benchmark's figures are the program's, not the disk's: 100,000
// files cost milliseconds each of the kernel's inode search on a disk.
class MemoryDisk
{
public:
    explicit MemoryDisk(const QString& at)
        : m_at(QFile::encodeName(at))
    {
        QDir().mkpath(at);
        m_mounted = ::mount("tmpfs", m_at.constData(), "tmpfs", 0, "mode=0755") == 0;
    }
    ~MemoryDisk()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
    }
    MemoryDisk(const MemoryDisk&) = delete;
    MemoryDisk& operator=(const MemoryDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

} // namespace corvellane::bench
