#include "ui/window/ColumnSplitter.h"

#include <algorithm>

namespace corvellane {

ColumnSplitter::ColumnSplitter(int side, int comfortable, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_side(side)
    , m_comfortable(comfortable)
{
    // A width the user drags the column to is the one it returns to.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        if (const int width = sizes().value(m_side); width > 0)
            m_preferred = width;
    });
}

void ColumnSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    QWidget* column = widget(m_side);
    QList<int> widths = sizes();
    if (!column || column->isHidden() || widths.size() != 2 || widths.value(m_side) == 0 || m_preferred <= 0)
        return;
    const int total = widths[0] + widths[1];
    const int least = std::max(column->minimumWidth(), column->minimumSizeHint().width());
    const int most = std::min(column->maximumWidth(), total);
    const int side = std::clamp(std::min(m_preferred, total - m_comfortable), std::min(least, most), most);
    if (side == widths[m_side])
        return;
    widths[m_side] = side;
    widths[1 - m_side] = total - side;
    setSizes(widths);
}

} // namespace corvellane
