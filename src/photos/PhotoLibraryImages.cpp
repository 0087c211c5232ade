#include "photos/PhotoLibrary.h"

#include "platform/photos/ImageDecoder.h"
#include "platform/system/WorkerPool.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace corvellane {

int PhotoLibrary::localImage(const Asset& asset, QSize targetSize, std::function<void(const QImage&)> onLoad)
{
    const ImageRequestOptions options{ImageDeliveryMode::highQuality, ImageResizeMode::exact, false};
    return m_imageManager.requestImage(asset, targetSize, ImageContentMode::aspectFit, options,
                                       [onLoad = std::move(onLoad)](const QImage& image, bool) { onLoad(image); });
}

int PhotoLibrary::image(const Asset& asset, QSize targetSize, std::function<void(const QImage&, bool)> onUpdate)
{
    const ImageRequestOptions options{ImageDeliveryMode::highQuality, ImageResizeMode::exact, true};
    return m_imageManager.requestImage(asset, targetSize, ImageContentMode::aspectFit, options, std::move(onUpdate));
}

int PhotoLibrary::thumbnail(const Asset& asset, double side, std::function<void(const QImage&, bool)> onUpdate)
{
    const int pixels = std::max(1, int(std::lround(side)));
    const ImageRequestOptions options{ImageDeliveryMode::opportunistic, ImageResizeMode::exact, false};
    return m_imageManager.requestImage(asset, QSize(pixels, pixels), ImageContentMode::aspectFill, options,
                                       std::move(onUpdate));
}

int PhotoLibrary::original(const Asset& asset, bool allowNetwork, std::function<void(const QImage&)> onLoad)
{
    const ImageRequestOptions options{ImageDeliveryMode::highQuality, ImageResizeMode::none, allowNetwork};
    return m_imageManager.requestImage(asset, ImageManager::maximumSize(), ImageContentMode::aspectFit, options,
                                       [onLoad = std::move(onLoad)](const QImage& image, bool degraded) {
                                           if (!degraded)
                                               onLoad(image);
                                       });
}

int PhotoLibrary::originalRegion(const Asset& asset, QRect region, std::function<void(const QImage&)> onLoad)
{
    return m_imageManager.requestRegion(asset, region,
                                        [onLoad = std::move(onLoad)](const QImage& image, bool) { onLoad(image); });
}

void PhotoLibrary::readPixelSize(const Asset& asset, QObject* receiver, std::function<void(QSize)> onSize)
{
    auto* watcher = new QFutureWatcher<QSize>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, onSize = std::move(onSize)] {
        watcher->deleteLater();
        onSize(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(workerPool(), [path = asset.path] { return ImageDecoder::pixelSize(path); }));
}

} // namespace corvellane
