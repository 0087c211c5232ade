#include "ui/filters/MeasureSlider.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"
#include "ui/filters/RangeSlider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvellane {

namespace {

// Two places and a full stop whatever the locale.
QString twoPlaces(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

MeasureSlider::MeasureSlider(Filters& filters, FeatureIndex& features, Settings&, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
    , m_features(features)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    m_title = new QLabel(this);
    QFont titleFont = Appearance::caption();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setTextFormat(Qt::PlainText);
    m_range = new QLabel(this);
    m_range->setFont(Appearance::caption());
    Appearance::setTextColour(m_range, Appearance::secondaryText());
    names->addWidget(m_title);
    names->addWidget(m_range);
    titleRow->addLayout(names, 1);
    titleRow->addSpacing(6);

    m_quickRanges = new QToolButton(this);
    m_quickRanges->setAutoRaise(true);
    m_quickRanges->setPopupMode(QToolButton::InstantPopup);
    m_quickRanges->setIcon(Symbols::icon(u"ellipsis.circle", Appearance::secondaryText(), 14));
    m_quickRanges->setToolTip(tr("quick ranges"));
    m_quickRanges->setAccessibleName(tr("quick ranges"));
    // The arrow of a menu button would only crowd the symbol.
    m_quickRanges->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(m_quickRanges);
    for (const QuickRange::Kind kind : QuickRange::all())
        menu->addAction(QuickRange::label(kind), this, [this, kind] { applyQuickRange(kind); });
    m_quickRanges->setMenu(menu);
    titleRow->addWidget(m_quickRanges, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);

    m_slider = new RangeSlider(RangeSlider::Sizes{12, 20, 8}, this);
    column->addWidget(m_slider);
    connect(m_slider, &RangeSlider::rangeEdited, this, &MeasureSlider::write);

    auto* axis = new QHBoxLayout;
    m_low = new QLabel(this);
    m_arrows = new QLabel(this);
    m_high = new QLabel(this);
    for (QLabel* label : {m_low, m_arrows, m_high}) {
        label->setFont(Appearance::axisFont());
        Appearance::setTextColour(label, Appearance::tertiaryLabel);
    }
    axis->addWidget(m_low);
    axis->addStretch(1);
    axis->addWidget(m_arrows);
    axis->addStretch(1);
    axis->addWidget(m_high);
    column->addLayout(axis);

    connect(&m_filters, &Filters::measureChanged, this, &MeasureSlider::refresh);
    connect(&m_filters, &Filters::measureRangesChanged, this, &MeasureSlider::refresh);
    connect(&m_features, &FeatureIndex::revisionChanged, this, &MeasureSlider::refresh);
    refresh();
}

QString MeasureSlider::titleText() const
{
    return m_title->text();
}
QString MeasureSlider::rangeText() const
{
    return m_range->text();
}
QString MeasureSlider::lowText() const
{
    return m_low->text();
}
QString MeasureSlider::highText() const
{
    return m_high->text();
}
QString MeasureSlider::arrowText() const
{
    return m_arrows->text();
}

void MeasureSlider::setTally(const FilterTally&)
{
}

void MeasureSlider::refresh()
{
    const Measure* measure = m_filters.activeMeasure();
    const auto stat = measure ? m_features.stats().find(measure->code) : m_features.stats().end();
    // Only a scale with room on it: a NaN bound fails this test too.
    m_shown = measure && measure->kind == Measure::Kind::continuous && stat != m_features.stats().end()
        && stat->second.min < stat->second.max;
    // A widget without a parent would show as a window of its own: it is
    // only ever hidden then, and shown once it is placed.
    if (parentWidget())
        setVisible(m_shown);
    else if (!m_shown)
        hide();
    if (!m_shown)
        return;

    const double lo = double(stat->second.min);
    const double hi = double(stat->second.max);
    const FilterChoice::Range range = m_filters.range(*measure, m_features);
    m_title->setText(measure->displayName());
    m_range->setText(tr("from %1 to %2").arg(twoPlaces(range.lower), twoPlaces(range.upper)));
    m_slider->setBounds({lo, hi});
    m_slider->setHistogram(stat->second.histogram);
    m_slider->setRange(range);
    m_low->setText(twoPlaces(lo));
    m_high->setText(twoPlaces(hi));
    m_arrows->setText(measure->higherIsBetter ? tr("← worse · better →") : tr("← better · worse →"));
}

bool MeasureSlider::event(QEvent* event)
{
    // Mid-reparenting the widget is still a window: show it only once placed.
    if (event->type() == QEvent::ParentChange)
        QMetaObject::invokeMethod(this, &MeasureSlider::refresh, Qt::QueuedConnection);
    return QWidget::event(event);
}

void MeasureSlider::write(const FilterChoice::Range& range)
{
    const Measure* measure = m_filters.activeMeasure();
    if (!measure)
        return;
    FilterChoice::MeasureRanges ranges = m_filters.measureRanges();
    ranges[measure->code] = range;
    m_filters.setMeasureRanges(ranges);
}

void MeasureSlider::applyQuickRange(QuickRange::Kind kind)
{
    const Measure* measure = m_filters.activeMeasure();
    if (!measure || !m_shown)
        return;
    const auto stat = m_features.stats().find(measure->code);
    if (stat == m_features.stats().end())
        return;
    m_filters.setMeasureRanges(QuickRange::applied(kind, m_filters.measureRanges(), *measure, stat->second));
}

} // namespace corvellane
