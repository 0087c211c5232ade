#pragma once

#include "platform/system/Log.h"

#include <QList>
#include <QMutex>
#include <QStringList>

namespace corvellane {

// Keeps every record in memory so tests can read what was logged; safe from any thread.
class CapturingLogSink final : public LogSink
{
public:
    void write(const LogRecord& record) override;
    bool isEnabled(QStringView category, LogLevel level) const override;

    // Every category starts enabled.
    void setEnabled(const QString& category, bool enabled);

    QList<LogRecord> records() const;
    // The messages, oldest first: all of them, or those of one category.
    QStringList lines() const;
    QStringList lines(QStringView category) const;
    void clear();

private:
    mutable QMutex mutex;
    QList<LogRecord> captured;
    QStringList disabled;
};

} // namespace corvellane
