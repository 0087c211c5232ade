#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

#include <sys/types.h>

namespace corvellane {

// The files the library writes itself (the rating sidecars): those under way,
// and those just written, each as it stood right after the write: its inode,
// size and times. The folder watcher asks whether a file it heard about is
// still being written by us, or still stands as we left it, and then need not
// scan its folder again. Anyone else's later write (a RAW editor rewriting the
// sidecar) brings a new inode or new times and is seen as usual. Noted on the
// catalogue's thread, asked on a worker of the watcher.
class OwnWrites
{
public:
    // The watcher forgets what it has heard at the end of each quiet time, but
    // a long write of sidecars leaves it no quiet time until it is over: room
    // for every sidecar of a large library's bulk judgement, at about 64 bytes
    // each. Past it (nothing asks, the watcher is off) the list starts afresh,
    // which costs at most a scan.
    static constexpr qsizetype limit = 1 << 18;

    // A write of `path` begins: what is heard of it until it is noted or given
    // up is ours, whatever the file looks like meanwhile.
    void begin(const QString& path);
    // Notes `path` as it is now (a file that cannot be read is not noted); the
    // write of it is over.
    void note(const QString& path);
    // The write of `path` failed: nothing of it is ours.
    void giveUp(const QString& path);
    // Whether a write of `path` has begun and is not over yet.
    bool isUnderWay(const QString& path) const;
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
    // Files are kept by a hash of their path, not the path itself. Two paths
    // sharing one can only lose a file its ownership (a scan): the stamp, a
    // file's own inode and times, still has to match.
    static size_t keyOf(const QString& path) { return qHash(path, size_t(0)); }

    mutable std::mutex m_mutex;
    QHash<size_t, Stamp> m_files;
    QSet<QString> m_underWay;
};

} // namespace corvellane
