#pragma once

#include <QString>

#include <chrono>

namespace corvellane {

// Timing and event lines in the log category "timing", at the default level. Callable
// from any thread; when the category is disabled nothing is formatted or written.
class Trace
{
public:
    Trace() = delete;

    // "<label> <ms> ms main=<true|false>", ms measured from since to now.
    static void report(const char* label, std::chrono::steady_clock::time_point since);
    // The same line for a duration the caller measured.
    static void note(const QString& label, double seconds);
    // "EVENT <text>"
    static void event(const QString& text);
    // "STALL <ms> ms"
    static void stall(double ms);
};

} // namespace corvellane
