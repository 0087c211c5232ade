#pragma once

#include "platform/system/Cancellation.h"

#include <coroutine>
#include <functional>
#include <memory>

namespace corvellane {

// Time as this program sees it. Wall-clock time (seconds since 1970, the form
// dates take in the store) and a monotonic clock for durations, debounces,
// deadlines and sleeps. Tests replace both: the wall clock so time stamps can
// be checked exactly, the monotonic one (with its wake-ups) so debounces and
// periodic work run on a clock they advance by hand instead of sleeping.
class Clock
{
public:
    // Monotonic time and wake-ups. The real one is the steady clock and Qt
    // timers; a test installs its own.
    class Source
    {
    public:
        virtual ~Source() = default;
        virtual double monotonic() const = 0;
        // Calls `fire` on the GUI thread once `deadline` (monotonic seconds) has come.
        virtual void wakeAt(double deadline, std::function<void()> fire) = 0;
    };

    // Awaitable from sleep(): resumes the awaiting coroutine on the GUI thread
    // once the time has passed (true) or the cancellation was set first (false).
    class Sleep
    {
    public:
        Sleep(double seconds, Cancellation cancellation);
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> awaiting);
        bool await_resume() const;

    private:
        struct State;
        std::shared_ptr<State> m_state;
    };

    static double now();
    static void setOverride(std::function<double()> clock);
    static void clearOverride();

    // Seconds on the monotonic clock, from an arbitrary start.
    static double monotonic();
    // Null restores the real clock. The source must outlive its installation.
    static void setSource(Source* source);
    // A sleep on the monotonic clock that a cancellation cuts short; GUI thread only.
    static Sleep sleep(double seconds, Cancellation cancellation = Cancellation());
    // Calls `fire` on the GUI thread once the monotonic clock reaches `deadline`.
    static void wakeAt(double deadline, std::function<void()> fire);
};

} // namespace corvellane
