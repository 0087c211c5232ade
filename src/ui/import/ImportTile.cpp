#include "ui/import/ImportTile.h"

#include "import/ImportFacts.h"
#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace corvellane {

namespace {

// A text badge: the text on a capsule of black at 60 %, 5 points in from a corner.
void drawBadge(QPainter& painter, const QRect& tile, Qt::Alignment corner, const QString& text, const QFont& font,
               const QColor& colour)
{
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
    const int x = corner & Qt::AlignLeft ? tile.left() + ImportTile::badgeInset
                                         : tile.right() + 1 - ImportTile::badgeInset - size.width();
    const int y = corner & Qt::AlignTop ? tile.top() + ImportTile::badgeInset
                                        : tile.bottom() + 1 - ImportTile::badgeInset - size.height();
    const QRectF capsule(QPointF(x, y), QSizeF(size));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::tileScrim);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(capsule, Qt::AlignCenter, text);
}

// A symbol cut out of a filled disc: the disc in `disc`, the mark white.
void drawCircleSymbol(QPainter& painter, const QRect& tile, Qt::Alignment corner, QStringView symbol,
                      const QColor& disc)
{
    const int side = 20; // title3
    const int x = corner & Qt::AlignLeft ? tile.left() + ImportTile::badgeInset
                                         : tile.right() + 1 - ImportTile::badgeInset - side;
    const int y = corner & Qt::AlignTop ? tile.top() + ImportTile::badgeInset
                                        : tile.bottom() + 1 - ImportTile::badgeInset - side;
    const QRectF area(x, y, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::onPhoto);
    painter.drawEllipse(area.adjusted(3, 3, -3, -3));
    Symbols::draw(painter, symbol, area, disc);
}

void drawSpinner(QPainter& painter, const QRect& tile)
{
    const int side = std::min(16, tile.width() / 3);
    const QRectF ring(tile.center().x() - side / 2.0, tile.center().y() - side / 2.0, side, side);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Appearance::ringInk, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, 90 * 16, 270 * 16);
}

} // namespace

ImportTile::ImportTile(const ImportItem& item, const QImage& image)
    : m_item(item)
    , m_kind(ImportFacts::kind(item))
    , m_image(image)
{
}

void ImportTile::setImage(const QImage& image)
{
    m_image = image;
    m_fitted = QPixmap();
    m_fittedFor = QSize();
}

const QPixmap& ImportTile::fitted(const QSize& devicePixels, qreal ratio)
{
    // Scaled once per tile size, so scrolling only blits. Compared by the size
    // asked for: the scaled pixmap's own size can differ from it by rounding.
    if (m_fitted.isNull() || m_fittedFor != devicePixels) {
        const QSize target = m_image.size().scaled(devicePixels, Qt::KeepAspectRatio);
        m_fitted = QPixmap::fromImage(m_image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_fitted.setDevicePixelRatio(ratio);
        m_fittedFor = devicePixels;
    }
    return m_fitted;
}

void ImportTile::paint(QPainter& painter, const QRect& rect, const ImportDecision& decision, bool isCurrent)
{
    painter.save();
    // The square and the picture are whole pixels: only the badges are smoothed.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (decision.rejected)
        painter.setOpacity(rejectedOpacity);
    painter.fillRect(rect, Appearance::photoBackdrop);
    if (hasImage()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
        const QPixmap& pixmap = fitted(rect.size() * ratio, ratio);
        const QSizeF size = QSizeF(pixmap.size()) / ratio;
        painter.drawPixmap(QPoint(rect.left() + int(rect.width() - size.width()) / 2,
                                  rect.top() + int(rect.height() - size.height()) / 2),
                           pixmap);
    } else {
        drawSpinner(painter, rect);
    }
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);

    QFont caption = QApplication::font();
    caption.setPixelSize(10);
    if (decision.stars > 0)
        drawBadge(painter, rect, Qt::AlignBottom | Qt::AlignLeft, QString(decision.stars, QChar(u'★')), caption,
                  Appearance::yellow);
    if (m_kind) {
        QFont small = caption;
        small.setPixelSize(9);
        small.setWeight(QFont::DemiBold);
        drawBadge(painter, rect, Qt::AlignTop | Qt::AlignLeft, *m_kind, small,
                  QApplication::palette().color(QPalette::WindowText));
    }
    if (decision.imported)
        drawCircleSymbol(painter, rect, Qt::AlignBottom | Qt::AlignRight, u"checkmark.circle.fill", Appearance::green);
    if (decision.rejected)
        drawCircleSymbol(painter, rect, Qt::AlignTop | Qt::AlignRight, u"xmark.circle.fill", Appearance::red);
    if (isCurrent) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QApplication::palette().color(QPalette::Highlight), frameWidth));
        painter.drawRect(
            QRectF(rect).adjusted(frameWidth / 2.0, frameWidth / 2.0, -frameWidth / 2.0, -frameWidth / 2.0));
    }
    painter.restore();
}

} // namespace corvellane
