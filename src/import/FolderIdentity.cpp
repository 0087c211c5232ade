/*
 * Builds the keys under which a folder can be recognised again. keys() gets the volume from
 * volumeOf(), which asks the override if one is set and otherwise probeVolume(); that one matches
 * the folder's device number against /dev/disk/by-uuid and the mount table. A lookup that fails
 * leaves a field empty and costs only the keys built on it. The override is the only shared state,
 * guarded by a mutex.
 */
#include "import/FolderIdentity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <mutex>

namespace corvellane {

namespace {

std::mutex probeMutex;
FolderIdentity::VolumeProbe probeOverride;

// The mount table escapes blanks, tabs, newlines and backslashes as octal.
QByteArray unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three digits must follow the backslash: "My\040Disk" gives octal 40, which is 32, a
        // blank. Anything else, such as "\777" (511, more than a byte), is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

// The mount point of `device` that holds `path`: the longest one that is a prefix of it.
QString mountPointOf(dev_t device, const QByteArray& path)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    QByteArray best;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Counted from 0, field 2 is the device as major:minor and field 4 the mount point. The
        // empty piece after the last newline is dropped here too.
        if (fields.size() < 5 || fields[2] != wanted)
            continue;
        const QByteArray point = unescapeMountField(fields[4]);
        // The added slash keeps /mnt/photo from claiming /mnt/photos. The root needs its own case,
        // as "//" would match nothing.
        const bool contains = point == "/" || path == point || path.startsWith(point + '/');
        if (contains && point.size() > best.size())
            best = point;
    }
    return best.isEmpty() ? QString() : QFile::decodeName(best);
}

// The name in /dev/disk/by-uuid whose block device is `device`.
QString uuidOf(dev_t device)
{
    const char* directory = "/dev/disk/by-uuid";
    DIR* listing = ::opendir(directory);
    if (!listing)
        return {};
    QString uuid;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info
        {
        };
        const QByteArray link = QByteArray(directory) + '/' + entry->d_name;
        // stat follows the link to the device node, whose own number is st_rdev; st_dev would be
        // the file system the node lies on.
        if (::stat(link.constData(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device) {
            uuid = QString::fromUtf8(entry->d_name);
            break;
        }
    }
    ::closedir(listing);
    return uuid;
}

std::optional<FolderIdentity::Volume> probeVolume(const QString& folder)
{
    struct stat info
    {
    };
    // Links are resolved because mount points are real paths. A folder that does not exist gives
    // an empty path and so no volume.
    const QByteArray path = QFile::encodeName(QFileInfo(folder).canonicalFilePath());
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return FolderIdentity::Volume{uuidOf(info.st_dev), mountPointOf(info.st_dev, path)};
}

} // namespace

QString FolderIdentity::standardizedPath(const QString& folder)
{
    // Works on the text of the path alone, so a missing folder still gets its legacy key.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString FolderIdentity::legacyName(const QString& folder)
{
    const QByteArray digest = QCryptographicHash::hash(standardizedPath(folder).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

std::optional<FolderIdentity::Volume> FolderIdentity::volumeOf(const QString& folder)
{
    {
        // The override runs with the mutex held, so it must not call volumeOf() or
        // setVolumeProbe() itself. The block ends before the real probe, which reads the disk
        // without the lock.
        std::lock_guard lock(probeMutex);
        if (probeOverride)
            return probeOverride(folder);
    }
    return probeVolume(folder);
}

void FolderIdentity::setVolumeProbe(VolumeProbe probe)
{
    std::lock_guard lock(probeMutex);
    probeOverride = std::move(probe);
}

QStringList FolderIdentity::keys(const QString& folder)
{
    QStringList keys;
    const std::optional<Volume> volume = volumeOf(folder);
    if (volume && !volume->uuid.isEmpty()) {
        struct stat info
        {
        };
        // Padded to 16 digits, enough for 64 bits: inode 255 becomes 00000000000000ff.
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            keys << volume->uuid + QStringLiteral("|id|")
                    + QStringLiteral("%1").arg(quint64(info.st_ino), 16, 16, QLatin1Char('0'));
        if (!volume->root.isEmpty()) {
            // The mount point is a real path: compare it with the folder's, links resolved.
            const QString path = QFileInfo(folder).canonicalFilePath();
            const QString root = QDir::cleanPath(volume->root);
            // With root /mnt/a, the folder /mnt/a/b/c gives "/b/c" and /mnt/a itself gives an
            // empty rest. With root "/", /home/x gives "home/x", without the leading slash.
            if (!path.isEmpty() && (root == QLatin1String("/") || path == root || path.startsWith(root + u'/')))
                keys << volume->uuid + QStringLiteral("|path|") + path.mid(root.size());
        }
    }
    // Added last because the order of the list is the order of preference.
    keys << QStringLiteral("legacy|") + legacyName(folder);
    return keys;
}

} // namespace corvellane
