#pragma once

#include "platform/photos/Asset.h"
#include "platform/photos/ImageRequestOptions.h"
#include "platform/photos/MemoryImageCache.h"
#include "platform/photos/PhotoChange.h"
#include "platform/photos/ThumbnailCache.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace corvellane {

// The caching image manager: asynchronous image requests for assets, delivered on
// the GUI thread, a degraded image first where one is at hand and then the final
// one; every request ends with exactly one final delivery, with or without an
// image, unless it was cancelled, after which nothing is delivered. Decoding runs
// on a pool of its own; thumbnails are kept on disk between runs and in memory up
// to a byte bound. Call from the GUI thread only.
class ImageManager : public QObject
{
    Q_OBJECT

public:
    // A null image means there is none; `degraded` is true for a preliminary image.
    using ResultHandler = std::function<void(const QImage& image, bool degraded)>;
    // The file's bytes; empty when it could not be read.
    using DataHandler = std::function<void(const QByteArray& data)>;

    struct Configuration
    {
        QString thumbnailDirectory; // default: the cache directory's "thumbnails"
        qint64 memoryBytes = 256LL * 1024 * 1024;
        int threads = 0; // 0: one per core but one, at least two
        qint64 pixelLimit = 200'000'000; // larger images are refused
        int diskCacheMaxSide = 640; // larger images are not kept on disk
        qint64 diskCacheBytes = 2LL * 1024 * 1024 * 1024; // trimmed to this at start
    };

    // The full size of the photo, for requests of the original.
    static QSize maximumSize() { return QSize(); }

    explicit ImageManager(QObject* parent = nullptr);
    explicit ImageManager(Configuration configuration, QObject* parent = nullptr);
    ~ImageManager() override;

    int requestImage(const Asset& asset, QSize targetSize, ImageContentMode contentMode,
                     const ImageRequestOptions& options, ResultHandler handler);
    // The photo file's bytes, read off the GUI thread.
    int requestImageData(const Asset& asset, DataHandler handler);
    // A part of the photo at full size (ImageDecoder::region), not cached: one
    // final delivery, with or without an image.
    int requestRegion(const Asset& asset, QRect region, ResultHandler handler);
    void cancelImageRequest(int requestID);

    // Decodes ahead into the memory cache, after every request asked for.
    void startCachingImages(const AssetList& assets, QSize targetSize, ImageContentMode contentMode,
                            const ImageRequestOptions& options);
    // Drops the work not yet done for caching and the images cached ahead.
    void stopCachingImagesForAllAssets();

    const Configuration& configuration() const { return config; }
    MemoryImageCache& memoryCache() { return *memory; }
    const ThumbnailCache& thumbnailCache() const { return *disk; }
    // Requests that have not had their final delivery nor been cancelled.
    int pendingRequestCount() const { return int(requests.size()); }
    // Blocks until every decode started so far has finished (tests and benchmarks).
    void waitForDecodes();
    // Files decoded so far: requests for the same image while one is in flight share it.
    int decodeCount() const { return decodes.load(); }
    // Decodes waiting for a decoder; a cancelled one leaves the queue at once.
    int queuedDecodeCount() const { return queuedDecodes.load(); }

private:
    struct Job;
    struct Pending
    {
        ResultHandler onImage;
        DataHandler onData;
        std::shared_ptr<std::atomic<bool>> cancelled; // of a data request
        QString inFlightKey; // of an image request
        ImageDeliveryMode delivery = ImageDeliveryMode::highQuality;
    };
    // One decode and every request waiting for its result.
    struct InFlight
    {
        std::shared_ptr<Job> job;
        QList<int> requestIDs;
    };

    static QString fileKeyOf(const Asset& asset);
    static QString memoryKeyOf(const Asset& asset, QSize target, ImageContentMode mode);
    int nextPriority();
    void post(int requestID, QImage image, bool degraded, bool final);
    void postJob(const std::shared_ptr<Job>& job, QImage image, bool degraded, bool final);
    void deliverJob(const std::shared_ptr<Job>& job, const QImage& image, bool degraded, bool final);
    void deliver(int requestID, const QImage& image, bool degraded, bool final);
    void lookUp(const std::shared_ptr<Job>& job);
    void decode(const std::shared_ptr<Job>& job);
    void finish(const std::shared_ptr<Job>& job, const QImage& image, const QString& error);
    void cachedAhead(const QString& key);
    void withdraw(const std::shared_ptr<Job>& job);
    // False when the job was cancelled meanwhile.
    bool queueDecode(const std::shared_ptr<Job>& job);
    void startLookups();

    Configuration config;
    std::shared_ptr<MemoryImageCache> memory;
    std::shared_ptr<ThumbnailCache> disk;
    // Cache files are read on a pool of their own, so a thumbnail on disk never waits
    // behind the decodes of photos that have none.
    QThreadPool lookups;
    QThreadPool pool;
    QHash<int, Pending> requests;
    QHash<QString, InFlight> inFlight; // by memory key
    std::atomic<int> decodes{0};
    std::atomic<int> queuedDecodes{0};
    std::atomic<qint64> evictedAtLastRelease{0};
    std::vector<std::shared_ptr<std::atomic<bool>>> caching;
    // Requests of this turn of the event loop, handed to the pool together at its end.
    std::vector<std::shared_ptr<Job>> starting;
    QSet<QString> cachedAheadKeys;
    int lastID = 0;
    int sequence = 0;
};

} // namespace corvellane
