/*
 * Counts changes until a batch is full, then saves the context and times the save. The first error
 * is kept: after it, note() and finish() return false without saving.
 */
#include "sync/BatchedSave.h"

#include "platform/store/ModelContext.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace corvellane {

BatchedSave::BatchedSave(ModelContext* context, int batch)
    : m_context(context)
    , m_batch(std::max(1, batch))
{
}

bool BatchedSave::note(int changes)
{
    if (m_error)
        return false;
    m_pending += changes;
    if (m_pending < m_batch)
        return true;
    return save();
}

bool BatchedSave::finish()
{
    if (m_error)
        return false;
    return save();
}

bool BatchedSave::save()
{
    m_pending = 0;
    // Taken out before the early return, so ids noted while the context has no changes are
    // dropped, not carried into a later batch.
    const QStringList rated = std::exchange(m_rated, {});
    if (!m_context || !m_context->hasChanges())
        return true;
    if (beforeCommit && !rated.isEmpty())
        beforeCommit(rated);
    QElapsedTimer timer;
    timer.start();
    m_error = m_context->save();
    m_longest = std::max(m_longest, double(timer.nsecsElapsed()) / 1e9);
    ++m_saves;
    return !m_error;
}

} // namespace corvellane
