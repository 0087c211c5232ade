#include "model/GridCursor.h"

#include "model/Focus.h"
#include "model/PhotoPosition.h"

#include <QSet>

#include <algorithm>

namespace corvellane {

GridCursor::GridCursor(Focus* focus)
    : m_focus(focus)
{
}

void GridCursor::setList(const Photos& list)
{
    m_list = list;
    m_lastIndex = -1;
}

int GridCursor::delta(Arrow arrow, int columns)
{
    const int row = std::max(1, columns);
    switch (arrow) {
    case Arrow::left:
        return -1;
    case Arrow::right:
        return 1;
    case Arrow::up:
        return -row;
    case Arrow::down:
        return row;
    }
    return 0;
}

qsizetype GridCursor::indexOf(const QString& id)
{
    if (id.isEmpty())
        return -1;
    if (m_lastIndex >= 0 && m_lastIndex < m_list.size() && m_lastIndexID == id
        && m_list[m_lastIndex].localIdentifier == id)
        return m_lastIndex;
    // Most look-ups follow a step of the focus: try next to the last one first.
    for (const qsizetype near : {m_lastIndex + 1, m_lastIndex - 1}) {
        if (near >= 0 && near < m_list.size() && m_list[near].localIdentifier == id) {
            m_lastIndex = near;
            m_lastIndexID = id;
            return near;
        }
    }
    const qsizetype found = positionIn(m_list, id);
    if (found >= 0) {
        m_lastIndex = found;
        m_lastIndexID = id;
    }
    return found;
}

std::optional<Asset> GridCursor::current()
{
    if (m_list.isEmpty())
        return std::nullopt;
    const qsizetype index = indexOf(m_focus->id());
    return m_list[index >= 0 ? index : 0];
}

qsizetype GridCursor::moveIn(const Photos& list, int delta)
{
    if (list.isEmpty())
        return -1;
    const QString focusID = m_focus->id();
    qsizetype start = list.items == m_list.items ? indexOf(focusID) : positionIn(list, focusID);
    if (start < 0)
        start = 0;
    const qsizetype target = std::clamp<qsizetype>(start + delta, 0, list.size() - 1);
    const QString id = list[target].localIdentifier;
    m_focus->setID(id);
    m_focus->setSelection({id});
    return target;
}

void GridCursor::pick(const QString& id)
{
    m_focus->setSelection({id});
    m_focus->setID(id);
}

void GridCursor::toggle(const QString& id)
{
    QSet<QString> selection = m_focus->selection();
    if (selection.remove(id)) {
        // The focus may go on naming the photo just taken out.
        m_focus->setSelection(selection);
        return;
    }
    selection.insert(id);
    m_focus->setSelection(selection);
    m_focus->setID(id);
}

bool GridCursor::extend(const QString& id)
{
    const qsizetype anchor = indexOf(m_focus->id());
    const qsizetype clicked = positionIn(m_list, id);
    if (anchor < 0 || clicked < 0) {
        pick(id);
        return false;
    }
    QSet<QString> selection = m_focus->selection();
    for (qsizetype i = std::min(anchor, clicked); i <= std::max(anchor, clicked); ++i)
        selection.insert(m_list[i].localIdentifier);
    m_focus->setSelection(selection);
    return true;
}

void GridCursor::selectAll()
{
    QSet<QString> all;
    all.reserve(m_list.size());
    for (qsizetype i = 0; i < m_list.size(); ++i)
        all.insert(m_list[i].localIdentifier);
    m_focus->setSelection(all);
}

void GridCursor::selectRange(qsizetype start, qsizetype count)
{
    QSet<QString> selection = m_focus->selection();
    const qsizetype end = std::min(start + count, m_list.size());
    for (qsizetype i = std::max<qsizetype>(start, 0); i < end; ++i)
        selection.insert(m_list[i].localIdentifier);
    m_focus->setSelection(selection);
}

QStringList GridCursor::targets() const
{
    const QSet<QString>& selection = m_focus->selection();
    if (!selection.isEmpty())
        return QStringList(selection.cbegin(), selection.cend());
    QStringList ids;
    ids.reserve(m_list.size());
    for (qsizetype i = 0; i < m_list.size(); ++i)
        ids.append(m_list[i].localIdentifier);
    return ids;
}

} // namespace corvellane
