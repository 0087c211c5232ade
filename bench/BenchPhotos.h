#pragma once

// The imaging headers come before Qt's: glib uses the word "signals".
#include <vips/vips8>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include <cstdlib>

namespace corvellane::bench {

// The photos, made once and kept between runs: real photographs enlarged to
// 6000 × 4000 with a little sensor-like noise, baseline, quality 90.
inline QStringList photos24mp(int photoCount)
{
    static QStringList paths;
    if (!paths.isEmpty())
        return paths;
    const QString dir = QDir::tempPath() + QStringLiteral("/corvellane-bench-24mp");
    QDir().mkpath(dir);
    QStringList sources;
    for (const QString& name :
         QDir(QStringLiteral("/usr/share/backgrounds/mate/nature")).entryList({QStringLiteral("*.jpg")}))
        sources << QStringLiteral("/usr/share/backgrounds/mate/nature/") + name;
    for (int i = 0; i < photoCount; ++i) {
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(dir).arg(i, 2, 10, QLatin1Char('0'));
        paths << path;
        if (QFileInfo(path).size() > 0)
            continue;
        vips::VImage base = sources.isEmpty()
            ? vips::VImage::xyz(6000, 4000)
                  .extract_band(0)
                  .linear(0.04, 0)
                  .cast(VIPS_FORMAT_UCHAR)
                  .bandjoin_const({90, 160})
            : vips::VImage::thumbnail(sources[i % sources.size()].toUtf8().constData(), 6000,
                                      vips::VImage::option()
                                          ->set("height", 4000)
                                          ->set("size", VIPS_SIZE_BOTH)
                                          ->set("crop", VIPS_INTERESTING_CENTRE));
        if (i >= sources.size())
            base = base.flip(VIPS_DIRECTION_HORIZONTAL);
        const vips::VImage noise
            = vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
        const vips::VImage photo
            = (base.extract_band(0, vips::VImage::option()->set("n", 3)) + noise).cast(VIPS_FORMAT_UCHAR);
        photo.jpegsave(path.toUtf8().constData(),
                       vips::VImage::option()->set("Q", 90)->set("interlace", false)->set("optimize_coding", false));
    }
    return paths;
}

// The photos, made if need be and read into the page cache, so that no figure
// includes making or first reading them.
inline QStringList warmPhotos24mp(int photoCount)
{
    const QStringList paths = photos24mp(photoCount);
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 20).isEmpty()) { }
    }
    return paths;
}

// `count` symbolic links in `folder`, "000000.jpg" on, to `photos` in turn: every
// photo of the library has a path of its own, so cache keys of its own, and is
// decoded from its full file as a new photo would be. Returns the links' paths.
inline QStringList linkPhotos(const QString& folder, int count, const QStringList& photos)
{
    QStringList links;
    links.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString link = QStringLiteral("%1/%2.jpg").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
        if (::symlink(QFile::encodeName(photos[i % photos.size()]).constData(), QFile::encodeName(link).constData())
            != 0)
            std::abort();
        links << link;
    }
    return links;
}

} // namespace corvellane::bench
