#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace corvellane {

// What one call of Trash::moveToTrash did. Only the paths in `moved` left their folder.
struct TrashOutcome
{
    QStringList moved; // the paths as they were given, in the order given
    QHash<QString, QString> failed; // path as given -> a message for the user
    QStringList trashedPaths; // where each moved file now lies, same order as `moved`
};

// A trash directory of the freedesktop.org Trash specification 1.0, ready for use: its
// "files" and "info" folders exist.
struct TrashDirectory
{
    QByteArray path; // e.g. ~/.local/share/Trash, /media/disk/.Trash-1000
    QByteArray topDirectory; // empty for the home trash; else the volume's top directory
};

// The freedesktop.org trash, done here because QFile::moveToTrash in Qt 6.4 writes unescaped
// paths into the .trashinfo file and, without a data directory, "trashes" into the current
// directory. A file goes to the home trash ($XDG_DATA_HOME/Trash) when it lies on the same
// device, else to the trash at the top of its own volume; it is only ever renamed, never
// copied. Every function may block on the file system: call them off the GUI thread.
class Trash
{
public:
    Trash() = delete;

    // The device (st_dev) of an existing directory, nullopt when there is none at that path.
    // Tests replace the real one to present a folder as a volume of its own.
    using DeviceOf = std::function<std::optional<dev_t>(const QByteArray& directory)>;

    // Moves each path on its own, so a batch can fail in part. A symbolic link is trashed
    // itself, not its target.
    static TrashOutcome moveToTrash(const QStringList& paths);

    // One file named by its bytes on disk, the only way to name a file whose name is not
    // valid UTF-8 (a QString cannot carry those bytes in Qt 6). Returns where the file now
    // lies, or nullopt with a message for the user in *error.
    static std::optional<QByteArray> moveFileToTrash(const QByteArray& nativePath, QString* error = nullptr,
                                                     const DeviceOf& deviceOf = systemDevice);

    // The trash that takes the files of `directory` (absolute, without symbolic links),
    // created where it is missing; nullopt with *error when no trash on the same device can
    // be used.
    static std::optional<TrashDirectory> trashFor(const QByteArray& directory, QString* error = nullptr,
                                                  const DeviceOf& deviceOf = systemDevice);

    // A path as the "Path=" key holds it: RFC 2396 escaping, unreserved characters and "/"
    // kept, every other byte as %XX.
    static QByteArray encodePath(const QByteArray& path);

    static std::optional<dev_t> systemDevice(const QByteArray& directory);
};

} // namespace corvellane
