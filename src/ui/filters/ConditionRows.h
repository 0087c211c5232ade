#pragma once

#include "model/FilterChoice.h"
#include "model/FilterTally.h"

#include <QWidget>

#include <array>

namespace corvellane {

class FilterRow;
class Filters;

// The five condition rows that open the "System measures" section: no
// condition, blurry, badly exposed, closed eyes, screenshots, each with the
// number of photos it would show. A click makes that condition the current
// one; "no condition" also drops the chosen measure, and is off while one is.
class ConditionRows : public QWidget
{
    Q_OBJECT

public:
    explicit ConditionRows(Filters& filters, QWidget* parent = nullptr);

    FilterRow* row(FilterChoice::Feature feature) const { return m_rows[size_t(feature)]; }

public slots:
    void setTally(const FilterTally& tally);

private:
    void refresh();

    Filters& m_filters;
    std::array<FilterRow*, 5> m_rows{};
};

} // namespace corvellane
