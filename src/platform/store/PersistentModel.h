#pragma once

#include "platform/store/Entity.h"
#include "platform/store/StoreRow.h"

#include <QObject>
#include <QVariant>

struct sqlite3_stmt;

namespace corvellane {

class ModelContext;

// Base of the stored model types. An object belongs to the context that
// fetched or inserted it; each row of a context is one object, so objects
// compare by identity. Setters notify their field's observers and record the
// change with the context; `readRow` applies values read from the store.
class PersistentModel : public QObject
{
    Q_OBJECT

public:
    ~PersistentModel() override;

    virtual const Entity& entity() const = 0;
    // The field's value as it is bound into SQL (QString, double, qint64, bool, QByteArray, or null).
    virtual QVariant columnValue(int field) const = 0;
    // Binds the field into parameter `index` of a statement. The default goes
    // through columnValue(); models written in bulk bind their types directly.
    virtual void bindColumn(sqlite3_stmt* statement, int index, int field) const;
    // Applies a stored row; fields whose bit is set in `keep` hold unsaved local
    // changes and keep their value.
    virtual void readRow(const StoreRow& row, quint64 keep) = 0;

    // The row id once the object has been saved, 0 before.
    qint64 persistentID() const { return m_id; }
    ModelContext* modelContext() const { return m_context; }
    bool isDeleted() const { return m_deleted; }
    quint64 changedFields() const { return m_changed; }

protected:
    explicit PersistentModel(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    void fieldChanged(int field);

    // Sets a field from a setter: stores, records the change, notifies.
    template<class Model, class Value>
    bool assign(Value& member, const Value& value, int field, void (Model::*notify)())
    {
        if (member == value)
            return false;
        member = value;
        fieldChanged(field);
        emit(static_cast<Model*>(this)->*notify)();
        return true;
    }

    // Sets a field from the store: notifies, records nothing.
    template<class Model, class Value>
    void load(quint64 keep, Value& member, const Value& value, int field, void (Model::*notify)())
    {
        if ((keep & (quint64(1) << field)) || member == value)
            return;
        member = value;
        emit(static_cast<Model*>(this)->*notify)();
    }

private:
    friend class ModelContext;
    ModelContext* m_context = nullptr;
    qint64 m_id = 0;
    quint64 m_changed = 0;
    bool m_deleted = false;
};

} // namespace corvellane
