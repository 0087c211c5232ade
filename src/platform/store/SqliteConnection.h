#pragma once

#include "platform/store/StoreError.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QVariant>

#include <atomic>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace corvellane {

// One SQLite connection with a cache of prepared statements. Confined to the
// thread that uses it; every call reports failure through StoreError.
class SqliteConnection
{
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // `lockWaitMs` bounds how long one statement waits for another
    // connection's lock before it fails as busy.
    [[nodiscard]] std::optional<StoreError> open(const QString& uri, bool readOnly = false,
                                                 int lockWaitMs = defaultLockWaitMs);
    void setLockWait(int milliseconds);
    int lockWait() const { return m_lockWaitMs; }
    // Once `*flag` is set (from any thread), a statement that meets another
    // connection's lock fails at once as busy instead of waiting it out.
    void giveUpLockWaitsWhen(const std::atomic<bool>* flag) { m_giveUpWaits = flag; }
    void close();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }

    static constexpr int defaultLockWaitMs = 5000;

    [[nodiscard]] std::optional<StoreError> exec(const char* sql);
    // Prepared once per connection and reset before it is handed out again.
    sqlite3_stmt* prepare(const QByteArray& sql, std::optional<StoreError>* error);
    // Steps until the statement no longer answers busy or locked (a shared
    // in-memory store reports contention as locked, outside busy_timeout),
    // for at most the lock wait.
    int step(sqlite3_stmt* statement);
    StoreError lastError(const QString& context) const;

    static void bind(sqlite3_stmt* statement, int index, const QVariant& value);
    // Typed binds, without boxing the value first.
    static void bindText(sqlite3_stmt* statement, int index, const QString& value);
    static void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& value);
    static void bindReal(sqlite3_stmt* statement, int index, double value);
    static void bindInteger(sqlite3_stmt* statement, int index, qint64 value);
    static QString text(sqlite3_stmt* statement, int column);
    static QByteArray blob(sqlite3_stmt* statement, int column);

private:
    static int waitForLock(void* self, int attempt);
    bool waitsGivenUp() const { return m_giveUpWaits && m_giveUpWaits->load(std::memory_order_relaxed); }

    sqlite3* m_db = nullptr;
    int m_lockWaitMs = defaultLockWaitMs;
    QElapsedTimer m_lockWaitClock;
    bool m_lockWaitSpent = false;
    const std::atomic<bool>* m_giveUpWaits = nullptr;
    QHash<QByteArray, sqlite3_stmt*> m_statements;
};

// Resets a cached statement when it leaves scope, so it never holds a read
// snapshot open between calls.
class StatementReset
{
public:
    explicit StatementReset(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    ~StatementReset();
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sqlite3_stmt* m_statement;
};

} // namespace corvellane
