#include "ui/filters/MeasureRow.h"

#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

namespace corvellane {

MeasureRow::MeasureRow(quint8 code, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_code(code)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(7);

    m_mark = new QLabel(this);
    m_mark->setFixedSize(11, 11);
    layout->addWidget(m_mark, 0, Qt::AlignTop);

    m_title = new QLabel(title, this);
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    // Given more height than its lines, a label centres them: the name would sit
    // below the mark and the count.
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At most two lines; a longer name is cut after the second.
    m_title->setMaximumHeight(2 * m_title->fontMetrics().lineSpacing() + 1);
    // Its height follows its width, as a wrapped label's does: a policy set
    // here must keep that, or the row is laid out for lines it does not have.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    m_title->setSizePolicy(policy);
    layout->addWidget(m_title, 1, Qt::AlignTop);

    layout->addSpacing(10);

    m_countLabel = new QLabel(this);
    m_countLabel->setFont(Appearance::caption());
    m_countLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(m_countLabel, 0, Qt::AlignTop | Qt::AlignRight);

    // Clicks anywhere on the row belong to the row, not to its labels.
    for (QLabel* label : {m_mark, m_title, m_countLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    showOn();
    setCount(0);
}

QString MeasureRow::title() const
{
    return m_title->text();
}

QString MeasureRow::countText() const
{
    return m_countLabel->text();
}

void MeasureRow::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    showOn();
}

void MeasureRow::showOn()
{
    const QColor markInk = m_on ? Appearance::accent : Appearance::secondaryText(0.35);
    m_mark->setPixmap(Symbols::icon(m_on ? u"largecircle.fill.circle" : u"circle", markInk, 11).pixmap(11, 11));
    Appearance::setTextColour(m_title, m_on ? Appearance::primaryLabel : Appearance::secondaryText());
    setAccessibleDescription(m_on ? tr("chosen") : QString());
}

void MeasureRow::setCount(qint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    m_countLabel->setText(QLocale().toString(count));
    Appearance::setTextColour(m_countLabel, count == 0 ? Appearance::tertiaryLabel : Appearance::secondaryText());
}

QSize MeasureRow::sizeHint() const
{
    return layout()->sizeHint();
}

QSize MeasureRow::minimumSizeHint() const
{
    return layout()->minimumSize();
}

bool MeasureRow::hasHeightForWidth() const
{
    return layout()->hasHeightForWidth();
}

int MeasureRow::heightForWidth(int width) const
{
    // As tall as the name's lines at this width (two at most), so a long name
    // is never cut and a short one leaves no empty line below it.
    return layout()->totalHeightForWidth(width);
}

void MeasureRow::paintEvent(QPaintEvent*)
{
    // The labels draw everything; the row itself is only the click area.
}

} // namespace corvellane
