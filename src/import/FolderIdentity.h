#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvellane {

// The keys that find a reviewed folder again, most specific first:
//   "<volume UUID>|id|<inode in hex>"       survives a move or rename on its volume,
//   "<volume UUID>|path|<path below root>"  survives the volume being mounted elsewhere,
//   "legacy|<legacy name>"                  the folder's standardized path, always present.
// A volume without a UUID (tmpfs, most network mounts) gives only the legacy key:
// a path or inode alone would mix up folders of different volumes.
class FolderIdentity
{
public:
    struct Volume
    {
        QString uuid; // empty when the file system has none
        QString root; // mount point; empty when unknown
    };
    using VolumeProbe = std::function<std::optional<Volume>(const QString& folder)>;

    static QStringList keys(const QString& folder);

    // The folder's absolute path with "." and ".." resolved; links are kept.
    static QString standardizedPath(const QString& folder);
    // 16 lower-case hex digits from the SHA-256 of the standardized path.
    static QString legacyName(const QString& folder);

    // The volume a folder lies on: the mount table's entry for its device, the
    // UUID from /dev/disk/by-uuid. Tests stand in a probe of their own (null restores).
    static std::optional<Volume> volumeOf(const QString& folder);
    static void setVolumeProbe(VolumeProbe probe);
};

} // namespace corvellane
