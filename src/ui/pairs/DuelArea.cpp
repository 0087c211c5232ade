#include "ui/pairs/DuelArea.h"

#include "model/PairRules.h"
#include "ui/common/Appearance.h"
#include "ui/pairs/DuelSide.h"

#include <QBoxLayout>

namespace corvellane {

DuelArea::DuelArea(PhotoLibrary* library, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("duelArea"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Appearance::photoBackdrop);
    setPalette(palette);

    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    m_champion = new DuelSide(library, true, this);
    m_challenger = new DuelSide(library, false, this);
    m_layout->addWidget(m_champion, 1);
    m_layout->addWidget(m_challenger, 1);
    connect(m_champion, &DuelSide::picked, this, [this] { emit picked(true); });
    connect(m_challenger, &DuelSide::picked, this, [this] { emit picked(false); });
}

void DuelArea::setPhotos(const Asset& champion, const Asset& challenger)
{
    m_champion->setAsset(champion);
    m_challenger->setAsset(challenger);
    arrange();
}

void DuelArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void DuelArea::arrange()
{
    const Asset& a = m_champion->asset();
    const Asset& b = m_challenger->asset();
    const bool stacked = PairRules::shouldStack(QSize(a.pixelWidth, a.pixelHeight), QSize(b.pixelWidth, b.pixelHeight),
                                                QSizeF(size()));
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    m_layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

} // namespace corvellane
