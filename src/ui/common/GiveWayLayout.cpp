#include "ui/common/GiveWayLayout.h"

#include <QWidget>

#include <algorithm>

namespace corvellane {

GiveWayLayout::GiveWayLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

GiveWayLayout::~GiveWayLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void GiveWayLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    m_ranks.append(int(m_items.size()));
}

void GiveWayLayout::addWidget(QWidget* widget, int rank)
{
    QLayout::addWidget(widget);
    m_ranks.last() = rank;
}

void GiveWayLayout::keep(QWidget* widget)
{
    m_kept.append(widget);
    invalidate();
}

QLayoutItem* GiveWayLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem* GiveWayLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    m_ranks.removeAt(index);
    return m_items.takeAt(index);
}

int GiveWayLayout::count() const
{
    return int(m_items.size());
}

Qt::Orientations GiveWayLayout::expandingDirections() const
{
    return {};
}

QSize GiveWayLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, shown - 1) * std::max(0, spacing()) + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

QSize GiveWayLayout::minimumSize() const
{
    // No width but the kept controls': the rest gives way. Height enough for any one control.
    int height = 0;
    int width = 0;
    int kept = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        height = std::max(height, item->minimumSize().height());
        if (m_kept.contains(item->widget())) {
            width += item->sizeHint().width();
            ++kept;
        }
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, kept - 1) * std::max(0, spacing()) + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

void GiveWayLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    m_fitting.clear();
    const QRect room = contentsRect();
    const int gap = std::max(0, spacing());

    // Keep the highest ranks while they fit; once one does not, every lower one gives way too.
    QList<qsizetype> byRank;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!m_items[i]->isEmpty())
            byRank.append(i);
    }
    const auto isKept = [this](qsizetype i) { return m_kept.contains(m_items[i]->widget()); };
    std::stable_sort(byRank.begin(), byRank.end(), [&](qsizetype a, qsizetype b) {
        return isKept(a) != isKept(b) ? isKept(a) : m_ranks[a] > m_ranks[b];
    });
    QList<bool> kept(m_items.size(), false);
    int used = 0;
    for (const qsizetype i : byRank) {
        const int need = m_items[i]->sizeHint().width() + (used > 0 ? gap : 0);
        if (used + need > room.width())
            break;
        used += need;
        kept[i] = true;
    }

    // The kept ones in their own order, flush with the trailing edge.
    int x = room.right() + 1 - used;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        QLayoutItem* item = m_items[i];
        if (item->isEmpty())
            continue;
        if (!kept[i]) {
            item->setGeometry(QRect(room.left(), room.top(), 0, 0));
            continue;
        }
        const int width = item->sizeHint().width();
        const int height = std::min(room.height(), std::max(item->minimumSize().height(), item->sizeHint().height()));
        item->setGeometry(QRect(x, room.top() + (room.height() - height) / 2, width, height));
        x += width + gap;
        if (QWidget* widget = item->widget())
            m_fitting.append(widget);
    }
}

bool GiveWayLayout::fits(const QWidget* widget) const
{
    return m_fitting.contains(widget);
}

} // namespace corvellane
