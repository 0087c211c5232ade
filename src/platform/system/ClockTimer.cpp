#include "platform/system/ClockTimer.h"

#include "platform/system/Clock.h"

#include <QPointer>

namespace corvellane {

ClockTimer::ClockTimer(int intervalMs, QObject* parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
{
}

void ClockTimer::start()
{
    m_active = true;
    m_deadline = Clock::monotonic() + m_intervalMs / 1000.0;
    arm(m_deadline);
}

void ClockTimer::arm(double deadline)
{
    // A wake-up at or before the deadline is already due: it re-arms when early.
    if (m_armed && *m_armed <= deadline)
        return;
    m_armed = deadline;
    QPointer<ClockTimer> self(this);
    Clock::wakeAt(deadline, [self, deadline] {
        if (self)
            self->wake(deadline);
    });
}

void ClockTimer::wake(double armedFor)
{
    if (m_armed && *m_armed == armedFor)
        m_armed.reset();
    if (!m_active)
        return;
    if (Clock::monotonic() < m_deadline) {
        arm(m_deadline); // restarted since this wake-up was set
        return;
    }
    m_active = false;
    emit timeout();
}

} // namespace corvellane
