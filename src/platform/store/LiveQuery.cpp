/*
 * Holds the matching objects by row id, filled by a full fetch and then adjusted from the rows
 * each merged save names. Both paths record what changed in a delta and ask for a notification,
 * which is queued so that several saves in one event-loop turn are told once. While the context
 * holds its news the change stays owed, and the release asks again.
 */
#include "platform/store/LiveQuery.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <utility>

namespace corvellane {

LiveQuery::LiveQuery(ModelContext* mainContext, const Entity& entity, QByteArray where, Predicate predicate,
                     QObject* parent)
    : QObject(parent)
    , m_context(mainContext)
    , m_entity(entity)
    , m_where(std::move(where))
    , m_predicate(std::move(predicate))
{
    connect(m_context, &ModelContext::merged, this, &LiveQuery::apply);
    connect(m_context, &ModelContext::newsReleased, this, [this] {
        if (m_changeOwed)
            scheduleChanged();
    });
    reload();
}

bool LiveQuery::contains(const PersistentModel* object) const
{
    // Compares pointers, so another context's object with the same row id is no member; an unsaved
    // one has id 0, which is never a key.
    return object && m_results.value(object->persistentID()) == object;
}

void LiveQuery::reload()
{
    auto result = m_context->fetchObjects(m_entity, m_where, {}, m_predicate);
    if (!result.ok()) {
        Log::error(
            LogCategory::store,
            QStringLiteral("live query of %1 failed: %2").arg(QLatin1String(m_entity.name), result.error->message));
        // After a failed fetch the previous results and delta stand.
        return;
    }
    QMap<qint64, PersistentModel*> fresh;
    for (PersistentModel* object : result.objects)
        if (object->persistentID() != 0) // unsaved inserts join when they are saved
            fresh.insert(object->persistentID(), object);
    if (fresh != m_results) {
        m_results = std::move(fresh);
        // A reset covers the whole list, so ids gathered before it are dropped.
        m_delta = {true, {}};
        scheduleChanged();
    }
}

LiveQuery::Delta LiveQuery::takeDelta()
{
    return std::exchange(m_delta, Delta{});
}

void LiveQuery::apply(const ModelChanges& changes)
{
    auto it = changes.entities.constFind(QByteArray(m_entity.name));
    if (it == changes.entities.cend())
        return;
    bool changedAny = false;
    // An update can make a row join or leave, so updated rows are tested just like inserted ones.
    const QSet<qint64> touched = it->inserted + it->updated;
    std::optional<StoreError> error;
    const QHash<qint64, PersistentModel*> objects = m_context->objects(m_entity, touched, &error);
    if (error)
        Log::error(LogCategory::store,
                   QStringLiteral("live query of %1 cannot read saved rows: %2")
                       .arg(QLatin1String(m_entity.name), error->message));
    for (qint64 id : touched) {
        PersistentModel* object = objects.value(id);
        // A row that could not be read is not a row that went away.
        if (!object && error)
            continue;
        // A row that was read without error but has no object, or no longer matches, leaves
        // through the branch below.
        if (object && !object->isDeleted() && m_predicate(*object)) {
            // A member whose values changed is a change of the list too.
            m_results.insert(id, object);
            m_delta.ids.insert(id);
            changedAny = true;
        } else if (m_results.remove(id) > 0) {
            m_delta.ids.insert(id);
            changedAny = true;
        }
    }
    for (qint64 id : it->deleted) {
        if (m_results.remove(id) > 0) {
            m_delta.ids.insert(id);
            changedAny = true;
        }
    }
    if (changedAny)
        scheduleChanged();
}

void LiveQuery::scheduleChanged()
{
    m_changeOwed = true;
    // Already posted, the waiting call tells this change too; held, the owed flag alone carries it
    // to the release.
    if (m_changePosted || m_context->newsHeld())
        return;
    m_changePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePosted = false;
            // Held since it was posted: told at the release instead.
            if (!m_changeOwed || m_context->newsHeld())
                return;
            // Cleared before the signal, so a change made by a slot is owed anew and posts its own
            // call.
            m_changeOwed = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

} // namespace corvellane
