/*
 * Keeps thumbnails as JPEG files in a directory tree, each filed under a hash of the photo's
 * identity and of the size and mode asked for. identify and keyFor turn a photo's path into the
 * key that load and store share; neither of these looks at the photo again. The object holds no
 * state but the root path, so the disk itself is the index, and trim has to walk the whole tree to
 * learn how much it holds.
 */
#include "platform/photos/ThumbnailCache.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryFile>

#include <QDirIterator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace corvellane {

ThumbnailCache::ThumbnailCache(QString directory)
    : root(std::move(directory))
{
}

std::optional<ThumbnailCache::FileIdentity> ThumbnailCache::identify(const QString& path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so a link gives its target's size, time and inode while the
    // path stays the link's own. Folders, pipes and devices give nullopt, as a missing file does.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileIdentity identity;
    identity.path = path;
    identity.size = qint64(info.st_size);
    // Whole seconds and the nanosecond part in one number: 5 s and 20 ns give 5'000'000'020, so
    // two rewrites within the same second can still differ.
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    return identity;
}

QString ThumbnailCache::keyFor(const FileIdentity& file, QSize target, ImageContentMode mode)
{
    const QString text = QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6x%7\n%8")
                             .arg(file.path)
                             .arg(file.size)
                             .arg(file.modifiedNs)
                             .arg(file.device)
                             .arg(file.inode)
                             .arg(target.width())
                             .arg(target.height())
                             .arg(int(mode));
    // Hashing makes a path of any length 40 hex digits, which can serve as a file name. The mode
    // goes in as its number, so renumbering ImageContentMode would let old entries answer for
    // another mode.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString ThumbnailCache::pathFor(const QString& key) const
{
    // A key starting "ab12" lies in the subfolder "ab", which spreads the entries over at most 256
    // folders.
    return root + QLatin1Char('/') + key.left(2) + QLatin1Char('/') + key + QStringLiteral(".jpg");
}

QImage ThumbnailCache::load(const QString& key) const
{
    const QString path = pathFor(key);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file, "jpeg");
    QImage image = reader.read();
    if (image.isNull()) {
        Log::error(LogCategory::photos, QStringLiteral("unreadable cached thumbnail removed: %1").arg(path));
        file.close();
        QFile::remove(path);
    }
    return image;
}

bool ThumbnailCache::store(const QString& key, const QImage& image) const
{
    const QString path = pathFor(key);
    if (!Paths::ensureDirectory(QFileInfo(path).absolutePath()))
        return false;
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        // JPEG has no alpha: the views draw thumbnails on black, so flatten onto black.
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::black);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    // Written beside its place and renamed over it, so no reader sees half a file. No
    // fsync: after a crash a damaged entry fails to decode, is removed and made again.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    // The flush must come before the rename: a late write error would otherwise surface only after
    // the entry was in place.
    if (!file.open() || !opaque.save(&file, "JPEG", 85) || !file.flush()) {
        Log::error(LogCategory::photos,
                   QStringLiteral("could not write the thumbnail %1: %2").arg(path, file.errorString()));
        return false;
    }
    // rename(2) replaces an entry already there, where QFile::rename would refuse; of two threads
    // storing one key, the later rename wins.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        Log::error(LogCategory::photos,
                   QStringLiteral("could not write the thumbnail %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

qint64 ThumbnailCache::trim(qint64 maxBytes) const
{
    struct Entry
    {
        QString path;
        qint64 size;
        qint64 modified;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    // Every file, so a temporary one left by a crash goes too.
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.push_back({info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
        total += info.size();
    }
    if (total <= maxBytes)
        return total;
    // load leaves the modification time alone, so the order is by when an entry was written, not
    // last used.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const Entry& entry : entries) {
        if (total <= maxBytes)
            break;
        // A file that cannot be removed still counts, and the loop goes on to newer ones. With 40,
        // 30 and 50 bytes, oldest first, and a limit of 60, the total falls from 120 to 80 to 50
        // and the last entry stays.
        if (QFile::remove(entry.path))
            total -= entry.size;
    }
    return total;
}

} // namespace corvellane
