#include "platform/system/ExceptionLog.h"

#include "platform/system/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtDebug>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <typeinfo>

namespace corvellane {

namespace {

constexpr auto FileName = "corvellane-exception.log";

// Everything below runs while the process is dying, possibly inside a signal
// handler: no allocation, no locks, no stdio, only async-signal-safe calls.

char logPath[PATH_MAX] = {};
std::atomic<bool> installed{false};

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Appends decimal digits, zero padded to width.
char* putNumber(char* out, long long value, int width)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < static_cast<int>(sizeof digits));
    while (count < width--)
        *out++ = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// gmtime_r is not async-signal-safe, so the calendar date is derived by hand
// (days since 1970-01-01 to a proleptic Gregorian date).
char* putTimestamp(char* out)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    out = putNumber(out, year, 4);
    *out++ = '-';
    out = putNumber(out, month, 2);
    *out++ = '-';
    out = putNumber(out, day, 2);
    *out++ = ' ';
    out = putNumber(out, secondOfDay / 3600, 2);
    *out++ = ':';
    out = putNumber(out, secondOfDay / 60 % 60, 2);
    *out++ = ':';
    out = putNumber(out, secondOfDay % 60, 2);
    for (const char c : {' ', '+', '0', '0', '0', '0'})
        *out++ = c;
    return out;
}

char* putText(char* out, const char* end, const char* text)
{
    while (*text != '\0' && out < end)
        *out++ = *text++;
    return out;
}

// Writes one entry without touching the heap: the time, the name, the reason
// ("bez opisu" when there is none), an empty line, then the call stack one
// frame per line and a closing line feed.
void writeEntryRaw(const char* name, const char* reason, const char* reasonMore = "")
{
    char entry[2048];
    char* const end = entry + sizeof entry - 4; // room for the line feeds
    char* out = putTimestamp(entry);
    *out++ = '\n';
    out = putText(out, end, name);
    *out++ = '\n';
    if (*reason == '\0' && *reasonMore == '\0')
        reason = "bez opisu";
    out = putText(out, end, reason);
    out = putText(out, end, reasonMore);
    *out++ = '\n';
    *out++ = '\n';
    const auto size = static_cast<std::size_t>(out - entry);

    void* frames[64];
    const int frameCount = ::backtrace(frames, 64);

    const int fd = logPath[0] == '\0' ? -1 : ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    for (const int target : {int(STDERR_FILENO), fd}) {
        if (target < 0)
            continue;
        writeAll(target, entry, size);
        if (frameCount > 0)
            ::backtrace_symbols_fd(frames, frameCount, target);
        else
            writeAll(target, "\n", 1);
    }
    if (fd >= 0)
        ::close(fd);
}

struct FatalSignal
{
    int number;
    const char* name;
};

constexpr FatalSignal FatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
};

void onFatalSignal(int number)
{
    const int savedErrno = errno;
    const char* name = "unknown";
    for (const auto& fatal : FatalSignals) {
        if (fatal.number == number)
            name = fatal.name;
    }
    char numberText[24];
    *putNumber(numberText, number, 1) = '\0';
    writeEntryRaw(name, "fatal signal ", numberText);

    // SA_RESETHAND has already restored the default; re-raising lets the
    // process die of the original signal so a core dump still shows the cause.
    ::signal(number, SIG_DFL);
    errno = savedErrno;
    ::raise(number);
}

std::string demangled(const char* mangled)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr)
        return mangled;
    std::string name(readable);
    std::free(readable);
    return name;
}

[[noreturn]] void onTerminate()
{
    // The cause is logged here; the abort below must not add a second,
    // less useful "fatal signal 6" entry.
    ::signal(SIGABRT, SIG_DFL);

    if (const std::exception_ptr current = std::current_exception()) {
        try {
            const std::type_info* type = abi::__cxa_current_exception_type();
            const std::string typeName = type != nullptr ? demangled(type->name()) : std::string("unknown type");
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                writeEntryRaw(typeName.c_str(), error.what());
            } catch (...) {
                writeEntryRaw(typeName.c_str(), "");
            }
        } catch (...) {
            // Out of memory while describing it: say at least that much.
            writeEntryRaw("uncaught exception", "could not be described");
        }
    } else {
        writeEntryRaw("std::terminate", "terminate called without an active exception");
    }
    std::abort();
}

} // namespace

QString ExceptionLog::filePath()
{
    return Paths::logsDirectory() + QLatin1Char('/') + QLatin1String(FileName);
}

QByteArray ExceptionLog::entry(const QDateTime& when, const QString& name, const QString& reason,
                               const QStringList& symbols)
{
    QString text = when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000\n") + name
        + u'\n' + (reason.isEmpty() ? QStringLiteral("bez opisu") : reason) + QStringLiteral("\n\n")
        + symbols.join(u'\n') + u'\n';
    return text.toUtf8();
}

bool ExceptionLog::append(const QString& name, const QString& reason, const QStringList& symbols)
{
    const QByteArray entry = ExceptionLog::entry(QDateTime::currentDateTimeUtc(), name, reason, symbols);
    std::fwrite(entry.constData(), 1, static_cast<std::size_t>(entry.size()), stderr);
    std::fflush(stderr);

    const QString directory = Paths::logsDirectory();
    if (!QDir().mkpath(directory)) {
        qWarning().noquote() << "ExceptionLog: cannot create" << directory;
        return false;
    }
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qWarning().noquote() << "ExceptionLog: cannot open" << file.fileName() << ':' << file.errorString();
        return false;
    }
    // One write call so concurrent appenders cannot interleave within an entry.
    if (file.write(entry) != entry.size()) {
        qWarning().noquote() << "ExceptionLog: cannot write" << file.fileName() << ':' << file.errorString();
        return false;
    }
    return true;
}

void ExceptionLog::install()
{
    if (installed.exchange(true))
        return;

    // A signal handler cannot build the path or create folders, so both happen now.
    const QString directory = Paths::logsDirectory();
    if (!QDir().mkpath(directory))
        qWarning().noquote() << "ExceptionLog: cannot create" << directory << "- crashes go to standard error only";
    const QByteArray path = QFile::encodeName(filePath());
    if (path.size() < static_cast<qsizetype>(sizeof logPath))
        std::memcpy(logPath, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    else
        qWarning().noquote() << "ExceptionLog: log path too long - crashes go to standard error only";

    // The first backtrace loads the unwinder, which allocates: do it now, not
    // inside a signal handler.
    void* frame[1];
    ::backtrace(frame, 1);

    std::set_terminate(onTerminate);

    struct sigaction action
    {
    };
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const auto& fatal : FatalSignals) {
        if (::sigaction(fatal.number, &action, nullptr) != 0)
            qWarning() << "ExceptionLog: cannot handle signal" << fatal.number << ':' << std::strerror(errno);
    }
}

} // namespace corvellane
