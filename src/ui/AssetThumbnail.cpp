/*
 * Shows one photo's thumbnail and keeps at most one image request open, tied to the widget's
 * visibility. Showing the widget starts a load, hiding or destroying it cancels the request, and
 * each new load cancels the one before. The library pointer is not owned and is used by the
 * destructor too, so a library that is given must outlive the widget.
 */
#include "ui/AssetThumbnail.h"

#include "photos/PhotoLibrary.h"

#include <QPainter>
#include <QPointer>

namespace corvellane {

AssetThumbnail::AssetThumbnail(PhotoLibrary* library, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
{
}

AssetThumbnail::AssetThumbnail(const Asset& asset, PhotoLibrary* library, double side, QWidget* parent)
    : AssetThumbnail(library, parent)
{
    m_asset = asset;
    m_side = side;
}

AssetThumbnail::~AssetThumbnail()
{
    cancel();
}

// While hidden, only the asset is stored; the next showEvent loads it.
void AssetThumbnail::setAsset(const Asset& asset)
{
    const bool changed = asset.localIdentifier != m_asset.localIdentifier;
    m_asset = asset;
    if (changed && isVisible())
        load();
}

void AssetThumbnail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void AssetThumbnail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // What is shown stays; only the request goes.
    cancel();
}

void AssetThumbnail::cancel()
{
    if (m_request && m_library)
        m_library->imageManager().cancelImageRequest(*m_request);
    m_request.reset();
}

// Clears the old image first, so the widget is black until a delivery arrives. A later setSide has
// no effect before the next load.
void AssetThumbnail::load()
{
    cancel();
    m_image = QImage();
    update();
    if (!m_library || !m_asset.isValid())
        return;
    m_requestedSide = m_side * devicePixelRatioF();
    QPointer<AssetThumbnail> self(this);
    // No ticket: the earlier request was cancelled, and the manager delivers nothing after that.
    m_request = m_library->thumbnail(m_asset, m_requestedSide, [self](const QImage& image, bool degraded) {
        if (!self)
            return;
        // An empty delivery keeps the image already shown.
        if (!image.isNull()) {
            self->m_image = image;
            self->update();
        }
        // A degraded image is a preview with more to come, so the request stays cancellable until
        // the final one.
        if (!degraded)
            self->m_request.reset();
    });
}

void AssetThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits the whole image without cropping: 4000 by 3000 in a 100 by 100 widget becomes 100 by
    // 75, centred between black bars.
    QRect target(QPoint(0, 0), m_image.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    painter.drawImage(target, m_image);
}

} // namespace corvellane
