#pragma once

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

#include <sys/types.h>

namespace corvellane {

// The files the library has just written itself (the rating sidecars), each as
// it stood right after the write: its inode, size and times. The folder
// watcher asks whether a file it heard about still stands so, and then need
// not scan its folder again. Anyone else's later write (a RAW editor rewriting
// the sidecar) brings a new inode or new times and is seen as usual. Noted on
// the catalogue's thread, asked on the GUI thread.
class OwnWrites
{
public:
    // More than the watcher forgets in one quiet time; past it (nothing asks,
    // the watcher is off) the list starts afresh, which costs at most a scan.
    static constexpr qsizetype limit = 4096;

    // Notes `path` as it is now; a file that cannot be read is not noted.
    void note(const QString& path);
    // Whether `path` still stands as it was noted.
    bool isOwn(const QString& path) const;
    void forget(const QString& path);

private:
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0; // nanoseconds; no program can set this one back
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> stampOf(const QString& path);

    mutable std::mutex m_mutex;
    QHash<QString, Stamp> m_files;
};

} // namespace corvellane
