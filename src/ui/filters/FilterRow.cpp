#include "ui/filters/FilterRow.h"

#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

namespace corvellane {

namespace {

constexpr int indicatorSide = 11;

} // namespace

FilterRow::FilterRow(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(7);

    m_indicator = new QLabel(this);
    m_indicator->setFixedSize(indicatorSide, indicatorSide);
    m_title = Appearance::plainLabel(title, Appearance::body(), Appearance::sidebarLabel, this);
    m_title->setWordWrap(true);
    // Two lines at most; a longer title is cut after the second.
    m_title->setMaximumHeight(2 * m_title->fontMetrics().lineSpacing());
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_countLabel = Appearance::plainLabel(QString(), Appearance::caption(), Appearance::tertiaryLabel, this);
    m_countLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_countLabel->hide();

    row->addWidget(m_indicator, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addWidget(m_title, 1);
    row->addSpacing(10 - row->spacing());
    row->addWidget(m_countLabel, 0, Qt::AlignTop | Qt::AlignRight);
    restyle();
}

void FilterRow::setTitle(const QString& title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

QString FilterRow::title() const
{
    return m_title->text();
}

void FilterRow::setCount(std::optional<qint64> count)
{
    if (m_count == count && m_countLabel->isHidden() == !count)
        return;
    m_count = count;
    m_countLabel->setVisible(bool(count));
    if (count) {
        m_countLabel->setText(QLocale().toString(*count));
        Appearance::setTextColour(m_countLabel, *count == 0 ? Appearance::tertiaryLabel : Appearance::sidebarLabel);
    }
}

void FilterRow::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    restyle();
}

void FilterRow::restyle()
{
    m_indicator->setPixmap(Symbols::icon(m_on ? u"largecircle.fill.circle" : u"circle",
                                         m_on ? Appearance::accent : Appearance::faintLabel, indicatorSide)
                               .pixmap(indicatorSide, indicatorSide));
    Appearance::setTextColour(m_title, m_on ? Appearance::brightText : Appearance::sidebarLabel);
}

void FilterRow::paintEvent(QPaintEvent*)
{
    // No bezel: the labels are the whole look.
}

} // namespace corvellane
