#include "ui/filters/ConditionRows.h"

#include "model/Filters.h"
#include "ui/filters/FilterLabels.h"
#include "ui/filters/FilterRow.h"

#include <QVBoxLayout>

namespace corvellane {

using Feature = FilterChoice::Feature;

ConditionRows::ConditionRows(Filters& filters, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const Feature feature : FilterChoice::allFeatures()) {
        auto* row = new FilterRow(FilterLabels::label(feature), this);
        row->setObjectName(QStringLiteral("condition-") + FilterChoice::rawValue(feature));
        m_rows[size_t(feature)] = row;
        column->addWidget(row);
        // A second click on the row that is on sets the same value again: a
        // condition is never switched off that way.
        connect(row, &FilterRow::clicked, this, [this, feature] {
            m_filters.setFeature(feature);
            if (feature == Feature::any)
                m_filters.setMeasure(std::nullopt);
        });
    }
    connect(&m_filters, &Filters::featureChanged, this, &ConditionRows::refresh);
    connect(&m_filters, &Filters::measureChanged, this, &ConditionRows::refresh);
    setTally(FilterTally{});
    refresh();
}

void ConditionRows::setTally(const FilterTally& tally)
{
    for (const Feature feature : FilterChoice::allFeatures())
        m_rows[size_t(feature)]->setCount(tally.featureCount(feature));
}

void ConditionRows::refresh()
{
    for (const Feature feature : FilterChoice::allFeatures()) {
        bool on = m_filters.feature() == feature;
        if (feature == Feature::any)
            on = on && !m_filters.measure();
        m_rows[size_t(feature)]->setOn(on);
    }
}

} // namespace corvellane
