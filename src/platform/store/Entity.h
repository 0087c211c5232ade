#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace corvellane {

class PersistentModel;

// How one model type is laid out in the store: a table named after the type,
// an integer primary key "id" and one column per field, in field order.
struct EntityColumn
{
    const char* name;
    const char* sqlType;    // "TEXT", "REAL", "INTEGER", "BLOB"
    const char* sqlDefault; // literal used for the column's DEFAULT clause
    bool nullable = false;
};

struct Entity
{
    const char* name;
    std::vector<EntityColumn> columns;
    int uniqueColumn = -1; // index into columns of the field that is unique, or -1
    PersistentModel* (*make)() = nullptr;

    QByteArray createTableSql() const;
    QByteArray selectColumnsSql() const; // "id, col1, col2, ..."
};

} // namespace corvellane
