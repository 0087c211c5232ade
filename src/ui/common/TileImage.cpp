/*
 * Holds one photo's image from request to painting. appear() starts a request, receive() takes
 * each delivery and ends the request at the final one, and disappear() cancels it in between;
 * m_request and m_settled together tell appear() whether to ask again. paint() draws from a pixmap
 * scaled to the tile, which receive() discards when a new image comes.
 */
#include "ui/common/TileImage.h"

#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"

#include <QPainter>
#include <QPainterPath>

namespace corvellane {

TileImage::TileImage(const Asset& asset, PhotoLibrary* library, QSize targetSize)
    : m_asset(asset)
    , m_library(library)
    , m_targetSize(targetSize)
{
}

TileImage::~TileImage()
{
    // Cleared first, so that nothing set off by the cancellation can call back into an owner that
    // is letting the tile go.
    onChange = nullptr;
    disappear();
}

void TileImage::appear()
{
    // A final delivery without an image does not count as done: the next appear() asks again.
    if (m_request || (m_settled && !m_image.isNull()))
        return;
    if (!m_library || !m_asset.isValid())
        return;
    m_settled = false;
    // The manager delivers nothing after a cancellation and the destructor
    // cancels, so the handler never outlives the tile.
    m_request = m_library->image(m_asset, m_targetSize,
                                 [this](const QImage& image, bool degraded) { receive(image, degraded); });
}

void TileImage::disappear()
{
    if (!m_request)
        return;
    if (m_library)
        m_library->imageManager().cancelImageRequest(*m_request);
    // m_settled stays false after a cancellation, so a preliminary image kept from this request
    // does not stop the next appear() from asking.
    m_request.reset();
}

void TileImage::receive(const QImage& image, bool degraded)
{
    if (!image.isNull()) {
        m_image = image;
        m_degraded = degraded;
        // The final image can scale to the same size as the preliminary one, and the size check in
        // paint() would then keep the old pixmap.
        m_scaled = QPixmap();
    }
    if (!degraded) {
        m_request.reset();
        m_settled = true;
        if (image.isNull())
            m_degraded = false; // nothing better will come
    }
    if (onChange)
        onChange();
}

void TileImage::paint(QPainter& painter, const QRect& rect, bool chrome)
{
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, Appearance::photoBackdrop);
    if (!m_image.isNull()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QSize fitted = m_image.size().scaled(rect.size(), Qt::KeepAspectRatio);
        // The pixmap is kept in device pixels: a 4000 x 3000 image in a tile of 200 is fitted to
        // 200 x 150, and at a ratio of 2 the pixmap is 400 x 300. Moving to a screen with another
        // ratio therefore rebuilds it.
        if (m_scaled.isNull() || m_scaled.size() != fitted * ratio) {
            m_scaled
                = QPixmap::fromImage(m_image.scaled(fitted * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            // Makes the painter draw it at the fitted size instead of ratio times larger.
            m_scaled.setDevicePixelRatio(ratio);
        }
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(rect.center());
        painter.drawPixmap(target.topLeft(), m_scaled);
        if (chrome) {
            // Small tiles take a smaller chip than a full view.
            Appearance::Chip chip;
            chip.text = AssetImage::pixels(m_image);
            chip.padX = 6;
            chip.padY = 2;
            chip.inset = 6;
            chip.pixelSize = 10;
            Appearance::drawChip(painter, rect, Qt::AlignTop | Qt::AlignLeft, chip);
            if (m_degraded) {
                chip.text = AssetImage::readingNote();
                chip.symbol = AssetImage::readingSymbol;
                Appearance::drawChip(painter, rect, Qt::AlignBottom | Qt::AlignRight, chip);
            }
        }
    }
    painter.restore();
}

} // namespace corvellane
