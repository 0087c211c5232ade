#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace corvellane::test {

// Another program on the store: a sqlite3 process that runs some SQL and then
// keeps its connection, and so its locks, until this object goes away.
class SqliteLockHolder
{
public:
    SqliteLockHolder() = default;
    ~SqliteLockHolder() { stop(); }
    SqliteLockHolder(const SqliteLockHolder&) = delete;
    SqliteLockHolder& operator=(const SqliteLockHolder&) = delete;

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(); }

    // True once the SQL has run; `error()` says why not.
    bool start(const QString& storePath, const QByteArray& sql)
    {
        m_process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), storePath});
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return false;
        }
        m_process.write(sql + "\n.print holder-ready\n");
        QByteArray output;
        while (!output.contains("holder-ready")) {
            if (!m_process.waitForReadyRead(10000)) {
                m_error = QString::fromUtf8(m_process.readAllStandardError());
                return false;
            }
            output += m_process.readAllStandardOutput();
        }
        return true;
    }

    // Ends the connection; an open transaction is rolled back.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString error() const { return m_error; }
    // The sqlite3 process: killed, it leaves its locks at once (from any thread).
    qint64 processId() const { return m_process.processId(); }

    // Holds the whole store, readers included.
    static QByteArray exclusive()
    {
        return "PRAGMA locking_mode=EXCLUSIVE;\nCREATE TABLE IF NOT EXISTS holder(x);\nINSERT INTO holder VALUES(1);";
    }
    // Holds the write lock in an open transaction; readers still read.
    static QByteArray writing()
    {
        return "BEGIN IMMEDIATE;\nCREATE TABLE IF NOT EXISTS holder(x);\nINSERT INTO holder VALUES(1);";
    }

private:
    QProcess m_process;
    QString m_error;
};

} // namespace corvellane::test
