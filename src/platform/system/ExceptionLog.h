#pragma once

#include <QString>

namespace corvellane {

// The last words of a crashing process: "corvellane-exception.log" in the logs
// directory. Entries are only ever appended, so the story of earlier crashes
// survives the next one.
class ExceptionLog
{
public:
    ExceptionLog() = delete;

    static QString filePath();

    // One entry: UTC time stamp, the text, a newline. Also echoed to standard
    // error. False when the file cannot be written.
    static bool append(const QString& text);

    // Logs uncaught exceptions (std::terminate) and fatal signals before the
    // process dies. The log path is fixed at the first call; later calls do
    // nothing.
    static void install();
};

} // namespace corvellane
