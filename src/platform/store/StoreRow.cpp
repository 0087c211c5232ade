/*
 * Reads typed values from the row a statement currently stands on, and converts string lists to
 * and from JSON text. It holds no data of its own, so stepping or resetting the statement changes
 * what the getters return.
 */
#include "platform/store/StoreRow.h"

#include "platform/store/SqliteConnection.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

namespace corvellane {

qint64 StoreRow::id() const
{
    return sqlite3_column_int64(m_statement, 0);
}

QString StoreRow::text(int field) const
{
    return SqliteConnection::text(m_statement, field + 1);
}

double StoreRow::real(int field) const
{
    return sqlite3_column_double(m_statement, field + 1);
}

qint64 StoreRow::integer(int field) const
{
    return sqlite3_column_int64(m_statement, field + 1);
}

QByteArray StoreRow::blob(int field) const
{
    return SqliteConnection::blob(m_statement, field + 1);
}

QByteArrayView StoreRow::blobView(int field) const
{
    // The view points into memory SQLite owns; another read of this column in a different type may
    // also invalidate it.
    const void* data = sqlite3_column_blob(m_statement, field + 1);
    if (!data)
        return {};
    return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(m_statement, field + 1));
}

bool StoreRow::isNull(int field) const
{
    return sqlite3_column_type(m_statement, field + 1) == SQLITE_NULL;
}

std::optional<double> StoreRow::optionalReal(int field) const
{
    // NULL is checked before the read, because sqlite3_column_double would turn it into 0.0.
    if (isNull(field))
        return std::nullopt;
    return real(field);
}

std::optional<QString> StoreRow::optionalText(int field) const
{
    if (isNull(field))
        return std::nullopt;
    return text(field);
}

QStringList StoreRow::stringList(int field) const
{
    QStringList list;
    const QJsonDocument document = QJsonDocument::fromJson(text(field).toUtf8());
    // Text that is not a JSON array yields no elements, and elements that are not strings are
    // dropped: ["a",1,"b"] gives a and b.
    for (const QJsonValue& value : document.array())
        if (value.isString())
            list.append(value.toString());
    return list;
}

QString StoreRow::encodeStringList(const QStringList& list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

} // namespace corvellane
