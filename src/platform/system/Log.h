#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <memory>

namespace corvellane {

enum class LogLevel { Debug, Info, Default, Error, Fault };

struct LogRecord
{
    QString category;
    LogLevel level = LogLevel::Default;
    QString message;
    bool mainThread = false;
};

// Where log records end up. Implementations must accept calls from any thread.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
    virtual bool isEnabled(QStringView category, LogLevel level) const;
};

// The program's log, subsystem "xq.ardune.corvellane". Every function is thread-safe.
class Log
{
public:
    static constexpr const char* subsystem = "xq.ardune.corvellane";
    static constexpr const char* journalSocket = "/run/systemd/journal/socket";

    static void write(QAnyStringView category, LogLevel level, const QString& message);
    static bool isEnabled(QAnyStringView category, LogLevel level);
    static void info(QAnyStringView category, const QString& message);
    static void error(QAnyStringView category, const QString& message);

    // Replaces the sink (null restores the default one) and returns the one in use before.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
    // journald when its socket exists, standard error otherwise: without a running journal
    // sd_journal_send succeeds silently and the line would be lost.
    static std::shared_ptr<LogSink> defaultSink(const QString& journalSocketPath = QString::fromLatin1(journalSocket));

    // Routes qDebug, qInfo, qWarning, qCritical and qFatal into category "qt"; returns the previous handler.
    static QtMessageHandler installQtMessageHandler();

    // Whether the calling thread is the GUI thread; false when there is no application object.
    static bool isMainThread();
};

} // namespace corvellane
