#include "ui/common/Thumbnail.h"

#include "model/PerfMonitor.h"
#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace corvellane {

namespace {

using Appearance::red;
using Appearance::yellow;

QColor black(double opacity)
{
    return Appearance::faded(Appearance::photoBackdrop, opacity);
}

QFont chipFont(int pixelSize, QFont::Weight weight)
{
    return Appearance::pixelFont(pixelSize, weight);
}

// A chip drawn once per look and screen scale, then only blitted.
QPixmap symbolChip(const QString& symbol, int pixelSize, int count, const QColor& colour, double background,
                   qreal ratio)
{
    static QHash<QString, QPixmap> cache;
    // Few distinct chips: a short key of what tells them apart.
    QString key = symbol;
    for (const uint part : {uint(pixelSize), uint(count), uint(qRound(ratio * 100)), uint(qRound(background * 100)),
                            colour.rgba() & 0xffff, colour.rgba() >> 16})
        key += QChar(char16_t(part));
    auto it = cache.constFind(key);
    if (it != cache.cend())
        return *it;
    const int gap = 1;
    const QSize content(count * pixelSize + (count - 1) * gap, pixelSize);
    const QSize size(content.width() + 8, content.height() + 4);
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(black(background));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), size.height() / 2.0, size.height() / 2.0);
    for (int i = 0; i < count; ++i)
        Symbols::draw(painter, symbol, QRectF(4 + i * (pixelSize + gap), 2, pixelSize, pixelSize), colour);
    painter.end();
    cache.insert(key, pixmap);
    return pixmap;
}

void drawTextChip(QPainter& painter, const QString& text, QPoint topLeft)
{
    const QFont font = chipFont(9, QFont::Medium);
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
    const QRectF chip(topLeft, QSizeF(size));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(black(0.55));
    painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
    painter.setFont(font);
    painter.setPen(Appearance::onPhoto);
    painter.drawText(chip, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace

Thumbnail::Thumbnail(const Asset& asset, PhotoLibrary* library, PerfMonitor* monitor)
    : m_asset(asset)
    , m_library(library)
    , m_monitor(monitor)
{
}

Thumbnail::~Thumbnail()
{
    onChange = nullptr;
    disappear();
}

void Thumbnail::appear(double side, double displayScale, bool fillsColumn)
{
    if (m_request)
        return;
    if (!m_image.isNull() && m_settled)
        return;
    if (!m_library || !m_asset.isValid())
        return;
    if (m_monitor)
        m_monitor->didStartLoad();
    m_settled = false;
    m_requestedSide = side * displayScale * (fillsColumn ? columnFactor : 1.0);
    // The manager delivers nothing after a cancellation, and the destructor
    // cancels, so the handler never outlives the tile.
    m_request = m_library->thumbnail(m_asset, m_requestedSide,
                                     [this](const QImage& image, bool degraded) { receive(image, degraded); });
}

void Thumbnail::receive(const QImage& image, bool degraded)
{
    if (!image.isNull()) {
        m_image = image;
        m_scaled = QPixmap();
    }
    if (!degraded) {
        const bool wasLoading = m_request.has_value();
        m_request.reset();
        m_settled = true;
        if (m_monitor && wasLoading)
            m_monitor->didFinishLoad();
    }
    // A final delivery changes the tile even without an image: it is settled,
    // and without any image it now says the photo cannot be read.
    if (onChange && (!image.isNull() || !degraded))
        onChange();
}

void Thumbnail::disappear()
{
    // Off screen the copy scaled for drawing is only weight: the grid keeps hundreds
    // of tiles, and scaling again takes a fraction of a millisecond.
    m_scaled = QPixmap();
    if (!m_request)
        return;
    if (m_library)
        m_library->imageManager().cancelImageRequest(*m_request);
    m_request.reset();
    if (m_monitor)
        m_monitor->didFinishLoad();
}

const QPixmap& Thumbnail::scaledFor(const QSize& devicePixels, qreal ratio)
{
    if (m_scaled.isNull() || m_scaled.size() != devicePixels) {
        // Aspect fill of a square: the centred square of the image, scaled once
        // here so that painting is a plain copy.
        const int shorter = std::min(m_image.width(), m_image.height());
        const QRect square((m_image.width() - shorter) / 2, (m_image.height() - shorter) / 2, shorter, shorter);
        const QImage cropped = m_image.copy(square);
        m_scaled = QPixmap::fromImage(cropped.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
    }
    return m_scaled;
}

void Thumbnail::paint(QPainter& painter, const QRect& rect, const Look& look)
{
    m_lastLook = look;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Everything below stays inside the square, so no clip is needed.
    // The placeholder shows where the photo does not cover it.
    if (m_image.isNull() || look.isMarkedForDeletion)
        painter.fillRect(rect, Appearance::emptyTileFill);
    if (!m_image.isNull()) {
        const QPixmap& pixmap = scaledFor(rect.size() * ratio, ratio);
        if (look.isMarkedForDeletion)
            painter.setOpacity(0.45);
        painter.drawPixmap(rect.topLeft(), pixmap);
        painter.setOpacity(1.0);
    } else if (m_settled) {
        Appearance::drawUnreadable(painter, rect);
    }

    const QRect inner = rect.adjusted(3, 3, -3, -3);
    if (look.isMarkedForDeletion) {
        const QPixmap chip = symbolChip(QStringLiteral("trash.fill"), 9, 1, red, 0.55, ratio);
        painter.drawPixmap(inner.right() + 1 - int(chip.width() / ratio), inner.top(), chip);
    }
    if (!look.badge.isEmpty() && (look.hovering || look.isFocus))
        drawTextChip(painter, look.badge, inner.topLeft());
    if (look.rating >= 1) {
        const QPixmap chip = symbolChip(QStringLiteral("star.fill"), 7, look.rating, yellow, 0.45, ratio);
        const int width = int(chip.width() / ratio);
        const int height = int(chip.height() / ratio);
        painter.drawPixmap(rect.center().x() + 1 - width / 2, inner.bottom() + 1 - height, chip);
    }
    if (look.representsBurst) {
        const QPixmap chip
            = symbolChip(QStringLiteral("square.stack.3d.down.right.fill"), 9, 1, Appearance::onPhoto, 0.55, ratio);
        painter.drawPixmap(inner.right() + 1 - int(chip.width() / ratio),
                           inner.bottom() + 1 - int(chip.height() / ratio), chip);
    }

    if (look.isSelected) {
        QColor tint = look.accent;
        tint.setAlphaF(0.22f);
        painter.fillRect(rect, tint);
    }
    // Rings drawn inside the edge.
    const auto ring = [&](const QColor& colour, int width) {
        painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), width), colour);
        painter.fillRect(QRect(rect.left(), rect.bottom() + 1 - width, rect.width(), width), colour);
        painter.fillRect(QRect(rect.left(), rect.top(), width, rect.height()), colour);
        painter.fillRect(QRect(rect.right() + 1 - width, rect.top(), width, rect.height()), colour);
    };
    if (look.isFocus)
        ring(yellow, 3);
    else if (look.isSelected)
        ring(look.accent, 2);
}

} // namespace corvellane
