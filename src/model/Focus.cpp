#include "model/Focus.h"

namespace corvellane {

Focus::Focus(QObject* parent)
    : QObject(parent)
{
}

void Focus::setId(const QString& value)
{
    if (value == m_id)
        return;
    m_id = value;
    emit idChanged();
}

void Focus::setSelection(const QSet<QString>& value)
{
    if (value == m_selection)
        return;
    m_selection = value;
    emit selectionChanged();
}

} // namespace corvellane
