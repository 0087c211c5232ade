#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace corvellane {

struct CatalogRow;

// The photos with sidecars still to be brought to their pair's stars
// (CatalogRow::owedSidecars), and which of them a round looks at: those new
// or changed since a round last did, in the order they came; at a retry also
// those tried at every retry (a write that failed for a cause that may pass
// while their folder can be written, another program's stars met), and those
// of the folders that can be written now. A photo whose folder cannot be
// written waits with its folder, unlooked at while it stands as it was: a
// round costs what changed and a question to each folder, however many are owed.
class OwedPairSidecars
{
public:
    // Takes the row as it stands now (`was`: as it stood before, when known):
    // one that owes and is new, or changed in what a round looks at (its
    // paths, rating, sidecars' identity, stars noted, what is owed and seen),
    // is looked at by the next round; one that owes nothing is forgotten.
    void note(const CatalogRow& row, const CatalogRow* was = nullptr);
    void forget(const QString& id);
    void clear();
    bool isEmpty() const { return m_owing.isEmpty(); }
    qsizetype size() const { return m_owing.size(); }
    bool contains(const QString& id) const { return m_owing.contains(id); }
    // Whether some photo is to be looked at by the next round.
    bool hasQueued() const { return !m_queued.isEmpty(); }
    // A retry: the photos tried at every retry, and those waiting for a folder
    // that can be written now, are looked at by this round too.
    void retry(const std::function<bool(const QString& folder)>& writable);
    // Takes out up to `most` photos to look at, in the order they came.
    QStringList take(qsizetype most);
    // After a look at an owing photo: it waits for `folder` to take writes, or
    // is tried again at every retry, or is looked at again by the next round.
    void wait(const QString& id, const QString& folder);
    void tryAgain(const QString& id);
    void queue(const QString& id);
    // For tests: how many photos wait for their folder.
    qsizetype waiting() const { return m_waitingIn.size(); }

private:
    // Out of the waiting and the tried again, wherever it is.
    void unplace(const QString& id);

    QSet<QString> m_owing;
    std::deque<QString> m_queue;
    QSet<QString> m_queued;
    QSet<QString> m_again;
    QHash<QString, QSet<QString>> m_waiting; // by folder
    QHash<QString, QString> m_waitingIn; // each photo's folder
};

} // namespace corvellane
