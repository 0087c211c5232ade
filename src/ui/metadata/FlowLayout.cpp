#include "ui/metadata/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace corvellane {

FlowLayout::FlowLayout(int spacing, QWidget* parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

std::vector<FlowLayout::Placement> FlowLayout::arrange(const std::vector<QSize>& sizes, int width, int spacing)
{
    std::vector<Placement> placements;
    placements.reserve(sizes.size());
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int w = sizes[i].width();
        const int h = sizes[i].height();
        if (x > 0 && x + w > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        placements.push_back({int(i), x, y, h});
        x += w + spacing;
        rowHeight = std::max(rowHeight, h);
    }
    return placements;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::spacing() const
{
    return m_spacing;
}

std::vector<QSize> FlowLayout::itemSizes() const
{
    std::vector<QSize> sizes;
    sizes.reserve(size_t(m_items.size()));
    for (const QLayoutItem* item : m_items)
        sizes.push_back(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    return sizes;
}

int FlowLayout::heightFor(int width) const
{
    const std::vector<QSize> sizes = itemSizes();
    const std::vector<Placement> placements = arrange(sizes, width, m_spacing);
    // The bottom of the last placement, as the items of one layout are of one height.
    return placements.empty() ? 0 : placements.back().y + placements.back().height;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return heightFor(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    return QSize(defaultWidth, heightForWidth(defaultWidth));
}

QSize FlowLayout::minimumSize() const
{
    // Any width will do: an item wider than the row overflows rather than widening the column.
    return QSize(0, 0);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const std::vector<QSize> sizes = itemSizes();
    for (const Placement& p : arrange(sizes, area.width(), m_spacing))
        m_items[p.index]->setGeometry(QRect(area.topLeft() + QPoint(p.x, p.y), sizes[size_t(p.index)]));
}

} // namespace corvellane
