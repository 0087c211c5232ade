#include "ui/import/ImportViewer.h"

#include "import/ImportImages.h"
#include "ui/common/Appearance.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"

#include <QKeyEvent>
#include <QPainter>

namespace corvellane {

namespace {

QImage inMemory(const QString& path)
{
    if (QImage large = ImportImages::frames().find(ImportImages::key(path, ImportImages::viewerSide)); !large.isNull())
        return large;
    return ImportImages::thumbnails().find(ImportImages::key(path, ImportImages::gridSide));
}

} // namespace

ImportViewer::ImportViewer(QWidget* parent)
    : QWidget(parent)
    , m_spinner(new Spinner(24, this))
{
    setObjectName(QStringLiteral("importViewer"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_spinner->hide();
}

ImportViewer::~ImportViewer()
{
    m_task.cancel();
}

void ImportViewer::setItem(const ImportItem& item, const ImportDecision& decision,
                           const std::vector<ImportItem>& neighbours)
{
    const bool same = m_item && m_item->id == item.id;
    m_item = item;
    m_decision = decision;
    m_neighbours = neighbours;
    update();
    if (!same && isVisible())
        start();
}

void ImportViewer::setDecision(const ImportDecision& decision)
{
    if (decision == m_decision)
        return;
    m_decision = decision;
    update();
}

void ImportViewer::start()
{
    if (!m_item)
        return;
    // At once the best image at hand, so the previous photo never lingers.
    setImage(inMemory(m_item->url));
    const QString path = m_item->url;
    std::vector<QString> ahead;
    for (const ImportItem& neighbour : m_neighbours)
        ahead.push_back(neighbour.url);
    m_task.replace([this, path, ahead](Cancellation cancellation) -> QCoro::Task<> {
        QCoro::Task<QImage> loading = ImportImages::load(path, ImportImages::viewerSide);
        const QImage large = co_await loading;
        if (cancellation.isCancelled())
            co_return;
        if (!large.isNull())
            setImage(large);
        // The photo on screen first, then its neighbours one at a time; each
        // stays in the frame cache for when the user moves there.
        for (const QString& next : ahead) {
            if (cancellation.isCancelled())
                co_return;
            QCoro::Task<QImage> warming = ImportImages::load(next, ImportImages::viewerSide);
            co_await warming;
        }
    });
}

void ImportViewer::setImage(const QImage& image)
{
    m_image = image;
    m_fitted = QPixmap();
    m_fittedFor = QSize();
    m_spinner->setVisible(m_image.isNull() && m_item);
    update();
}

QString ImportViewer::capsuleText() const
{
    QString text = m_decision.stars >= 1 ? QString(m_decision.stars, QChar(u'★')) : QStringLiteral("☆");
    if (m_decision.rejected)
        text += QStringLiteral("  ") + tr("left out");
    return text;
}

void ImportViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Appearance::photoBackdrop);
    if (!m_image.isNull()) {
        const qreal ratio = devicePixelRatioF();
        // Scaled once per size of the view: compared by the size asked for, as the
        // pixmap's own size can differ from it by rounding.
        const QSize wanted = size() * ratio;
        if (m_fitted.isNull() || m_fittedFor != wanted) {
            const QSize target = m_image.size().scaled(wanted, Qt::KeepAspectRatio);
            m_fitted = QPixmap::fromImage(m_image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            m_fitted.setDevicePixelRatio(ratio);
            m_fittedFor = wanted;
        }
        const QSizeF shown = QSizeF(m_fitted.size()) / ratio;
        painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), m_fitted);
    }
    if (!m_item)
        return;

    // The capsule: stars in yellow, then "left out" with its cross in red.
    QFont font = painter.font();
    font.setPixelSize(20);
    const QFontMetrics metrics(font);
    const QString stars = m_decision.stars >= 1 ? QString(m_decision.stars, QChar(u'★')) : QStringLiteral("☆");
    const QString leftOut = tr("left out");
    const int gap = 10;
    const int symbol = metrics.height();
    int content = metrics.horizontalAdvance(stars);
    if (m_decision.rejected)
        content += gap + symbol + 4 + metrics.horizontalAdvance(leftOut);
    const QSize capsule(content + 28, metrics.height() + 12);
    const QRect box((width() - capsule.width()) / 2, height() - 16 - capsule.height(), capsule.width(),
                    capsule.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::hudFill);
    painter.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
    painter.setFont(font);
    int x = box.left() + 14;
    painter.setPen(Appearance::yellow);
    painter.drawText(QRect(x, box.top(), metrics.horizontalAdvance(stars), box.height()), Qt::AlignVCenter, stars);
    x += metrics.horizontalAdvance(stars);
    if (m_decision.rejected) {
        const QColor red = Appearance::red;
        x += gap;
        Symbols::draw(painter, u"xmark.circle.fill",
                      QRectF(x, box.top() + (box.height() - symbol) / 2.0, symbol, symbol), red);
        x += symbol + 4;
        painter.setPen(red);
        painter.drawText(QRect(x, box.top(), metrics.horizontalAdvance(leftOut) + 2, box.height()), Qt::AlignVCenter,
                         leftOut);
    }
}

void ImportViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void ImportViewer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    start();
}

void ImportViewer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_task.cancel();
}

void ImportViewer::keyPressEvent(QKeyEvent* event)
{
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvellane
