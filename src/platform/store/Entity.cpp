/*
 * Builds a table's SQL from its column list. Both selects put id first and keep every position, so
 * the field at index i is read from result column i + 1.
 */
#include "platform/store/Entity.h"

#include <algorithm>

namespace corvellane {

QByteArray Entity::createTableSql() const
{
    QByteArray sql = "CREATE TABLE IF NOT EXISTS \"" + QByteArray(name) + "\" (id INTEGER PRIMARY KEY";
    for (int i = 0; i < int(columns.size()); ++i) {
        const EntityColumn& column = columns[size_t(i)];
        sql += ", \"" + QByteArray(column.name) + "\" " + column.sqlType;
        if (!column.nullable)
            sql += QByteArray(" NOT NULL DEFAULT ") + column.sqlDefault;
        // A uniqueColumn of -1 matches no index, so no column is unique.
        if (i == uniqueColumn)
            sql += " UNIQUE";
    }
    sql += ")";
    return sql;
}

QByteArray Entity::addColumnSql(const EntityColumn& column) const
{
    QByteArray sql
        = "ALTER TABLE \"" + QByteArray(name) + "\" ADD COLUMN \"" + QByteArray(column.name) + "\" " + column.sqlType;
    // SQLite accepts a new NOT NULL column only with a non-null default, which the rows already
    // stored then take.
    if (!column.nullable)
        sql += QByteArray(" NOT NULL DEFAULT ") + column.sqlDefault;
    return sql;
}

QByteArray Entity::selectColumnsSql() const
{
    QByteArray sql = "id";
    for (const EntityColumn& column : columns)
        sql += ", \"" + QByteArray(column.name) + "\"";
    return sql;
}

QByteArray Entity::selectColumnsSql(const std::vector<int>& fields) const
{
    QByteArray sql = "id";
    for (size_t i = 0; i < columns.size(); ++i) {
        const bool wanted = std::find(fields.begin(), fields.end(), int(i)) != fields.end();
        // For columns a, b, c and fields {1} the list is id, NULL, "b", NULL.
        sql += wanted ? ", \"" + QByteArray(columns[i].name) + "\"" : QByteArray(", NULL");
    }
    return sql;
}

} // namespace corvellane
