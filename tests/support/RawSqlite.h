#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

namespace corvellane::test {

// A connection of its own to a SQLite file, as another program opens one.
// A lock the program holds for a moment (a save, the checkpoint its last
// connection makes as it closes) is waited out, never read as an empty answer,
// and every failure fails the test with SQLite's reason.
class RawSqlite
{
public:
    enum class Mode { readOnly, readWrite, create };

    // Far longer than any lock of the program lasts, even on a loaded machine
    // under the sanitizers: a wait that ends here is a fault.
    static constexpr int busyTimeoutMs = 60000;

    explicit RawSqlite(const QString& path, Mode mode = Mode::create)
    {
        const int flags = mode == Mode::readOnly ? SQLITE_OPEN_READONLY
            : mode == Mode::readWrite            ? SQLITE_OPEN_READWRITE
                                                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << message();
            close();
            return;
        }
        sqlite3_busy_timeout(m_db, busyTimeoutMs);
    }
    ~RawSqlite() { close(); }
    RawSqlite(const RawSqlite&) = delete;
    RawSqlite& operator=(const RawSqlite&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }
    // SQLite's reason for the last failure on this connection.
    std::string message() const { return m_db ? sqlite3_errmsg(m_db) : "no connection"; }

    // Runs `sql` (one statement or several); false, and the test fails, when it fails.
    bool exec(const char* sql)
    {
        if (!m_db)
            return false;
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
        if (rc != SQLITE_OK)
            ADD_FAILURE() << QByteArray(sql).left(200).toStdString() << ": " << (error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }

    // The first column of the only row `sql` returns, as text; none, and the
    // test fails, when it cannot be read.
    std::optional<QByteArray> scalar(const char* sql)
    {
        if (!m_db)
            return std::nullopt;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << message();
            return std::nullopt;
        }
        std::optional<QByteArray> value;
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW)
            value = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        else
            ADD_FAILURE() << sql << ": " << (rc == SQLITE_DONE ? "no row" : message());
        sqlite3_finalize(statement);
        return value;
    }

    void close()
    {
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace corvellane::test
