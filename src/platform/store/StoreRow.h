#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3_stmt;

namespace corvellane {

// Typed reads of one result row whose first column is the row id and whose
// following columns are a model's fields in order (field i at column i + 1).
class StoreRow
{
public:
    explicit StoreRow(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }

    qint64 id() const;
    QString text(int field) const;
    double real(int field) const;
    qint64 integer(int field) const;
    bool boolean(int field) const { return integer(field) != 0; }
    QByteArray blob(int field) const;
    // The blob without a copy; valid until the statement steps on.
    QByteArrayView blobView(int field) const;
    bool isNull(int field) const;
    std::optional<double> optionalReal(int field) const;
    std::optional<QString> optionalText(int field) const;
    // Lists are stored as JSON arrays of strings; anything else reads as empty.
    QStringList stringList(int field) const;

    static QString encodeStringList(const QStringList& list);

private:
    sqlite3_stmt* m_statement;
};

} // namespace corvellane
