#include "import/ImportImages.h"

#include "platform/photos/ImageDecoder.h"
#include "platform/system/WorkerPool.h"
#include "platform/vision/AestheticsScorer.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <mutex>

namespace corvellane {

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
// Larger images are refused before any pixel is decoded.
constexpr qint64 pixelLimit = 200'000'000;

} // namespace

ImportImageCache& ImportImages::thumbnails()
{
    static ImportImageCache cache(1500, 256 * mebibyte);
    return cache;
}

ImportImageCache& ImportImages::frames()
{
    static ImportImageCache cache(6, 256 * mebibyte);
    return cache;
}

ImportImageCache& ImportImages::cacheFor(int side)
{
    return side > gridSide ? frames() : thumbnails();
}

QString ImportImages::key(const QString& path, int side)
{
    return QString::number(side) + u'|' + path;
}

QImage ImportImages::make(const QString& path, int side)
{
    return ImageDecoder::thumbnail(path, QSize(side, side), ImageContentMode::aspectFit, pixelLimit).image;
}

QCoro::Task<QImage> ImportImages::load(QString path, int side)
{
    const QString cacheKey = key(path, side);
    if (QImage cached = cacheFor(side).find(cacheKey); !cached.isNull())
        co_return cached;
    // Off Qt's shared pool, which the window's painting waits on.
    QFuture<QImage> making = QtConcurrent::run(workerPool(), [path, side] { return make(path, side); });
    QImage image = co_await making;
    if (!image.isNull())
        cacheFor(side).insert(cacheKey, image);
    co_return image;
}

std::optional<ImportScore> ImportImages::score(const QString& path)
{
    const QImage image = make(path, scoringSide);
    if (image.isNull())
        return std::nullopt;
    const AestheticsScorer::Result result = AestheticsScorer::score(image);
    return ImportScore{result.overall, result.utility};
}

QThreadPool& ImportImages::scoringPool()
{
    static QThreadPool pool;
    static std::once_flag once;
    std::call_once(once, [] {
        // Half the cores: the user keeps browsing while the folder is scored.
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
        pool.setThreadPriority(QThread::LowPriority);
    });
    return pool;
}

} // namespace corvellane
