#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QSet>

namespace corvellane {

// What one save wrote, by entity name: the row ids inserted, updated and deleted.
struct ModelChanges
{
    struct EntityChanges
    {
        QSet<qint64> inserted;
        QSet<qint64> updated;
        QSet<qint64> deleted;
    };

    quint64 originContext = 0; // the id of the context that saved; compare only
    QHash<QByteArray, EntityChanges> entities;

    bool isEmpty() const { return entities.isEmpty(); }
    bool touches(const char* entity) const { return entities.contains(QByteArray(entity)); }
};

} // namespace corvellane

Q_DECLARE_METATYPE(corvellane::ModelChanges)
