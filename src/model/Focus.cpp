#include "model/Focus.h"

namespace corvellane {

Focus::Focus(QObject* parent)
    : QObject(parent)
{
}

void Focus::setID(const QString& value)
{
    if (m_id == value)
        return;
    m_id = value;
    emit idChanged();
}

void Focus::setSelection(const QSet<QString>& value)
{
    if (m_selection == value)
        return;
    m_selection = value;
    emit selectionChanged();
}

} // namespace corvellane
