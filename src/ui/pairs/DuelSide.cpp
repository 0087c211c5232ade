#include "ui/pairs/DuelSide.h"

#include "photos/PairReview.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace corvellane {

DuelSide::DuelSide(PhotoLibrary* library, bool isChampion, QWidget* parent)
    : QWidget(parent)
    , m_isChampion(isChampion)
{
    setObjectName(isChampion ? QStringLiteral("championSide") : QStringLiteral("challengerSide"));
    setMinimumSize(80, 60);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_image = new AssetImage(library, this);
    m_image->setTargetSize(PairReview::imageSize);
    m_image->setChrome(true);
    // The pane takes every click, on the photo and beside it alike.
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_image);

    if (isChampion) {
        m_badge = new QLabel(tr("current leader"), this);
        m_badge->setObjectName(QStringLiteral("leaderBadge"));
        QFont font = m_badge->font();
        font.setPixelSize(10);
        font.setWeight(QFont::DemiBold);
        m_badge->setFont(font);
        m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_badge->setContentsMargins(8, 3, 8, 3);
        m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; }")
                                   .arg(Appearance::css(Appearance::onYellow),
                                        Appearance::css(Appearance::faded(Appearance::yellow, 0.85)))
                                   .arg((m_badge->fontMetrics().height() + 6) / 2));
        m_badge->adjustSize();
        m_badge->raise();
        placeBadge();
    }
}

void DuelSide::setAsset(const Asset& asset)
{
    m_image->setAsset(asset);
}

const Asset& DuelSide::asset() const
{
    return m_image->asset();
}

void DuelSide::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit picked();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DuelSide::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click would otherwise count as a press of
    // its own and settle the next duel, one the user has not seen yet.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void DuelSide::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

void DuelSide::placeBadge()
{
    if (!m_badge)
        return;
    // Centred, 8 points below the top edge.
    m_badge->move((width() - m_badge->width()) / 2, 8);
}

} // namespace corvellane
