#include "ui/filters/DisclosureHeader.h"

#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace corvellane {

namespace {

constexpr int chevronSide = 9;

} // namespace

DisclosureHeader::DisclosureHeader(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(chevronSide, chevronSide);
    layout->addWidget(m_chevron);
    m_title = new QLabel(title, this);
    layout->addWidget(m_title);
    layout->addStretch(1);
    layout->addSpacing(8);
    m_number = new QLabel(this);
    m_number->setFont(Appearance::caption());
    layout->addWidget(m_number);
    for (QLabel* label : {m_chevron, m_title, m_number}) {
        Appearance::setTextColour(label, Appearance::secondaryText());
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    showChevron();
}

void DisclosureHeader::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    showChevron();
}

void DisclosureHeader::setNumber(qint64 number)
{
    m_number->setText(QString::number(number));
}

QString DisclosureHeader::numberText() const
{
    return m_number->text();
}

void DisclosureHeader::showChevron()
{
    // One glyph, turned a quarter about its centre when open.
    QPixmap pixmap
        = Symbols::icon(u"chevron.right", Appearance::secondaryText(), chevronSide).pixmap(chevronSide, chevronSide);
    if (m_open) {
        QPixmap turned(pixmap.size());
        turned.setDevicePixelRatio(pixmap.devicePixelRatio());
        turned.fill(Qt::transparent);
        QPainter painter(&turned);
        const QPointF centre(chevronSide / 2.0, chevronSide / 2.0);
        painter.translate(centre);
        painter.rotate(90);
        painter.translate(-centre);
        painter.drawPixmap(0, 0, pixmap);
        painter.end();
        pixmap = turned;
    }
    m_chevron->setPixmap(pixmap);
    setAccessibleDescription(m_open ? tr("open") : tr("closed"));
}

QSize DisclosureHeader::sizeHint() const
{
    return layout()->sizeHint();
}

QSize DisclosureHeader::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void DisclosureHeader::paintEvent(QPaintEvent*)
{
    // The labels draw everything; the header itself is only the click area.
}

} // namespace corvellane
