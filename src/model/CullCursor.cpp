#include "model/CullCursor.h"

#include "model/PhotoPosition.h"

#include <QHash>

#include <algorithm>

namespace corvellane {

CullCursor::CullCursor(QObject* parent)
    : QObject(parent)
{
}

void CullCursor::setIndex(qsizetype value)
{
    if (value == m_index)
        return;
    m_index = value;
    emit indexChanged();
}

std::optional<Asset> CullCursor::current(const Photos& list) const
{
    if (m_index < 0 || m_index >= list.size())
        return std::nullopt;
    return list[m_index];
}

void CullCursor::realign(const Photos& list, qsizetype baseCount, const InLibrary& inLibrary)
{
    if (baseCount != m_lastBaseCount) {
        m_lastBaseCount = baseCount;
        const qsizetype found = positionIn(list, m_anchorID);
        const qsizetype neighbour = found >= 0 ? -1 : neighbourOfVanished(list, inLibrary);
        if (found >= 0) {
            setIndex(found);
        } else if (neighbour >= 0) {
            setIndex(neighbour);
            m_anchorID = list[neighbour].localIdentifier;
        } else {
            setIndex(0);
            m_anchorID.clear();
        }
    }
    const qsizetype count = list.size();
    if (count != m_lastCount) {
        m_lastCount = count;
        const qsizetype found = positionIn(list, m_anchorID);
        if (found >= 0)
            setIndex(found);
        else
            setIndex(std::min(std::max<qsizetype>(count - 1, 0), m_index));
    }
    m_lastList = list;
}

qsizetype CullCursor::neighbourOfVanished(const Photos& list, const InLibrary& inLibrary) const
{
    // Only a photo that left the library: one a search hides starts the list again.
    if (m_anchorID.isEmpty() || !inLibrary || inLibrary(m_anchorID))
        return -1;
    const qsizetype was = positionIn(m_lastList, m_anchorID);
    if (was < 0)
        return -1;
    QHash<QString, qsizetype> positions;
    positions.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        positions.insert(list[i].localIdentifier, i);
    // The next photo still there, else the one before, as a deletion here moves on.
    for (qsizetype i = was + 1; i < m_lastList.size(); ++i)
        if (const auto at = positions.constFind(m_lastList[i].localIdentifier); at != positions.cend())
            return at.value();
    for (qsizetype i = was - 1; i >= 0; --i)
        if (const auto at = positions.constFind(m_lastList[i].localIdentifier); at != positions.cend())
            return at.value();
    return -1;
}

bool CullCursor::step(const Photos& list, int delta)
{
    if (list.isEmpty())
        return false;
    const qsizetype target = std::clamp<qsizetype>(m_index + delta, 0, list.size() - 1);
    setIndex(target);
    m_anchorID = list[target].localIdentifier;
    return true;
}

bool CullCursor::pick(const Photos& list, qsizetype position)
{
    if (position < 0 || position >= list.size())
        return false;
    setIndex(position);
    m_anchorID = list[position].localIdentifier;
    return true;
}

bool CullCursor::moveTo(const Photos& list, const QString& id)
{
    const qsizetype found = positionIn(list, id);
    if (found < 0)
        return false;
    setIndex(found);
    m_anchorID = id;
    return true;
}

void CullCursor::reset()
{
    setIndex(0);
    m_anchorID.clear();
}

void CullCursor::appear(const Photos& list, const QString& focusID, qsizetype baseCount)
{
    const qsizetype found = positionIn(list, focusID);
    if (found >= 0)
        setIndex(found);
    m_anchorID = focusID;
    m_lastBaseCount = baseCount;
    m_lastCount = list.size();
}

} // namespace corvellane
