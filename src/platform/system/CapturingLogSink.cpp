#include "platform/system/CapturingLogSink.h"

#include <QMutexLocker>

namespace corvellane {

void CapturingLogSink::write(const LogRecord& record)
{
    const QMutexLocker lock(&mutex);
    captured.append(record);
}

bool CapturingLogSink::isEnabled(QStringView category, LogLevel) const
{
    const QMutexLocker lock(&mutex);
    return !disabled.contains(category);
}

void CapturingLogSink::setEnabled(const QString& category, bool enabled)
{
    const QMutexLocker lock(&mutex);
    disabled.removeAll(category);
    if (!enabled)
        disabled.append(category);
}

QList<LogRecord> CapturingLogSink::records() const
{
    const QMutexLocker lock(&mutex);
    return captured;
}

QStringList CapturingLogSink::lines() const
{
    const QMutexLocker lock(&mutex);
    QStringList result;
    for (const LogRecord& record : captured)
        result.append(record.message);
    return result;
}

QStringList CapturingLogSink::lines(QStringView category) const
{
    const QMutexLocker lock(&mutex);
    QStringList result;
    for (const LogRecord& record : captured) {
        if (record.category == category)
            result.append(record.message);
    }
    return result;
}

void CapturingLogSink::clear()
{
    const QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace corvellane
