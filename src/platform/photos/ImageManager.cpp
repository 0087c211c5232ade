// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips.h>

#include "platform/photos/ImageManager.h"

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/EmbeddedThumbnail.h"
#include "platform/photos/FreedesktopThumbnails.h"
#include "platform/photos/ImageDecoder.h"
#include "platform/photos/PhotosLog.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/MemoryLimits.h"
#include "platform/system/Paths.h"
#include "platform/system/WorkerPool.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace corvellane {

namespace {

// The loupe asks for whole files; anything larger than this is no photo.
constexpr qint64 maximumDataBytes = 2LL * 1024 * 1024 * 1024;
// After this much was evicted from the memory cache, the heaps' free pages go back.
constexpr qint64 releaseEvery = 64LL * 1024 * 1024;

// vips warns on standard error about every damaged file it meets; the request's own
// line already says what failed, so its warnings go to the log as detail.
void vipsWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    Log::write(LogCategory::vips, LogLevel::Debug, QString::fromUtf8(message).trimmed());
}

} // namespace

struct ImageManager::Job
{
    bool requested = false; // false: caching ahead, nobody waits
    QString path;
    QString memoryKey;
    QString fileKey;
    QString diskKey; // empty: not kept on disk
    int priority = 0;
    QSize target;
    ImageContentMode mode = ImageContentMode::aspectFit;
    ImageDeliveryMode delivery = ImageDeliveryMode::highQuality;
    bool degradedSent = false;
    int degradedSide = 0; // the long side of the degraded image sent
    std::shared_ptr<std::atomic<bool>> cancelled;
    // The job's decode while it waits in the decoders' queue, so a cancellation can
    // take it out; null once a decoder has it. Guarded by `queueing`.
    QRunnable* queued = nullptr;
    std::mutex queueing;
};

namespace {

// A thumbnail another program left in the shared freedesktop cache ($XDG_CACHE_HOME,
// read at each lookup like every XDG location here), scaled to the request; null when
// there is no valid one.
QImage sharedThumbnail(const QString& path, QSize target, ImageContentMode mode,
                       const ThumbnailCache::FileIdentity& identity)
{
    // The standard keeps whole seconds, rounded down.
    qint64 seconds = identity.modifiedNs / 1'000'000'000;
    if (identity.modifiedNs % 1'000'000'000 < 0)
        --seconds;
    const int longSide = target.isValid() ? std::max(target.width(), target.height()) : std::numeric_limits<int>::max();
    QImage image = FreedesktopThumbnails(FreedesktopThumbnails::defaultDirectory()).find(path, seconds, longSide);
    const QSize box = ImageDecoder::scaledSize(image.size(), target, mode);
    if (!image.isNull() && box != image.size())
        image = image.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

ImageManager::ImageManager(QObject* parent)
    : ImageManager(Configuration{}, parent)
{
}

ImageManager::ImageManager(Configuration configuration, QObject* parent)
    : QObject(parent)
    , config(std::move(configuration))
{
    ImagingLibraries::initialize("corvellane");
    static std::once_flag routed;
    std::call_once(routed, [] {
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), vipsWarning, nullptr);
    });
    if (config.thumbnailDirectory.isEmpty())
        config.thumbnailDirectory = Paths::cacheDirectory() + QStringLiteral("/thumbnails");
    memory = std::make_shared<MemoryImageCache>(config.memoryBytes);
    disk = std::make_shared<ThumbnailCache>(config.thumbnailDirectory);
    const int threads = config.threads > 0 ? config.threads : std::max(2, QThread::idealThreadCount() - 1);
    pool.setMaxThreadCount(threads);
    pool.setExpiryTimeout(-1);
    // One thread is enough: a lookup takes a fraction of a millisecond.
    lookups.setMaxThreadCount(1);
    lookups.setExpiryTimeout(-1);
    // Once per run, a minute in, when the start-up scan is over; the job holds only the
    // cache, so it may outlive the manager.
    QTimer::singleShot(60'000, this, [cache = disk, bound = config.diskCacheBytes] {
        longWorkPool()->start([cache, bound] { cache->trim(bound); }, std::numeric_limits<int>::min());
    });
}

ImageManager::~ImageManager()
{
    for (const Pending& pending : std::as_const(requests))
        if (pending.cancelled)
            pending.cancelled->store(true);
    for (const InFlight& flight : std::as_const(inFlight))
        flight.job->cancelled->store(true);
    for (const auto& flag : caching)
        flag->store(true);
    lookups.clear();
    lookups.waitForDone();
    pool.clear();
    pool.waitForDone();
}

void ImageManager::startLookups()
{
    // The newest first: an idle lookup thread runs the first one started at once.
    const std::vector<std::shared_ptr<Job>> jobs = std::exchange(starting, {});
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
        if (!(*job)->cancelled->load())
            lookups.start([this, job = *job] { lookUp(job); }, (*job)->priority);
}

void ImageManager::waitForDecodes()
{
    startLookups();
    // A lookup that misses hands its job on to the decoders: lookups first.
    lookups.waitForDone();
    pool.waitForDone();
}

QString ImageManager::fileKeyOf(const Asset& asset)
{
    return QStringLiteral("%1\n%2\n%3").arg(asset.path).arg(asset.fileSize).arg(asset.modified, 0, 'f', 6);
}

QString ImageManager::memoryKeyOf(const Asset& asset, QSize target, ImageContentMode mode)
{
    return fileKeyOf(asset) + QStringLiteral("\n%1x%2/%3").arg(target.width()).arg(target.height()).arg(int(mode));
}

int ImageManager::nextPriority()
{
    // Newer requests first: a grid scrolled past wants the tiles now on screen.
    sequence = sequence == std::numeric_limits<int>::max() ? 1 : sequence + 1;
    return sequence;
}

int ImageManager::requestImage(const Asset& asset, QSize targetSize, ImageContentMode contentMode,
                               const ImageRequestOptions& options, ResultHandler handler)
{
    lastID = lastID == std::numeric_limits<int>::max() ? 1 : lastID + 1;
    const int id = lastID;
    Pending pending{std::move(handler), {}, {}, {}, options.deliveryMode};

    if (!targetSize.isValid() || targetSize.isEmpty())
        targetSize = maximumSize();
    const QString memoryKey = memoryKeyOf(asset, targetSize, contentMode);
    const QString fileKey = fileKeyOf(asset);

    // Every delivery is queued, so the caller has its id before any result comes.
    if (QImage hit = memory->find(memoryKey); !hit.isNull()) {
        requests.insert(id, std::move(pending));
        post(id, hit, false, true);
        return id;
    }
    bool degradedSent = false;
    int degradedSide = 0;
    if (options.deliveryMode != ImageDeliveryMode::highQuality) {
        if (QImage smaller = memory->largestOf(fileKey); !smaller.isNull()) {
            requests.insert(id, std::move(pending));
            if (options.deliveryMode == ImageDeliveryMode::fastFormat) {
                post(id, smaller, false, true);
                return id;
            }
            post(id, smaller, true, false);
            degradedSent = true;
            degradedSide = std::max(smaller.width(), smaller.height());
        }
    }
    pending.inFlightKey = memoryKey;
    requests.insert(id, std::move(pending));
    // The same image asked for again while it is being made (the on-device and the
    // full request of one photo, two views of it): one decode serves them all.
    if (auto flight = inFlight.find(memoryKey); flight != inFlight.end()) {
        flight->requestIDs.append(id);
        return id;
    }
    auto job = std::make_shared<Job>();
    job->requested = true;
    job->path = asset.path;
    job->memoryKey = memoryKey;
    job->fileKey = fileKey;
    job->target = targetSize;
    job->mode = contentMode;
    job->delivery = options.deliveryMode;
    job->degradedSent = degradedSent;
    job->degradedSide = degradedSide;
    job->cancelled = std::make_shared<std::atomic<bool>>(false);
    inFlight.insert(memoryKey, InFlight{job, {id}});
    job->priority = nextPriority();
    // A screenful of tiles asks in one turn: were the first request started at once,
    // an idle pool would decode it before the newer ones it should wait behind.
    if (starting.empty())
        QMetaObject::invokeMethod(this, &ImageManager::startLookups, Qt::QueuedConnection);
    starting.push_back(std::move(job));
    return id;
}

int ImageManager::requestImageData(const Asset& asset, DataHandler handler)
{
    lastID = lastID == std::numeric_limits<int>::max() ? 1 : lastID + 1;
    const int id = lastID;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    requests.insert(id, Pending{{}, std::move(handler), cancelled, {}, ImageDeliveryMode::highQuality});
    const QString path = asset.path;
    pool.start(
        [this, id, path, cancelled] {
            if (cancelled->load())
                return;
            QByteArray data;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                logPhotos(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
            else if (file.size() > maximumDataBytes)
                logPhotos(QStringLiteral("could not read %1: the file is too large").arg(path));
            else
                data = file.readAll();
            QMetaObject::invokeMethod(
                this,
                [this, id, data] {
                    const auto found = requests.constFind(id);
                    if (found == requests.cend())
                        return;
                    const DataHandler onData = found->onData;
                    requests.erase(found);
                    if (onData)
                        onData(data);
                },
                Qt::QueuedConnection);
        },
        nextPriority());
    return id;
}

int ImageManager::requestRegion(const Asset& asset, QRect region, ResultHandler handler)
{
    lastID = lastID == std::numeric_limits<int>::max() ? 1 : lastID + 1;
    const int id = lastID;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    requests.insert(id, Pending{std::move(handler), {}, cancelled, {}, ImageDeliveryMode::highQuality});
    const QString path = asset.path;
    const qint64 limit = config.pixelLimit;
    pool.start(
        [this, id, path, region, limit, cancelled] {
            if (cancelled->load())
                return;
            ++decodes;
            const ImageDecoder::Result decoded = ImageDecoder::region(path, region, limit);
            if (decoded.image.isNull())
                logPhotos(QStringLiteral("a region of %1 could not be decoded: %2").arg(path, decoded.error));
            if (cancelled->load())
                return;
            post(id, decoded.image, false, true);
        },
        nextPriority());
    return id;
}

void ImageManager::cancelImageRequest(int requestID)
{
    const auto found = requests.find(requestID);
    if (found == requests.end())
        return;
    if (found->cancelled)
        found->cancelled->store(true);
    // The shared decode stops only when nobody waits for it any more.
    if (auto flight = inFlight.find(found->inFlightKey);
        flight != inFlight.end() && flight->requestIDs.contains(requestID)) {
        flight->requestIDs.removeAll(requestID);
        if (flight->requestIDs.isEmpty()) {
            flight->job->cancelled->store(true);
            withdraw(flight->job);
            inFlight.erase(flight);
        }
    }
    requests.erase(found);
}

void ImageManager::withdraw(const std::shared_ptr<Job>& job)
{
    // Newer requests go first, so a cancelled decode would wait behind every tile
    // that came after it: scrolling through a large library would pile up a job
    // (and a page of the pool's queue) for each tile passed.
    QRunnable* taken = nullptr;
    {
        const std::lock_guard lock(job->queueing);
        if (job->queued) {
            // Not taken: a decoder has just picked it up and has not run it yet. It has
            // left the queue all the same, and it sees the job cancelled.
            if (pool.tryTake(job->queued))
                taken = job->queued;
            job->queued = nullptr;
            queuedDecodes.fetch_sub(1);
        }
    }
    delete taken; // ours now; it held the job
}

void ImageManager::startCachingImages(const AssetList& assets, QSize targetSize, ImageContentMode contentMode,
                                      const ImageRequestOptions& options)
{
    if (!targetSize.isValid() || targetSize.isEmpty())
        targetSize = maximumSize();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    caching.push_back(cancelled);
    for (const Asset& asset : assets) {
        auto job = std::make_shared<Job>();
        job->path = asset.path;
        job->memoryKey = memoryKeyOf(asset, targetSize, contentMode);
        job->fileKey = fileKeyOf(asset);
        job->target = targetSize;
        job->mode = contentMode;
        job->delivery = options.deliveryMode;
        job->cancelled = cancelled;
        if (!memory->find(job->memoryKey).isNull())
            continue;
        // Below every request: warming never delays what is on screen.
        job->priority = -1;
        lookups.start([this, job] { lookUp(job); }, job->priority);
    }
}

void ImageManager::stopCachingImagesForAllAssets()
{
    for (const auto& flag : caching)
        flag->store(true);
    caching.clear();
    for (const QString& key : std::as_const(cachedAheadKeys))
        memory->remove(key);
    cachedAheadKeys.clear();
}

void ImageManager::cachedAhead(const QString& key)
{
    cachedAheadKeys.insert(key);
}

void ImageManager::post(int requestID, QImage image, bool degraded, bool final)
{
    QMetaObject::invokeMethod(
        this, [this, requestID, image, degraded, final] { deliver(requestID, image, degraded, final); },
        Qt::QueuedConnection);
}

void ImageManager::postJob(const std::shared_ptr<Job>& job, QImage image, bool degraded, bool final)
{
    QMetaObject::invokeMethod(
        this, [this, job, image, degraded, final] { deliverJob(job, image, degraded, final); }, Qt::QueuedConnection);
}

void ImageManager::deliverJob(const std::shared_ptr<Job>& job, const QImage& image, bool degraded, bool final)
{
    const auto flight = inFlight.find(job->memoryKey);
    if (flight == inFlight.end() || flight->job != job)
        return;
    const QList<int> waiting = flight->requestIDs;
    if (final)
        inFlight.erase(flight);
    for (const int id : waiting) {
        // A preliminary image only for those who asked for one.
        if (degraded && requests.value(id).delivery != ImageDeliveryMode::opportunistic)
            continue;
        deliver(id, image, degraded, final);
    }
}

void ImageManager::deliver(int requestID, const QImage& image, bool degraded, bool final)
{
    // A cancelled request has left the table: whatever its decode produced is dropped here.
    const auto found = requests.constFind(requestID);
    if (found == requests.cend())
        return;
    const ResultHandler onImage = found->onImage;
    if (final)
        requests.erase(found);
    if (onImage)
        onImage(image, degraded);
}

void ImageManager::lookUp(const std::shared_ptr<Job>& job)
{
    if (job->cancelled->load())
        return;
    const std::optional<ThumbnailCache::FileIdentity> identity = ThumbnailCache::identify(job->path);
    if (!identity) {
        finish(job, {}, QStringLiteral("the file is missing or not a regular file"));
        return;
    }
    if (job->target.isValid() && std::max(job->target.width(), job->target.height()) <= config.diskCacheMaxSide) {
        job->diskKey = ThumbnailCache::keyFor(*identity, job->target, job->mode);
        if (QImage image = disk->load(job->diskKey); !image.isNull()) {
            finish(job, image, {});
            return;
        }
    }
    // Looked up here, not by the decoders: a tile of a photo this program never saw
    // gets the thumbnail a file manager made of it at once, not when its decode starts.
    if (job->requested && job->delivery == ImageDeliveryMode::opportunistic && !job->degradedSent)
        if (QImage shared = sharedThumbnail(job->path, job->target, job->mode, *identity); !shared.isNull()) {
            // The decoder's own preview would only repeat it.
            job->degradedSent = true;
            job->degradedSide = std::max(shared.width(), shared.height());
            postJob(job, shared, true, false);
        }
    // Else the thumbnail the camera stored in the file: small, but a picture within
    // a millisecond or two, where the decode may wait behind a screenful of others.
    const bool wantsEmbedded
        = job->requested && job->delivery == ImageDeliveryMode::opportunistic && !job->degradedSent;
    const auto sendEmbedded = [this, &job] {
        if (job->cancelled->load())
            return;
        if (QImage embedded = EmbeddedThumbnail::read(job->path, job->target, job->mode); !embedded.isNull()) {
            job->degradedSent = true;
            job->degradedSide = std::max(embedded.width(), embedded.height());
            // Should the decode have ended first, this is dropped on delivery.
            postJob(job, embedded, true, false);
        }
    };
    // A quick decode is queued first: this one thread reads every request's
    // thumbnail, and the decoders should not wait for it. A slow decode (a RAW
    // file's, a HEIF's) looks at what was shown before it sends a preview of its own.
    const bool quickDecode = ImageDecoder::decodesQuickly(job->path);
    if (wantsEmbedded && !quickDecode)
        sendEmbedded();
    if (!queueDecode(job))
        return;
    if (wantsEmbedded && quickDecode)
        sendEmbedded();
}

bool ImageManager::queueDecode(const std::shared_ptr<Job>& job)
{
    QRunnable* task = QRunnable::create([this, job] {
        {
            const std::lock_guard lock(job->queueing);
            // Withdrawn while a decoder was picking it up: already counted out.
            if (std::exchange(job->queued, nullptr))
                queuedDecodes.fetch_sub(1);
        }
        decode(job);
    });
    // Under the lock, so a cancellation either comes first and is seen here or
    // finds the decode in the queue.
    const std::lock_guard lock(job->queueing);
    if (job->cancelled->load()) {
        delete task;
        return false;
    }
    job->queued = task;
    queuedDecodes.fetch_add(1);
    pool.start(task, job->priority);
    return true;
}

void ImageManager::decode(const std::shared_ptr<Job>& job)
{
    if (job->cancelled->load())
        return;
    // A larger preview than the one already shown, for files whose decode is slow
    // (a RAW file's development, a HEIF image).
    const int longSide = job->target.isValid() ? std::max(job->target.width(), job->target.height()) : 2048;
    // Quick files first: their thumbnail may still be being read, and with it `degradedSide`.
    if (!ImageDecoder::decodesQuickly(job->path) && job->requested && job->delivery == ImageDeliveryMode::opportunistic
        && job->degradedSide < longSide / 2) {
        QImage preview = ImageDecoder::embeddedPreview(job->path, job->target, job->mode,
                                                       std::max(longSide / 2, job->degradedSide + 1));
        if (!preview.isNull())
            postJob(job, preview, true, false);
    }
    if (job->cancelled->load()) {
        vips_thread_shutdown();
        return;
    }
    decodes.fetch_add(1);
    const ImageDecoder::Result decoded = ImageDecoder::thumbnail(job->path, job->target, job->mode, config.pixelLimit);
    // Per-thread buffers of vips are freed after each job, so no worker leaves any behind.
    vips_thread_shutdown();
    if (!decoded.image.isNull() && !job->diskKey.isEmpty())
        disk->store(job->diskKey, decoded.image);
    finish(job, decoded.image, decoded.error);
}

void ImageManager::finish(const std::shared_ptr<Job>& job, const QImage& image, const QString& error)
{
    if (image.isNull())
        logPhotos(QStringLiteral("no image for %1: %2").arg(job->path, error));
    else if (memory->insert(job->memoryKey, job->fileKey, image) && !job->requested)
        QMetaObject::invokeMethod(
            this, [this, key = job->memoryKey] { cachedAhead(key); }, Qt::QueuedConnection);
    // Evicted thumbnails and large images leave holes in the heaps that no
    // allocation of another size fills: the resident set would keep them.
    const qint64 evicted = memory->evictedBytes();
    qint64 last = evictedAtLastRelease.load();
    if (evicted - last >= releaseEvery && evictedAtLastRelease.compare_exchange_strong(last, evicted))
        MemoryLimits::releaseFreed();
    if (job->requested)
        postJob(job, image, false, true);
}

} // namespace corvellane
