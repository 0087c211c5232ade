/*
 * Sorts the owing photos for the rounds. A photo enters through note, which queues it; take hands
 * it out, and it then stays in m_owing until wait, tryAgain or queue files it again. The sets
 * tried at every retry and waiting for a folder are exclusive: unplace runs before a photo enters
 * either.
 */
#include "platform/photos/OwedPairSidecars.h"

#include "platform/photos/CatalogRow.h"

#include <utility>

namespace corvellane {

void OwedPairSidecars::note(const CatalogRow& row, const CatalogRow* was)
{
    if (row.owedSidecars == 0) {
        if (!m_owing.isEmpty())
            forget(row.id);
        return;
    }
    // What the notes of their sidecars alone changed (a second read once their
    // tick is past) is no change of what a round would find.
    const bool known = m_owing.contains(row.id);
    if (known && was && was->sidecarIdentity == row.sidecarIdentity && was->rating == row.rating
        && was->sidecarStars == row.sidecarStars && was->rawSidecarStars == row.rawSidecarStars
        && was->owedSidecars == row.owedSidecars && was->owedSeen == row.owedSeen
        && was->relativePath == row.relativePath && was->rawRelativePath == row.rawRelativePath)
        return;
    m_owing.insert(row.id);
    queue(row.id);
}

void OwedPairSidecars::forget(const QString& id)
{
    if (!m_owing.remove(id))
        return;
    unplace(id);
    // Left in the queue: a round taking it finds it owes nothing.
    m_queued.remove(id);
}

void OwedPairSidecars::clear()
{
    m_owing.clear();
    m_queue.clear();
    m_queued.clear();
    m_again.clear();
    m_waiting.clear();
    m_waitingIn.clear();
}

void OwedPairSidecars::retry(const std::function<bool(const QString& folder)>& writable)
{
    const QSet<QString> again = std::exchange(m_again, {});
    for (const QString& id : again)
        queue(id);
    for (auto folder = m_waiting.begin(); folder != m_waiting.end();) {
        if (writable && !writable(folder.key())) {
            ++folder;
            continue;
        }
        // The ids are moved out and the folder erased before anything is queued, so the unplace
        // inside queue finds no entry for them and leaves m_waiting, still being walked, alone.
        const QSet<QString> ids = std::move(folder.value());
        folder = m_waiting.erase(folder);
        for (const QString& id : ids) {
            m_waitingIn.remove(id);
            queue(id);
        }
    }
}

QStringList OwedPairSidecars::take(qsizetype most)
{
    QStringList taken;
    while (!m_queue.empty() && taken.size() < most) {
        QString id = std::move(m_queue.front());
        m_queue.pop_front();
        // Only an id still in m_queued counts. If A is forgotten and noted again, m_queue holds A
        // twice and m_queued once: the first entry is taken, the second dropped, and neither drop
        // counts towards `most`.
        if (m_queued.remove(id))
            taken.append(std::move(id));
    }
    return taken;
}

void OwedPairSidecars::wait(const QString& id, const QString& folder)
{
    if (!m_owing.contains(id))
        return;
    unplace(id);
    m_waiting[folder].insert(id);
    m_waitingIn.insert(id, folder);
}

void OwedPairSidecars::tryAgain(const QString& id)
{
    if (!m_owing.contains(id))
        return;
    unplace(id);
    m_again.insert(id);
}

void OwedPairSidecars::queue(const QString& id)
{
    if (!m_owing.contains(id) || m_queued.contains(id))
        return;
    unplace(id);
    m_queued.insert(id);
    m_queue.push_back(id);
}

void OwedPairSidecars::unplace(const QString& id)
{
    if (!m_again.isEmpty())
        m_again.remove(id);
    const auto waiting = m_waitingIn.constFind(id);
    if (waiting == m_waitingIn.cend())
        return;
    const auto folder = m_waiting.find(waiting.value());
    if (folder != m_waiting.end()) {
        folder->remove(id);
        // An emptied folder goes too, so that retry asks `writable` only about folders that photos
        // wait for.
        if (folder->isEmpty())
            m_waiting.erase(folder);
    }
    m_waitingIn.erase(waiting);
}

} // namespace corvellane
