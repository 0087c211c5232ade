#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace corvellane {

// A sidecar's new content on its way in: written to a temporary file in the
// sidecar's folder, flushed to disk and renamed over the sidecar, so a crash
// leaves the old sidecar or the new one, never half of one. The temporary is
// named "<sidecar>.corvellane-XXXXXX", a name no other program makes, and its
// writer holds a lock on it until the rename: a temporary of that name beside
// its sidecar (or its photo) that nobody holds was left by a write that never
// finished, and a scan of its folder removes it. A file of any other name is
// never taken for ours, however old.
class SidecarTemporary
{
public:
    explicit SidecarTemporary(const QString& target);
    // Removes the temporary unless it was committed.
    ~SidecarTemporary();
    SidecarTemporary(const SidecarTemporary&) = delete;
    SidecarTemporary& operator=(const SidecarTemporary&) = delete;

    // False, with the reason, when the target cannot be replaced (a folder, a
    // file read-only or on a read-only file system) or no temporary can be made
    // beside it.
    [[nodiscard]] bool open(QString* error);
    [[nodiscard]] bool write(const QByteArray& bytes, QString* error);
    // Flushes the content to disk and puts it in the target's place.
    [[nodiscard]] bool commit(QString* error);
    // After a failed open: the target is never to be replaced (a folder),
    // rather than the write failing this time. A file made read-only, or one
    // on a read-only file system, is not refused for good: the user may let
    // it be written again, and the write may land then.
    bool refusedForGood() const { return m_refusedForGood; }

    // Whether `name` is a temporary of a write to `fileName` in the same folder.
    static bool isTemporaryOf(QStringView name, QStringView fileName);
    // Whether the name alone is one of our temporaries: cheap enough for every name of a walk.
    static bool mayBeLeftover(QStringView name);
    // Removes the leftover temporaries among `names`, entries of the open folder
    // `folder` (whose path is `folderPath`, for the log), and nothing else: only
    // regular files of our names, beside the sidecar they were to become or its
    // photo, that no write holds. `now` is the time in seconds since the epoch.
    static void removeLeftovers(int folder, const QString& folderPath, const QStringList& names, double now);

private:
    QByteArray m_target;
    QByteArray m_temporary; // its name in the folder, once it has one
    int m_fd = -1;
    bool m_committed = false;
    bool m_refusedForGood = false;
};

} // namespace corvellane
