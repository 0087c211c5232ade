#include "platform/system/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace corvellane {

namespace {

std::mutex overrideMutex;
std::function<double()> overrideClock;

class SteadySource final : public Clock::Source
{
public:
    double monotonic() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void wakeAt(double deadline, std::function<void()> fire) override
    {
        const double wait = std::max(0.0, deadline - monotonic());
        QTimer::singleShot(int(std::ceil(wait * 1000.0)), Qt::PreciseTimer, QCoreApplication::instance(),
                           std::move(fire));
    }
};

SteadySource steadySource;
std::atomic<Clock::Source*> source{&steadySource};

} // namespace

struct Clock::Sleep::State
{
    double seconds = 0;
    Cancellation cancellation;
    std::coroutine_handle<> awaiting;
    int cancelHandle = 0;
    bool finished = false;
    bool elapsed = false;
};

Clock::Sleep::Sleep(double seconds, Cancellation cancellation)
    : m_state(std::make_shared<State>())
{
    m_state->seconds = seconds;
    m_state->cancellation = std::move(cancellation);
}

bool Clock::Sleep::await_ready() const
{
    if (m_state->cancellation.isCancelled())
        return true;
    if (!(m_state->seconds > 0)) {
        m_state->elapsed = true;
        return true;
    }
    return false;
}

void Clock::Sleep::await_suspend(std::coroutine_handle<> awaiting)
{
    auto state = m_state;
    state->awaiting = awaiting;
    // Whichever comes first resumes; the other finds the sleep finished.
    auto finish = [state](bool elapsed) {
        if (state->finished)
            return;
        state->finished = true;
        state->elapsed = elapsed;
        state->cancellation.removeCallback(state->cancelHandle);
        state->awaiting.resume();
    };
    state->cancelHandle = state->cancellation.onCancel([finish] {
        // Resumed from the event loop, never inside whoever cancels.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [finish] { finish(false); }, Qt::QueuedConnection);
    });
    Source* clock = source.load();
    clock->wakeAt(clock->monotonic() + state->seconds, [finish] { finish(true); });
}

bool Clock::Sleep::await_resume() const
{
    return m_state->elapsed;
}

double Clock::now()
{
    {
        std::lock_guard lock(overrideMutex);
        if (overrideClock)
            return overrideClock();
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Clock::setOverride(std::function<double()> clock)
{
    std::lock_guard lock(overrideMutex);
    overrideClock = std::move(clock);
}

void Clock::clearOverride()
{
    setOverride({});
}

double Clock::monotonic()
{
    return source.load()->monotonic();
}

void Clock::setSource(Source* replacement)
{
    source.store(replacement ? replacement : &steadySource);
}

void Clock::wakeAt(double deadline, std::function<void()> fire)
{
    source.load()->wakeAt(deadline, std::move(fire));
}

Clock::Sleep Clock::sleep(double seconds, Cancellation cancellation)
{
    return Sleep(seconds, std::move(cancellation));
}

} // namespace corvellane
