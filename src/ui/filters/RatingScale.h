#pragma once

#include "model/FilterChoice.h"
#include "model/FilterTally.h"

#include <QWidget>

#include <array>

class QLabel;

namespace corvellane {

class Filters;

// The "Rating" section's scale: one cell per grade (to delete, unrated, 0 to
// 5 stars) with the number of photos it would show, and a sentence on what is
// chosen. A click on a cell puts its grade into the filter or takes it out.
class RatingScale : public QWidget
{
    Q_OBJECT

public:
    explicit RatingScale(Filters& filters, QWidget* parent = nullptr);

    // The short count under a cell: 999, 1,5k, 10,0k, 12k.
    static QString countText(qint64 count);
    // The sentence under the scale for that choice.
    static QString summary(const FilterChoice::Grades& grades);

    // The cell of a grade, for tests.
    QWidget* cell(FilterChoice::Grade grade) const;
    QString cellText(FilterChoice::Grade grade) const;
    QLabel* summaryLabel() const { return m_summary; }

public slots:
    void setTally(const FilterTally& tally);

private:
    class Cell;
    void refresh();

    Filters& m_filters;
    std::array<Cell*, 8> m_cells{};
    QLabel* m_summary;
};

} // namespace corvellane
