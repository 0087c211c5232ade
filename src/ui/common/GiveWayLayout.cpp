#include "ui/common/GiveWayLayout.h"

#include <QWidget>

#include <algorithm>
#include <utility>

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

void GiveWayLayout::setOverflow(QWidget* widget)
{
    delete m_overflow;
    addChildWidget(widget);
    // Shown by the layout once something gives way.
    widget->hide();
    m_overflow = new QWidgetItem(widget);
    invalidate();
}

QLayoutItem* GiveWayLayout::itemAt(int index) const
{
    if (index == m_items.size())
        return m_overflow;
    return m_items.value(index);
}

QLayoutItem* GiveWayLayout::takeAt(int index)
{
    if (index == m_items.size())
        return std::exchange(m_overflow, nullptr);
    if (index < 0 || index >= m_items.size())
        return nullptr;
    m_ranks.removeAt(index);
    return m_items.takeAt(index);
}

int GiveWayLayout::count() const
{
    return int(m_items.size()) + (m_overflow ? 1 : 0);
}

int GiveWayLayout::overflowWidth() const
{
    // The item of a hidden widget has no size; the widget's own hint is what it needs once shown.
    return m_overflow ? m_overflow->widget()->sizeHint().width() : 0;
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
    // No width but the kept controls' and the overflow's: the rest gives way.
    // Height enough for any one control.
    int height = 0;
    int width = 0;
    int kept = 0;
    bool givesWay = false;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        height = std::max(height, item->minimumSize().height());
        if (m_kept.contains(item->widget())) {
            width += item->sizeHint().width();
            ++kept;
        } else {
            givesWay = true;
        }
    }
    if (m_overflow && givesWay) {
        width += overflowWidth();
        height = std::max(height, m_overflow->widget()->minimumSizeHint().height());
        ++kept;
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, kept - 1) * std::max(0, spacing()) + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

void GiveWayLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QList<const QWidget*> fitted = std::exchange(m_fitting, {});
    const QRect room = contentsRect();
    const int gap = std::max(0, spacing());

    QList<qsizetype> byRank;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!m_items[i]->isEmpty())
            byRank.append(i);
    }
    const auto isKept = [this](qsizetype i) { return m_kept.contains(m_items[i]->widget()); };
    std::stable_sort(byRank.begin(), byRank.end(), [&](qsizetype a, qsizetype b) {
        return isKept(a) != isKept(b) ? isKept(a) : m_ranks[a] > m_ranks[b];
    });
    // Keeps the highest ranks while they fit; once one does not, every lower one gives way too.
    int used = 0;
    const auto fit = [&](int width) {
        QList<bool> kept(m_items.size(), false);
        used = 0;
        qsizetype fitting = 0;
        for (const qsizetype i : byRank) {
            const int need = m_items[i]->sizeHint().width() + (used > 0 ? gap : 0);
            if (used + need > width)
                break;
            used += need;
            kept[i] = true;
            ++fitting;
        }
        return std::pair{kept, fitting == byRank.size()};
    };
    auto [kept, all] = fit(room.width());
    const bool overflowing = m_overflow && !all;
    if (overflowing)
        kept = fit(room.width() - overflowWidth() - gap).first;

    // The kept ones in their own order, flush with the trailing edge, the overflow after them.
    const int overflowRoom = overflowing ? overflowWidth() + (used > 0 ? gap : 0) : 0;
    int x = room.right() + 1 - used - overflowRoom;
    const auto placed = [&](const QLayoutItem* item, int width) {
        const int height = std::min(room.height(), std::max(item->minimumSize().height(), item->sizeHint().height()));
        return QRect(x, room.top() + (room.height() - height) / 2, width, height);
    };
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        QLayoutItem* item = m_items[i];
        if (item->isEmpty())
            continue;
        if (!kept[i]) {
            item->setGeometry(QRect(room.left(), room.top(), 0, 0));
            continue;
        }
        const int width = item->sizeHint().width();
        item->setGeometry(placed(item, width));
        x += width + gap;
        if (QWidget* widget = item->widget())
            m_fitting.append(widget);
    }
    bool overflowChanged = false;
    if (m_overflow) {
        QWidget* more = m_overflow->widget();
        overflowChanged = more->isHidden() == overflowing;
        more->setVisible(overflowing);
        if (overflowing) {
            x = room.right() + 1 - overflowWidth();
            more->setGeometry(placed(m_overflow, overflowWidth()));
        }
    }
    if (overflowChanged || m_fitting != fitted)
        emit arranged();
}

bool GiveWayLayout::fits(const QWidget* widget) const
{
    return m_fitting.contains(widget);
}

QList<QWidget*> GiveWayLayout::givenWay() const
{
    QList<QWidget*> went;
    for (const QLayoutItem* item : m_items) {
        QWidget* widget = item->widget();
        if (widget && !item->isEmpty() && !m_fitting.contains(widget))
            went.append(widget);
    }
    return went;
}

} // namespace corvellane
