#pragma once

#include "model/FilterChoice.h"
#include "model/FilterTally.h"
#include "model/QuickRange.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace corvellane {

class FeatureIndex;
class Filters;
class RangeSlider;
class Settings;

// The chosen measure's range: its name, the range the filter keeps, three
// quick ranges, a two-handle slider over the measure's histogram and an axis
// that tells which end is better. Shown only for a continuous measure whose
// values spread over an interval; otherwise it takes no space. Every drag step
// and quick range writes Filters::measureRanges at once.
class MeasureSlider : public QWidget
{
    Q_OBJECT
public:
    MeasureSlider(Filters& filters, FeatureIndex& features, Settings& settings, QWidget* parent = nullptr);

    // Whether the chosen measure has a slider now (the widget's own visibility
    // also depends on its parent's).
    bool hasSlider() const { return m_shown; }
    QString titleText() const;
    QString rangeText() const;
    QString lowText() const;
    QString highText() const;
    QString arrowText() const;
    RangeSlider* slider() const { return m_slider; }
    QToolButton* quickRanges() const { return m_quickRanges; }

    // Runs one quick range on the chosen measure, as its menu item does.
    void applyQuickRange(QuickRange::Kind kind);

public slots:
    // The slider shows no counts; the panel hands every piece the tally alike.
    void setTally(const corvellane::FilterTally& tally);
    // Reads the chosen measure, its range and its statistic afresh.
    void refresh();

protected:
    bool event(QEvent* event) override;

private:
    void write(const FilterChoice::Range& range);

    Filters& m_filters;
    FeatureIndex& m_features;
    bool m_shown = false;
    QLabel* m_title = nullptr;
    QLabel* m_range = nullptr;
    QToolButton* m_quickRanges = nullptr;
    RangeSlider* m_slider = nullptr;
    QLabel* m_low = nullptr;
    QLabel* m_arrows = nullptr;
    QLabel* m_high = nullptr;
};

} // namespace corvellane
