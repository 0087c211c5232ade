#include "ui/common/AssetImage.h"

#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>

namespace corvellane {

AssetImage::AssetImage(PhotoLibrary* library, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_progress(new QProgressBar(this))
{
    m_progress->setRange(0, 0); // indeterminate
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(120, 8);
    m_progress->hide();
}

AssetImage::AssetImage(const Asset& asset, PhotoLibrary* library, QSize targetSize, bool chrome, QWidget* parent)
    : AssetImage(library, parent)
{
    m_asset = asset;
    m_targetSize = targetSize;
    m_chrome = chrome;
}

AssetImage::~AssetImage()
{
    cancel();
}

const QString AssetImage::readingSymbol = QStringLiteral("hourglass");

QString AssetImage::readingNote()
{
    return tr("reading the full image\u2026");
}

QString AssetImage::pixels(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return QStringLiteral("?");
    return QStringLiteral("%1\u00D7%2").arg(image.width()).arg(image.height());
}

void AssetImage::setAsset(const Asset& asset)
{
    const bool changed = asset.localIdentifier != m_asset.localIdentifier;
    m_asset = asset;
    if (changed && isVisible())
        load();
}

void AssetImage::setChrome(bool chrome)
{
    if (m_chrome == chrome)
        return;
    m_chrome = chrome;
    update();
}

void AssetImage::setZoom(double scale, QPointF offset)
{
    if (scale == m_zoomScale && offset == m_zoomOffset)
        return;
    m_zoomScale = scale;
    m_zoomOffset = offset;
    update();
}

bool AssetImage::isWaiting() const
{
    return m_image.isNull() && !(m_localEnded && m_fullEnded);
}

void AssetImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void AssetImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    cancel();
}

void AssetImage::load()
{
    cancel();
    m_image = QImage();
    m_isDegraded = true;
    m_localEnded = m_fullEnded = m_fullFailed = false;
    const int ticket = ++m_ticket;
    refresh();
    if (!m_library || !m_asset.isValid())
        return;
    QPointer<AssetImage> self(this);
    m_localRequest = m_library->localImage(m_asset, m_targetSize, [self, ticket](const QImage& image) {
        if (self)
            self->onLocal(ticket, image);
    });
    m_request = m_library->image(m_asset, m_targetSize, [self, ticket](const QImage& image, bool degraded) {
        if (self)
            self->onFull(ticket, image, degraded);
    });
}

void AssetImage::cancel()
{
    if (m_library) {
        if (m_request)
            m_library->imageManager().cancelImageRequest(*m_request);
        if (m_localRequest)
            m_library->imageManager().cancelImageRequest(*m_localRequest);
    }
    m_request.reset();
    m_localRequest.reset();
}

void AssetImage::onLocal(int ticket, const QImage& image)
{
    if (ticket != m_ticket)
        return;
    m_localEnded = true;
    // Once the full request has failed, the on-device image is the best there will be.
    if (!image.isNull() && (m_isDegraded || m_fullFailed))
        m_image = image;
    refresh();
}

void AssetImage::onFull(int ticket, const QImage& image, bool degraded)
{
    if (ticket != m_ticket)
        return;
    if (image.isNull()) {
        if (!degraded) {
            // Nothing more will come: no indicator or note may stay as if it would.
            m_fullEnded = true;
            m_fullFailed = true;
            m_isDegraded = false;
        }
    } else {
        m_image = image;
        m_isDegraded = degraded;
        m_fullEnded = !degraded;
    }
    refresh();
}

void AssetImage::refresh()
{
    m_progress->setVisible(isWaiting());
    update();
}

void AssetImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_progress->move((width() - m_progress->width()) / 2, (height() - m_progress->height()) / 2);
}

void AssetImage::paintEvent(QPaintEvent*)
{
    if (m_image.isNull()) {
        // Both requests ended without an image: the file cannot be read, and the view says so.
        if (isUnreadable()) {
            QPainter painter(this);
            Appearance::drawUnreadable(painter, rect());
        }
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect target(QPoint(0, 0), m_image.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    if (m_zoomScale != 1 || !m_zoomOffset.isNull()) {
        painter.save();
        painter.setClipRect(rect());
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre + m_zoomOffset);
        painter.scale(m_zoomScale, m_zoomScale);
        painter.translate(-centre);
        painter.drawImage(target, m_image);
        painter.restore();
    } else {
        painter.drawImage(target, m_image);
    }
    // Both chips in the caption size; the pixel size's digits are of one width in the
    // interface font, so the chip does not jitter as sizes change.
    if (showsPixelChip()) {
        Appearance::Chip size;
        size.text = pixels(m_image);
        m_pixelChipRect = Appearance::drawChip(painter, rect(), Qt::AlignTop | Qt::AlignLeft, size);
    }
    if (showsFetchingNote()) {
        Appearance::Chip note;
        note.text = readingNote();
        note.symbol = readingSymbol;
        note.padX = 8;
        note.padY = 4;
        m_noteChipRect = Appearance::drawChip(painter, rect(), Qt::AlignBottom | Qt::AlignRight, note);
    }
}

} // namespace corvellane
