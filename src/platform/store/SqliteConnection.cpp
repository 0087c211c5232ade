/*
 * Runs SQL on one SQLite connection and turns its failures into StoreError. SQL goes either
 * straight through exec, or through prepare, the static binds, step and the column readers. Lock
 * waits happen both in the busy handler and in the retry loops of exec and step; they share
 * m_lockWaitSpent, so a wait that ran out in the handler is not begun again by a loop.
 */
#include "platform/store/SqliteConnection.h"

#include "platform/store/WalWriteBuffer.h"

#include <sqlite3.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvellane {

namespace {

// Starts the clock at the first refusal; true while the wait is within bounds.
bool mayWaitMore(QElapsedTimer& waited, int boundMs)
{
    if (!waited.isValid())
        waited.start();
    return waited.elapsed() < boundMs;
}

} // namespace

// SQLite calls this when a lock is held elsewhere: 1 means try again, 0 makes the call fail as
// busy. The connection object must outlive its registration here.
int SqliteConnection::waitForLock(void* self, int attempt)
{
    auto* connection = static_cast<SqliteConnection*>(self);
    if (connection->waitsGivenUp()) {
        connection->m_lockWaitSpent = true;
        return 0;
    }
    // SQLite counts attempts from 0 for one lock, so the clock restarts with a new wait and runs
    // on through its retries.
    if (attempt == 0)
        connection->m_lockWaitClock.start();
    const qint64 left = connection->m_lockWaitMs - connection->m_lockWaitClock.elapsed();
    if (left <= 0) {
        // The statement's own retries must not start the wait over.
        connection->m_lockWaitSpent = true;
        return 0;
    }
    // The sleep is cut to what is left: with a bound of 5000 ms and 4998 ms gone, attempt 12
    // sleeps 2 ms, not 5.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, attempt < 10 ? 1 : 5)));
    return 1;
}

SqliteConnection::~SqliteConnection()
{
    close();
}

std::optional<StoreError> SqliteConnection::open(const QString& uri, bool readOnly, int lockWaitMs)
{
    close();
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_URI
        | SQLITE_OPEN_NOMUTEX;
    const QByteArray path = uri.toUtf8();
    // Bulk commits write thousands of log frames; the buffering VFS turns them
    // into a few large writes.
    const int rc = sqlite3_open_v2(path.constData(), &m_db, flags, WalWriteBuffer::vfsName());
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; the message is read from it
        // before close() lets it go.
        StoreError error = lastError(QStringLiteral("open"));
        error.sqliteCode = rc;
        error = StoreError::fromSqlite(rc, error.message);
        close();
        return error;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A double-quoted name that matches no column must be an error, not a string.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    setLockWait(lockWaitMs);
    return std::nullopt;
}

void SqliteConnection::setLockWait(int milliseconds)
{
    // Negative values become 0, which makes the handler refuse on its first call. A later open()
    // replaces the value with its own argument.
    m_lockWaitMs = std::max(0, milliseconds);
    if (m_db)
        sqlite3_busy_handler(m_db, &SqliteConnection::waitForLock, this);
}

void SqliteConnection::close()
{
    // Statements go first, since sqlite3_close_v2 keeps the connection alive while they remain.
    // Pointers obtained from prepare() are dangling after this.
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

std::optional<StoreError> SqliteConnection::exec(const char* sql)
{
    QElapsedTimer waited;
    m_lockWaitSpent = false;
    for (;;) {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        if (rc == SQLITE_OK)
            return std::nullopt;
        const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        if ((rc & 0xff) == SQLITE_LOCKED && !m_lockWaitSpent && !waitsGivenUp() && mayWaitMore(waited, m_lockWaitMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        return StoreError::fromSqlite(rc, QStringLiteral("%1: %2").arg(QString::fromUtf8(sql).left(60), text));
    }
}

sqlite3_stmt* SqliteConnection::prepare(const QByteArray& sql, std::optional<StoreError>* error)
{
    // The key is the exact SQL text, so callers with the same text share one statement: preparing
    // it again while another caller is still stepping restarts it and clears its bindings.
    if (sqlite3_stmt* cached = m_statements.value(sql)) {
        sqlite3_reset(cached);
        sqlite3_clear_bindings(cached);
        return cached;
    }
    sqlite3_stmt* statement = nullptr;
    const int rc
        = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = StoreError::fromSqlite(rc,
                                            QStringLiteral("prepare: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        return nullptr;
    }
    m_statements.insert(sql, statement);
    return statement;
}

int SqliteConnection::step(sqlite3_stmt* statement)
{
    QElapsedTimer waited;
    m_lockWaitSpent = false;
    for (;;) {
        const int rc = sqlite3_step(statement);
        // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
        // 517 & 0xff is 5, SQLITE_BUSY.
        const int primary = rc & 0xff;
        // The busy handler has waited on most busy answers already; this loop
        // covers the answers it does not wait on, within the same bound.
        if ((primary == SQLITE_LOCKED || primary == SQLITE_BUSY) && !m_lockWaitSpent && !waitsGivenUp()
            && mayWaitMore(waited, m_lockWaitMs)) {
            // A reset keeps the bindings, so the next step runs the statement from its start with
            // the same values.
            sqlite3_reset(statement);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        return rc;
    }
}

StoreError SqliteConnection::lastError(const QString& context) const
{
    if (!m_db)
        return StoreError::fromSqlite(SQLITE_CANTOPEN, context + QStringLiteral(": no connection"));
    const int code = sqlite3_extended_errcode(m_db);
    return StoreError::fromSqlite(code, QStringLiteral("%1: %2").arg(context, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

void SqliteConnection::bind(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as this local array is gone before the
        // statement is stepped.
        sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
    }
}

void SqliteConnection::bindText(sqlite3_stmt* statement, int index, const QString& value)
{
    // A null QString counts as empty too, and is stored as empty text rather than NULL.
    if (value.isEmpty()) {
        sqlite3_bind_text(statement, index, "", 0, SQLITE_STATIC);
        return;
    }
    const QByteArray text = value.toUtf8();
    sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteConnection::bindBlob(sqlite3_stmt* statement, int index, const QByteArray& value)
{
    // Never null: an empty blob is stored as an empty blob.
    if (value.isEmpty())
        sqlite3_bind_zeroblob(statement, index, 0);
    else
        sqlite3_bind_blob64(statement, index, value.constData(), sqlite3_uint64(value.size()), SQLITE_TRANSIENT);
}

void SqliteConnection::bindReal(sqlite3_stmt* statement, int index, double value)
{
    sqlite3_bind_double(statement, index, value);
}

void SqliteConnection::bindInteger(sqlite3_stmt* statement, int index, qint64 value)
{
    sqlite3_bind_int64(statement, index, value);
}

QString SqliteConnection::text(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length: sqlite3_column_text may convert the value to UTF-8,
    // and the byte count must be that of the converted form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(statement, column)) : QString();
}

QByteArray SqliteConnection::blob(sqlite3_stmt* statement, int column)
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both read back
    // as an empty array.
    const void* data = sqlite3_column_blob(statement, column);
    return data ? QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(statement, column)) : QByteArray();
}

StatementReset::~StatementReset()
{
    // The statement must still be alive here, so a guard has to leave scope before its connection
    // is closed.
    if (m_statement)
        sqlite3_reset(m_statement);
}

} // namespace corvellane
