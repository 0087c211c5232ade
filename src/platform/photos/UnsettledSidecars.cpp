/*
 * Keeps every note in two structures: a map sorted by time, which answers what is due, and a hash
 * from photo id to its iterator in that map, which finds a photo's note without a search. Whatever
 * changes one must change the other, or the hash would hold an iterator to an erased node.
 */
#include "platform/photos/UnsettledSidecars.h"

#include "platform/photos/CatalogRow.h"
#include "platform/photos/FolderScanner.h"

namespace corvellane {

void UnsettledSidecars::note(const CatalogRow& row)
{
    auto known = m_byID.find(row.id);
    if (known != m_byID.end()) {
        if (known.value()->first == row.sidecarNotedAt)
            return;
        // Erasing leaves other iterators valid; only this one dangles until replaced or removed
        // below.
        m_byTime.erase(known.value());
        if (row.sidecarNotedAt == 0) {
            m_byID.erase(known);
            return;
        }
        known.value() = m_byTime.emplace(row.sidecarNotedAt, row.id);
        return;
    }
    if (row.sidecarNotedAt != 0)
        m_byID.insert(row.id, m_byTime.emplace(row.sidecarNotedAt, row.id));
}

void UnsettledSidecars::forget(const QString& id)
{
    auto known = m_byID.find(id);
    if (known == m_byID.end())
        return;
    m_byTime.erase(known.value());
    m_byID.erase(known);
}

void UnsettledSidecars::clear()
{
    m_byTime.clear();
    m_byID.clear();
}

qint64 UnsettledSidecars::dueThrough(qint64 now)
{
    return now - FolderScanner::unsettledNanoseconds;
}

std::optional<qint64> UnsettledSidecars::soonest(qint64 now) const
{
    // With a span of 10 and now at 100, notes through 90 are due, 95 waits, and 101 is due too, so
    // it yields none.
    const auto waiting = m_byTime.upper_bound(dueThrough(now));
    if (waiting == m_byTime.end() || waiting->first > now)
        return std::nullopt;
    return FolderScanner::unsettledFor(waiting->first, now);
}

bool UnsettledSidecars::hasDue(qint64 now) const
{
    return !m_byTime.empty() && (m_byTime.begin()->first <= dueThrough(now) || m_byTime.rbegin()->first > now);
}

QStringList UnsettledSidecars::takeDue(qint64 now, qsizetype most)
{
    QStringList due;
    const auto take = [&](ByTime::iterator from, ByTime::iterator to) {
        while (from != to && due.size() < most) {
            due.append(from->second);
            // Goes before the erase, which destroys the id being read.
            m_byID.remove(from->second);
            from = m_byTime.erase(from);
        }
    };
    take(m_byTime.begin(), m_byTime.upper_bound(dueThrough(now)));
    take(m_byTime.upper_bound(now), m_byTime.end());
    return due;
}

} // namespace corvellane
