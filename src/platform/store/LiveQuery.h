#pragma once

#include "platform/store/ModelContext.h"

#include <QMap>
#include <QObject>
#include <QSet>

#include <functional>
#include <vector>

namespace corvellane {

// The objects of one type that satisfy a predicate, kept current over the main
// context: loaded once, then updated from each save's changed rows only.
// Emits `changed()` at most once per event-loop turn, and not while the
// context holds its news (once when it lets them go).
class LiveQuery : public QObject
{
    Q_OBJECT

public:
    using Predicate = std::function<bool(const PersistentModel&)>;

    // `where` is the SQL form of `predicate` over stored values, for the first load.
    LiveQuery(ModelContext* mainContext, const Entity& entity, QByteArray where, Predicate predicate,
              QObject* parent = nullptr);

    template<class T>
    static LiveQuery* make(ModelContext* mainContext, const QByteArray& where, std::function<bool(const T&)> predicate,
                           QObject* parent = nullptr)
    {
        return new LiveQuery(
            mainContext, T::staticEntity(), where,
            [predicate](const PersistentModel& object) { return predicate(static_cast<const T&>(object)); }, parent);
    }

    template<class T>
    std::vector<T*> results() const
    {
        std::vector<T*> typed;
        typed.reserve(size_t(m_results.size()));
        for (PersistentModel* object : m_results)
            typed.push_back(static_cast<T*>(object));
        return typed;
    }
    int count() const { return int(m_results.size()); }
    bool contains(const PersistentModel* object) const;
    // The member with this row id, or null.
    PersistentModel* result(qint64 id) const { return m_results.value(id); }

    // What changed since the last call: the row ids that joined, left or
    // changed values, or `reset` when the whole list must be read again (the
    // first call, or after a reload). Lets a view update a few entries instead
    // of re-indexing thousands after every key press.
    struct Delta
    {
        bool reset = false;
        QSet<qint64> ids;
    };
    Delta takeDelta();

    // Reloads from the store, for a first load that failed or a caller that
    // changed objects without saving.
    void reload();

signals:
    void changed();

private:
    void apply(const ModelChanges& changes);
    void scheduleChanged();

    ModelContext* m_context;
    const Entity& m_entity;
    QByteArray m_where;
    Predicate m_predicate;
    QMap<qint64, PersistentModel*> m_results; // by row id, so results keep store order
    bool m_changeOwed = false; // a change not yet told
    bool m_changePosted = false; // the telling waits for its turn
    Delta m_delta{true, {}};
};

} // namespace corvellane
