#include "ui/TileImage.h"

#include "photos/PhotoLibrary.h"
#include "ui/AssetImage.h"

#include <QPainter>
#include <QPainterPath>

namespace corvellane {

namespace {

void drawChip(QPainter& painter, const QRect& area, Qt::Alignment corner, const QString& text)
{
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
    const QRect inner = area.adjusted(6, 6, -6, -6);
    QRect box(QPoint(0, 0), size);
    box.moveTopLeft(QPoint(corner & Qt::AlignRight ? inner.right() - size.width() + 1 : inner.left(),
                           corner & Qt::AlignBottom ? inner.bottom() - size.height() + 1 : inner.top()));
    QPainterPath capsule;
    capsule.addRoundedRect(box, size.height() / 2.0, size.height() / 2.0);
    painter.fillPath(capsule, QColor(30, 30, 30, 170));
    painter.setPen(QColor(235, 235, 235));
    painter.drawText(box, Qt::AlignCenter, text);
}

} // namespace

TileImage::TileImage(const Asset& asset, PhotoLibrary* library, QSize targetSize)
    : m_asset(asset)
    , m_library(library)
    , m_targetSize(targetSize)
{
}

TileImage::~TileImage()
{
    onChange = nullptr;
    disappear();
}

void TileImage::appear()
{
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
    m_request.reset();
}

void TileImage::receive(const QImage& image, bool degraded)
{
    if (!image.isNull()) {
        m_image = image;
        m_degraded = degraded;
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
    painter.fillRect(rect, Qt::black);
    if (!m_image.isNull()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QSize fitted = m_image.size().scaled(rect.size(), Qt::KeepAspectRatio);
        if (m_scaled.isNull() || m_scaled.size() != fitted * ratio) {
            m_scaled = QPixmap::fromImage(m_image.scaled(fitted * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            m_scaled.setDevicePixelRatio(ratio);
        }
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(rect.center());
        painter.drawPixmap(target.topLeft(), m_scaled);
        if (chrome) {
            drawChip(painter, rect, Qt::AlignTop | Qt::AlignLeft, AssetImage::pixels(m_image));
            if (m_degraded)
                drawChip(painter, rect, Qt::AlignBottom | Qt::AlignRight, AssetImage::tr("fetching from iCloud"));
        }
    }
    painter.restore();
}

} // namespace corvellane
