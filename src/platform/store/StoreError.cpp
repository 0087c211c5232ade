/*
 * Sorts SQLite result codes into the kinds of StoreError, so callers can tell an unusable file
 * from a passing condition.
 */
#include "platform/store/StoreError.h"

#include <sqlite3.h>

namespace corvellane {

StoreError StoreError::fromSqlite(int code, const QString& message)
{
    StoreError error;
    error.sqliteCode = code;
    error.message = message;
    // Only the low byte picks the kind, while sqliteCode keeps the full value: SQLITE_IOERR_READ
    // is 266, 266 & 0xff is 10, SQLITE_IOERR, hence unavailable.
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
        error.kind = Kind::unusable;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
        error.kind = Kind::unavailable;
        break;
    default:
        error.kind = Kind::other;
    }
    return error;
}

bool StoreError::isLocked() const
{
    return (sqliteCode & 0xff) == SQLITE_BUSY || (sqliteCode & 0xff) == SQLITE_LOCKED;
}

StoreError StoreError::unusableSchema(const QString& message)
{
    StoreError error;
    error.kind = Kind::unusable;
    // The same code and kind that fromSqlite gives for SQLITE_SCHEMA.
    error.sqliteCode = SQLITE_SCHEMA;
    error.message = message;
    return error;
}

} // namespace corvellane
