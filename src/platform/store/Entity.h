#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace corvellane {

class PersistentModel;

// How one model type is laid out in the store: a table named after the type,
// an integer primary key "id" and one column per field, in field order.
struct EntityColumn
{
    const char* name;
    const char* sqlType; // "TEXT", "REAL", "INTEGER", "BLOB"
    const char* sqlDefault; // literal used for the column's DEFAULT clause
    bool nullable = false;
    // A column added after stores were written without it: such a store is
    // still ours and gains the column, with its default, when it opens.
    bool addedLater = false;
};

struct Entity
{
    const char* name;
    std::vector<EntityColumn> columns;
    int uniqueColumn = -1; // index into columns of the field that is unique, or -1
    PersistentModel* (*make)() = nullptr;
    // How an insert folds into a row another context saved meanwhile under the
    // same unique value. Without a rule the incoming values replace the row.
    // With one, the columns in `versionedColumns` (bit i: column i) take the
    // incoming values only where `newerWhen` holds (SQL over the stored row,
    // named by the table, and `excluded`, the incoming one), so an older
    // change never overwrites a newer one; every other column takes the
    // incoming value unless that is the column's default, so neither side's
    // other values are lost.
    const char* newerWhen = nullptr;
    quint64 versionedColumns = 0;
    // The same rule for an update of a saved object: with `updateWhen` set
    // (SQL over the stored row, named by the table, and `excluded`, the
    // object's values of the versioned columns), a save that changes any
    // versioned column writes all of them only where it holds, checked inside
    // the save's transaction; where it does not, the row keeps its values and
    // the object reads them back after the commit. A change of another column
    // in the same save is written in any case.
    const char* updateWhen = nullptr;

    QByteArray createTableSql() const;
    QByteArray addColumnSql(const EntityColumn& column) const;
    QByteArray selectColumnsSql() const; // "id, col1, col2, ..."
    // The same list with NULL in place of every field not in `fields`, so
    // column positions stay those of the full list while large unneeded
    // values (JSON, blobs) are never read.
    QByteArray selectColumnsSql(const std::vector<int>& fields) const;
};

} // namespace corvellane
