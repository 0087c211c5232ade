#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace corvellane {

// The last words of a crashing process: "corvellane-exception.log" in the logs
// directory. Entries are only ever appended, so the story of earlier crashes
// survives the next one.
class ExceptionLog
{
public:
    ExceptionLog() = delete;

    static QString filePath();

    // One entry: the UTC time ("2026-03-14 09:26:53 +0000"), the name, the
    // reason ("bez opisu" when empty), an empty line, the call-stack symbols
    // one per line and a final line feed. Each line ends with a line feed.
    static QByteArray entry(const QDateTime& when, const QString& name, const QString& reason,
                            const QStringList& symbols);
    // Appends one entry; also echoed to standard error. False when the file
    // cannot be written.
    [[nodiscard]] static bool append(const QString& name, const QString& reason, const QStringList& symbols = {});

    // Logs uncaught exceptions (std::terminate) and fatal signals before the
    // process dies. The log path is fixed at the first call; later calls do
    // nothing.
    static void install();
};

} // namespace corvellane
