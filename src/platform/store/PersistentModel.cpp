#include "platform/store/PersistentModel.h"

#include "platform/store/ModelContext.h"

namespace corvellane {

PersistentModel::~PersistentModel() = default;

void PersistentModel::fieldChanged(int field)
{
    m_changed |= quint64(1) << field;
    if (m_context)
        m_context->objectChanged(this);
}

} // namespace corvellane
