#pragma once

#include "platform/photos/ImageRequestOptions.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace corvellane {

// Thumbnails kept on disk between runs, one JPEG per (file identity, modification
// time, size asked for): a file rewritten in place gets a new key and so a fresh
// thumbnail. Files are written atomically; safe to use from several threads.
class ThumbnailCache
{
public:
    // What identifies the contents of a photo file without reading it.
    struct FileIdentity
    {
        QString path;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 device = 0;
        quint64 inode = 0;
    };

    explicit ThumbnailCache(QString directory);

    const QString& directory() const { return root; }
    static std::optional<FileIdentity> identify(const QString& path);
    static QString keyFor(const FileIdentity& file, QSize target, ImageContentMode mode);

    // Null when absent or unreadable (an unreadable entry is removed).
    QImage load(const QString& key) const;
    bool store(const QString& key, const QImage& image) const;
    // Removes the oldest entries until the cache holds at most `maxBytes`; entries of
    // files changed or gone are never asked for again and leave this way. Returns the bytes kept.
    qint64 trim(qint64 maxBytes) const;

private:
    QString pathFor(const QString& key) const;

    QString root;
};

} // namespace corvellane
