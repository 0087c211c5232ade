/*
 * Builds timing lines and hands them to the log while the timing category is enabled. Durations
 * arrive either as a start point or as measured seconds; both become milliseconds and share one
 * line format, which also records whether the calling thread is the main one. Events and stalls
 * have simpler lines of their own.
 */
#include "platform/system/Trace.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <cstdio>

namespace corvellane {

namespace {

bool enabled()
{
    return Log::isEnabled(LogCategory::timing, LogLevel::Default);
}

// Rounded to the nearest whole millisecond; %.0f prints no separator in any locale.
QString wholeMilliseconds(double ms)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", ms);
    return QString::fromLatin1(text);
}

void writeTiming(const QString& label, double ms)
{
    const QString flag = Log::isMainThread() ? QStringLiteral("true") : QStringLiteral("false");
    Log::write(LogCategory::timing, LogLevel::Default,
               label + QLatin1Char(' ') + wholeMilliseconds(ms) + QLatin1String(" ms main=") + flag);
}

} // namespace

void Trace::report(const char* label, std::chrono::steady_clock::time_point since)
{
    // The clock is read before the category check, so that check does not lengthen the measured
    // time.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    if (enabled())
        writeTiming(QString::fromUtf8(label), ms);
}

void Trace::note(const QString& label, double seconds)
{
    // The caller passes seconds, so 0.25 is written as 250 ms.
    if (enabled())
        writeTiming(label, seconds * 1000);
}

void Trace::event(const QString& text)
{
    if (enabled())
        Log::write(LogCategory::timing, LogLevel::Default, QLatin1String("EVENT ") + text);
}

void Trace::stall(double ms)
{
    if (enabled())
        Log::write(LogCategory::timing, LogLevel::Default,
                   QLatin1String("STALL ") + wholeMilliseconds(ms) + QLatin1String(" ms"));
}

} // namespace corvellane
