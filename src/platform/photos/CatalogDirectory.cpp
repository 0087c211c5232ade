#include "platform/photos/CatalogDirectory.h"

#include "platform/photos/PhotoCatalog.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <cmath>

namespace corvellane {

namespace {

constexpr int sampleSize = 64;

void note(const QString& message)
{
    Log::info(LogCategory::photos, message);
}

struct Identity
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
};

Identity folderIdentity(const QString& path)
{
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return {true, quint64(info.st_dev), quint64(info.st_ino)};
}

// Share of the sampled rows whose file stands below `root` with the same size and
// time; a copy to a file system of coarser times may shift them by up to 2 s.
double shareFound(const PhotoCatalog::Summary& summary, const QString& root)
{
    if (summary.sample.empty())
        return 0;
    int found = 0;
    for (const auto& row : summary.sample) {
        struct stat info
        {
        };
        const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + row.relativePath);
        if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || qint64(info.st_size) != row.size)
            continue;
        const double mtime = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
        if (std::abs(mtime - row.mtime) <= 2.0)
            ++found;
    }
    return double(found) / double(summary.sample.size());
}

// Whether the folder a catalogue last described still stands where it was.
bool folderStillThere(const PhotoCatalog::Summary& summary)
{
    const Identity identity = folderIdentity(summary.root);
    if (!identity.exists)
        return false;
    if (summary.device == 0)
        return true; // an older catalogue: only its path is known
    return identity.device == summary.device && identity.inode == summary.inode;
}

} // namespace

QString CatalogDirectory::locate(const QString& primaryPath, const QString& root, quint64 device, quint64 inode)
{
    const QFileInfo primary(primaryPath);
    const QDir directory = primary.absoluteDir();
    QStringList candidates;
    if (primary.exists())
        candidates.append(primary.absoluteFilePath());
    const QString pattern = primary.completeBaseName() + QStringLiteral("-*.") + primary.suffix();
    for (const QString& name : directory.entryList({pattern}, QDir::Files, QDir::Name))
        candidates.append(directory.filePath(name));

    struct Candidate
    {
        QString path;
        PhotoCatalog::Summary summary;
    };
    std::vector<Candidate> catalogues;
    for (const QString& path : std::as_const(candidates)) {
        std::optional<PhotoCatalog::Summary> summary = PhotoCatalog::peek(path, sampleSize);
        if (!summary) {
            note(QStringLiteral("%1 cannot be read as a photo catalogue; left as it is").arg(path));
            continue;
        }
        if (device != 0 && summary->device == device && summary->inode == inode)
            return path;
        catalogues.push_back({path, std::move(*summary)});
    }
    for (const Candidate& candidate : catalogues)
        if (candidate.summary.device == 0 && candidate.summary.root == root)
            return candidate.path;

    const Candidate* best = nullptr;
    double bestShare = 0;
    for (const Candidate& candidate : catalogues) {
        const double share = shareFound(candidate.summary, root);
        if (share >= sameLibraryShare && share > bestShare) {
            best = &candidate;
            bestShare = share;
        }
    }

    QString fresh = primary.absoluteFilePath();
    while (QFileInfo::exists(fresh))
        fresh = directory.filePath(primary.completeBaseName() + QLatin1Char('-')
                                   + QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('.')
                                   + primary.suffix());
    if (!best)
        return fresh;
    if (!folderStillThere(best->summary)) {
        note(QStringLiteral("%1 holds the photos of %2, which is gone: it continues as the catalogue of %3")
                 .arg(best->path, best->summary.root, root));
        return best->path;
    }
    // A copy of a library that is still there: the copy starts with the same
    // identifiers, so the judgements show on both, and each goes its own way after.
    if (auto error = PhotoCatalog::copy(best->path, fresh)) {
        note(QStringLiteral("cannot copy the catalogue %1 for %2: %3").arg(best->path, root, error->message));
        QFile::remove(fresh);
        return directory.filePath(primary.completeBaseName() + QLatin1Char('-')
                                  + QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('.')
                                  + primary.suffix());
    }
    note(QStringLiteral("%1 is a copy of %2: its catalogue starts as a copy of %3")
             .arg(root, best->summary.root, best->path));
    return fresh;
}

} // namespace corvellane
