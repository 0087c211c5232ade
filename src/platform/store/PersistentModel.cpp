/*
 * Marks changed fields in a bit mask, tells the owning context, and binds fields through QVariant
 * by default.
 */
#include "platform/store/PersistentModel.h"

#include "platform/store/ModelContext.h"
#include "platform/store/SqliteConnection.h"

namespace corvellane {

PersistentModel::~PersistentModel() = default;

void PersistentModel::bindColumn(sqlite3_stmt* statement, int index, int field) const
{
    SqliteConnection::bind(statement, index, columnValue(field));
}

void PersistentModel::fieldChanged(int field)
{
    // Field 3 sets bit 3 (value 8), so field numbers must stay within 0 to 63.
    m_changed |= quint64(1) << field;
    if (m_context)
        m_context->objectChanged(this);
}

} // namespace corvellane
