#pragma once

#include "model/RangeSliderGeometry.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace corvellane {

// Chooses a closed interval of a continuous scale with two handles over a
// histogram of how the photos spread on it. It knows nothing of measures:
// the owner hands in the range, the bounds and the histogram, and hears of
// each drag step through rangeEdited. Pointer drags only; a handle follows the
// pointer's movement from where it stood, never jumping to the press point.
class RangeSlider : public QWidget
{
    Q_OBJECT
public:
    using Range = FilterChoice::Range;
    using Sizes = RangeSliderGeometry::Sizes;

    explicit RangeSlider(Sizes sizes = {}, QWidget* parent = nullptr);

    Range range() const { return m_range; }
    Range bounds() const { return m_bounds; }
    const std::vector<qint64>& histogram() const { return m_histogram; }
    // The layout at the current width.
    RangeSliderGeometry geometryNow() const;
    // The part a drag under way holds; none while idle.
    RangeSliderGeometry::Part dragging() const { return m_part; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setRange(const corvellane::FilterChoice::Range& range);
    void setBounds(const corvellane::FilterChoice::Range& bounds);
    void setHistogram(const std::vector<qint64>& histogram);

signals:
    // Every step of a drag, the press included; the slider already shows it.
    void rangeEdited(const corvellane::FilterChoice::Range& range);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(double x);
    void write(const Range& range);

    Sizes m_sizes;
    Range m_range;
    Range m_bounds;
    std::vector<qint64> m_histogram;
    // The range when the drag under way began, and where the pointer was pressed.
    std::optional<Range> m_dragStart;
    double m_pressX = 0;
    RangeSliderGeometry::Part m_part = RangeSliderGeometry::Part::none;
};

} // namespace corvellane
