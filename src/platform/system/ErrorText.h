#pragma once

#include <QString>

#include <exception>

namespace corvellane {

// Fills an optional error out-parameter.
inline void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// For use inside a catch block: the text of the exception in flight, whatever its type.
inline QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace corvellane
