#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace corvellane {

struct CatalogRow;

// The photos whose sidecars were noted within a tick of their change
// (CatalogRow::sidecarNotedAt), in the order of their notes. What is due to be
// read once more is found without a look at every row: settling the sidecars
// the program wrote costs in proportion to how many it wrote, however large
// the library.
class UnsettledSidecars
{
public:
    // Takes the row's note as it stands: kept (in place of an earlier one of
    // the same photo) while within a tick, dropped once noted for good.
    void note(const CatalogRow& row);
    void forget(const QString& id);
    void clear();
    qsizetype size() const { return m_byID.size(); }
    // Nanoseconds from `now` (the file system's clock) until the earliest
    // note not due yet falls due; none when none waits.
    std::optional<qint64> soonest(qint64 now) const;
    bool hasDue(qint64 now) const;
    // Takes out up to `most` photos whose notes are due at `now`, the oldest first.
    QStringList takeDue(qint64 now, qsizetype most);

private:
    using ByTime = std::multimap<qint64, QString>;
    // Notes up to this time are due; so are those after `now`, whose clock was set back since.
    static qint64 dueThrough(qint64 now);
    ByTime m_byTime; // the time of each note, its photo's id
    QHash<QString, ByTime::iterator> m_byID;
};

} // namespace corvellane
