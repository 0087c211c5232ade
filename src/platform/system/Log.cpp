#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

// The sink's own source location says nothing about who logged.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>

namespace corvellane {

namespace {

class JournalSink final : public LogSink
{
public:
    void write(const LogRecord& record) override
    {
        const QByteArray message = record.message.toUtf8();
        const QByteArray category = record.category.toUtf8();
        sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", priority(record.level),
                        "SYSLOG_IDENTIFIER=corvellane", "SUBSYSTEM=%s", Log::subsystem, "CATEGORY=%s",
                        category.constData(), nullptr);
    }

private:
    static int priority(LogLevel level)
    {
        switch (level) {
        case LogLevel::Debug:
            return LOG_DEBUG;
        case LogLevel::Info:
            return LOG_INFO;
        case LogLevel::Default:
            return LOG_NOTICE;
        case LogLevel::Error:
            return LOG_ERR;
        case LogLevel::Fault:
            return LOG_CRIT;
        }
        return LOG_NOTICE;
    }
};

class StderrSink final : public LogSink
{
public:
    void write(const LogRecord& record) override
    {
        const QDateTime local = QDateTime::currentDateTime();
        QString message = record.message;
        // One record per line, so the output stays greppable.
        message.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        const QString line = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs) + QLatin1Char(' ')
            + QLatin1String(Log::subsystem) + QLatin1String(" [") + record.category + QLatin1String("] ") + message
            + QLatin1Char('\n');
        const QByteArray bytes = line.toUtf8();
        // A single fwrite keeps lines from concurrent threads whole (stdio locks the stream).
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }
};

struct SinkSlot
{
    QMutex mutex;
    std::shared_ptr<LogSink> sink;
};

SinkSlot& sinkSlot()
{
    // Never destroyed: destructors of other statics may still log at exit.
    static SinkSlot* slot = new SinkSlot;
    return *slot;
}

std::shared_ptr<LogSink> currentSink()
{
    SinkSlot& slot = sinkSlot();
    const QMutexLocker lock(&slot.mutex);
    if (!slot.sink)
        slot.sink = Log::defaultSink();
    return slot.sink;
}

void routeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogLevel level = LogLevel::Default;
    switch (type) {
    case QtDebugMsg:
        level = LogLevel::Debug;
        break;
    case QtInfoMsg:
        level = LogLevel::Info;
        break;
    case QtWarningMsg:
        level = LogLevel::Default;
        break;
    case QtCriticalMsg:
        level = LogLevel::Error;
        break;
    case QtFatalMsg:
        level = LogLevel::Fault;
        break; // Qt aborts after the handler returns
    }
    const bool named = context.category && qstrcmp(context.category, "default") != 0;
    Log::write(LogCategory::qt, level,
               named ? QString::fromUtf8(context.category) + QLatin1String(": ") + message : message);
}

} // namespace

bool LogSink::isEnabled(QStringView, LogLevel) const
{
    return true;
}

void Log::write(QAnyStringView category, LogLevel level, const QString& message)
{
    const std::shared_ptr<LogSink> sink = currentSink();
    const QString name = category.toString();
    if (!sink->isEnabled(name, level))
        return;
    sink->write(LogRecord{name, level, message, isMainThread()});
}

bool Log::isEnabled(QAnyStringView category, LogLevel level)
{
    return currentSink()->isEnabled(category.toString(), level);
}

void Log::info(QAnyStringView category, const QString& message)
{
    write(category, LogLevel::Info, message);
}

void Log::error(QAnyStringView category, const QString& message)
{
    write(category, LogLevel::Error, message);
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink)
{
    if (!sink)
        sink = defaultSink();
    SinkSlot& slot = sinkSlot();
    const QMutexLocker lock(&slot.mutex);
    std::shared_ptr<LogSink> previous = std::move(slot.sink);
    slot.sink = std::move(sink);
    return previous ? previous : defaultSink();
}

std::shared_ptr<LogSink> Log::defaultSink(const QString& journalSocketPath)
{
    if (QFileInfo::exists(journalSocketPath))
        return std::make_shared<JournalSink>();
    return std::make_shared<StderrSink>();
}

QtMessageHandler Log::installQtMessageHandler()
{
    return qInstallMessageHandler(routeQtMessage);
}

bool Log::isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace corvellane
