#pragma once

#include "platform/store/ModelChanges.h"
#include "platform/store/PersistentModel.h"
#include "platform/store/SqliteConnection.h"
#include "platform/store/StoreError.h"

#include <QObject>
#include <QSet>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvellane {

class ModelContainer;

template<class T>
struct [[nodiscard]] FetchResult
{
    std::vector<T*> objects;
    std::optional<StoreError> error;

    bool ok() const { return !error.has_value(); }
};

// One connection to the store, confined to one thread, with an identity map
// (one object per row) and the changes not yet saved. Fetches see the
// context's own unsaved inserts and changes; `save()` writes them in one
// transaction or, on failure, keeps them pending.
class ModelContext : public QObject
{
    Q_OBJECT

public:
    ~ModelContext() override;

    ModelContainer* container() const { return m_container; }
    quint64 contextID() const { return m_id; }
    bool isMain() const { return m_isMain; }

    template<class T>
    T* insert(std::unique_ptr<T> object)
    {
        T* raw = object.get();
        insertObject(std::move(object));
        return raw;
    }
    // Deletes the object's row at the next save.
    void remove(PersistentModel* object);

    bool hasChanges() const;
    // Writes every pending change in one transaction. The main context does
    // not wait for the program's own background writer of the store: its
    // changes are then owed, kept pending and saved on the GUI thread once
    // that writer's transaction ends (see `isOwing`), and the save reports
    // success; `owedSaved` or `owedFailed` tells how it ended.
    [[nodiscard]] std::optional<StoreError> save();
    // Main context: changes accepted by a save are still owed to the store.
    bool isOwing() const { return m_owing; }
    // Drops every unsaved change: inserts are discarded, removals undone, and
    // changed objects take their stored values again. For a caller whose save
    // failed and who must not leave a change the store never kept. An error
    // when the stored values could not be read; those objects stay changed.
    [[nodiscard]] std::optional<StoreError> rollback();

    template<class T>
    FetchResult<T> fetchAll()
    {
        return cast<T>(fetchObjects(T::staticEntity(), {}, {}, {}));
    }
    // Objects whose field equals the value.
    template<class T>
    FetchResult<T> fetchWhere(int field, const QVariant& value)
    {
        return cast<T>(fetchEqual(T::staticEntity(), field, value));
    }
    // Objects whose text field is one of the values, in one query.
    template<class T>
    FetchResult<T> fetchWhereIn(int field, const QSet<QString>& values)
    {
        return cast<T>(fetchIn(T::staticEntity(), field, values));
    }
    // Objects of rows matching `where` (SQL over stored values) whose current
    // values also satisfy `predicate`; the two must say the same thing.
    template<class T>
    FetchResult<T> fetch(const QByteArray& where, const QVariantList& binds, std::function<bool(const T&)> predicate)
    {
        return cast<T>(fetchObjects(T::staticEntity(), where, binds, [predicate](const PersistentModel& object) {
            return predicate(static_cast<const T&>(object));
        }));
    }
    // Empty when the count could not be read (logged), never zero for it.
    template<class T>
    std::optional<qint64> count()
    {
        return countRows(T::staticEntity());
    }

    using Predicate = std::function<bool(const PersistentModel&)>;
    FetchResult<PersistentModel> fetchObjects(const Entity& entity, const QByteArray& where, const QVariantList& binds,
                                              const Predicate& predicate);

    // Reads stored rows without making objects, for bulk read-only work off the
    // GUI thread; unsaved changes of this context are not seen.
    [[nodiscard]] std::optional<StoreError> readRows(const Entity& entity, const QByteArray& where,
                                                     const QVariantList& binds,
                                                     const std::function<void(const StoreRow&)>& visit);
    // The same, reading only `fields`; the others read as null. Rows come in
    // the order of their ids unless `inIDOrder` is false, which lets SQLite
    // answer from an index holding the fields instead of reading every row.
    [[nodiscard]] std::optional<StoreError> readRows(const Entity& entity, const std::vector<int>& fields,
                                                     const QByteArray& where, const QVariantList& binds,
                                                     const std::function<void(const StoreRow&)>& visit,
                                                     bool inIDOrder = true);

    // The object of a stored row, loading it when this context has not yet.
    PersistentModel* object(const Entity& entity, qint64 id);
    // The objects of many stored rows, loading those not yet loaded in one
    // query; on a failed read `error` is set and only loaded objects return.
    QHash<qint64, PersistentModel*> objects(const Entity& entity, const QSet<qint64>& ids,
                                            std::optional<StoreError>* error = nullptr);

    // Called by PersistentModel when one of its fields is set.
    void objectChanged(PersistentModel* object);

    // While held, the views over this context keep the news of its saves and
    // hear it once released: a run of saves that is one change to the user
    // redraws once. Each hold needs its release.
    void holdNews();
    void releaseNews();
    bool newsHeld() const { return m_newsHolds > 0; }

signals:
    // Main context: a save of any context has been applied to its objects.
    void merged(const corvellane::ModelChanges& changes);
    // The last hold of the news was released.
    void newsReleased();
    // Main context: the owed changes are stored now, by a later save or by
    // the one made once the background writer ended.
    void owedSaved();
    // Main context: a save holding the owed changes failed, or they were
    // rolled back before one was made; they are not stored. When the failed
    // save was a caller's, that caller also hears of it.
    void owedFailed(const corvellane::StoreError& error);

private:
    [[nodiscard]] std::optional<StoreError> readRowsSelecting(const Entity& entity, const QByteArray& columns,
                                                              const QByteArray& where, const QVariantList& binds,
                                                              const std::function<void(const StoreRow&)>& visit,
                                                              bool inIDOrder = true);
    friend class ModelContainer;
    ModelContext(ModelContainer* container, quint64 id, bool isMain);
    [[nodiscard]] std::optional<StoreError> openConnection(const QString& uri,
                                                           int lockWaitMs = SqliteConnection::defaultLockWaitMs);

    template<class T>
    static FetchResult<T> cast(FetchResult<PersistentModel>&& result)
    {
        FetchResult<T> typed;
        typed.error = std::move(result.error);
        typed.objects.reserve(result.objects.size());
        for (PersistentModel* object : result.objects)
            typed.objects.push_back(static_cast<T*>(object));
        return typed;
    }

    // The owed changes, saved on the GUI thread; a failure is rolled back, as
    // no caller is left to do so. With `turnWaitMs` the save waits that long
    // for a background writer rather than owing again.
    void saveOwed(int turnWaitMs = 0);
    [[nodiscard]] std::optional<StoreError> saveTaking(int turnWaitMs);
    [[nodiscard]] std::optional<StoreError> writeTransaction(QHash<PersistentModel*, qint64>& assigned,
                                                             ModelChanges& changes);

    [[nodiscard]] std::optional<StoreError> dropChanges();
    void insertObject(std::unique_ptr<PersistentModel> object);
    FetchResult<PersistentModel> fetchWithSql(const Entity& entity, const QByteArray& sql, const QVariantList& binds,
                                              const Predicate& predicate);
    FetchResult<PersistentModel> fetchWithSql(const Entity& entity, const QByteArray& sql,
                                              const std::function<void(sqlite3_stmt*)>& bind,
                                              const Predicate& predicate);
    FetchResult<PersistentModel> fetchEqual(const Entity& entity, int field, const QVariant& value);
    FetchResult<PersistentModel> fetchIn(const Entity& entity, int field, const QSet<QString>& values);
    std::optional<qint64> countRows(const Entity& entity);
    PersistentModel* materialize(const Entity& entity, const StoreRow& row);
    void mergeChanges(const ModelChanges& changes);
    void bury(PersistentModel* object);
    [[nodiscard]] std::optional<StoreError> writeChanges(QHash<PersistentModel*, qint64>& assigned,
                                                         ModelChanges& changes);
    const QByteArray& insertSql(const Entity& entity);
    // The insert that takes over a row saved meanwhile; only for an entity with a unique column.
    const QByteArray& upsertSql(const Entity& entity);
    [[nodiscard]] std::optional<StoreError> upsertRow(const PersistentModel& object, qint64* id);
    const QByteArray& updateSql(const Entity& entity, quint64 fields);
    // The update of the versioned columns, only where the entity's `updateWhen` holds.
    const QByteArray& versionedUpdateSql(const Entity& entity);

    struct EntityObjects
    {
        std::unordered_map<qint64, std::unique_ptr<PersistentModel>> byID;
    };

    ModelContainer* m_container;
    quint64 m_id;
    bool m_isMain;
    SqliteConnection m_connection;
    std::unordered_map<const Entity*, EntityObjects> m_objects;
    std::vector<std::unique_ptr<PersistentModel>> m_inserted; // pending inserts, in order
    std::vector<PersistentModel*> m_folded; // inserts of the save under way that met a row saved elsewhere
    std::vector<PersistentModel*> m_refused; // updates of the save under way that a newer stored row refused
    QSet<PersistentModel*> m_changed; // saved objects with unsaved changes
    QSet<PersistentModel*> m_deleted; // saved objects to delete
    // Objects no longer in the identity map (deleted, or folded into another
    // object's row); kept alive because callers may still hold them.
    std::vector<std::unique_ptr<PersistentModel>> m_graveyard;
    // Statement texts, built once per type and per set of changed fields.
    QHash<const Entity*, QByteArray> m_insertSql;
    QHash<const Entity*, QByteArray> m_upsertSql;
    QHash<std::pair<const Entity*, quint64>, QByteArray> m_updateSql;
    QHash<const Entity*, QByteArray> m_versionedUpdateSql;
    int m_newsHolds = 0;
    bool m_owing = false;
};

} // namespace corvellane
