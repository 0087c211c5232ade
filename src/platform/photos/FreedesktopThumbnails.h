#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace corvellane {

// Thumbnails that file managers and image viewers left in the shared cache of the
// freedesktop Thumbnail Managing Standard ($XDG_CACHE_HOME/thumbnails): a PNG per
// file, named by the MD5 of the file's URI, in one folder per size. Read only: this
// program never writes there, the thumbnailers own it. Safe to use from any thread.
class FreedesktopThumbnails
{
public:
    // `root` is the cache's "thumbnails" folder.
    explicit FreedesktopThumbnails(QString root);

    // $XDG_CACHE_HOME/thumbnails, default ~/.cache/thumbnails.
    static QString defaultDirectory();
    // The file URI of an absolute path as GLib's thumbnailers write it: "file://" and
    // the path's UTF-8 bytes, every byte outside the letters, digits and -_.!~*'()/:@&=+$,
    // escaped as %XX with upper-case digits.
    static QString uriOf(const QString& path);
    // Where the thumbnail of `uri` in the size folder `size` ("large", "x-large") lies.
    QString pathFor(const QString& uri, const QString& size) const;

    // The thumbnail of the file at `path` last modified at `modifiedSeconds` (seconds
    // since the epoch): the larger one first when `longSide` is over the large size.
    // Only a thumbnail whose Thumb::URI is the file's URI and whose Thumb::MTime is
    // its modification time counts; a stale one, one of another file or an unreadable
    // one is passed over (the unreadable with a log line). Null when none is valid.
    QImage find(const QString& path, qint64 modifiedSeconds, int longSide) const;

    const QString& directory() const { return root; }

private:
    QImage validThumbnail(const QString& file, const QString& uri, qint64 modifiedSeconds) const;

    QString root;
};

} // namespace corvellane
