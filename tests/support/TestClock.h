#pragma once

#include "platform/system/Clock.h"
#include "platform/system/WorkerPool.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <vector>

namespace corvellane::test {

// A clock that stands still until the test advances it: sleeps and debounces
// on Clock wake in deadline order as time passes, without any real waiting.
// The wall clock moves along with it. Installed for its own lifetime.
class TestClock final : public Clock::Source
{
public:
    explicit TestClock(double wallStart = 1'750'000'000.0)
        : m_wallStart(wallStart)
    {
        Clock::setSource(this);
        Clock::setOverride([this] { return m_wallStart + m_now; });
    }
    ~TestClock() override
    {
        Clock::setSource(nullptr);
        Clock::clearOverride();
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    double monotonic() const override { return m_now; }
    void wakeAt(double deadline, std::function<void()> fire) override
    {
        m_waits.push_back({deadline, m_sequence++, std::move(fire)});
    }

    // Moves time forward, waking every sleep that falls due on the way at its
    // own deadline, and lets what that starts run before going on.
    void advance(double seconds)
    {
        const double target = m_now + seconds;
        settle();
        for (;;) {
            auto next = std::min_element(m_waits.begin(), m_waits.end(), [](const Wait& a, const Wait& b) {
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
            });
            if (next == m_waits.end() || next->deadline > target)
                break;
            m_now = std::max(m_now, next->deadline);
            auto fire = std::move(next->fire);
            m_waits.erase(next);
            fire();
            settle();
        }
        m_now = target;
        settle();
    }

    // Sleeps not yet woken.
    int pendingWakes() const { return int(m_waits.size()); }

    // Lets queued events and finished pool work arrive.
    static void settle()
    {
        for (int round = 0; round < 6; ++round) {
            QThreadPool::globalInstance()->waitForDone(2000);
            workerPool()->waitForDone(2000);
            longWorkPool()->waitForDone(2000);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

private:
    struct Wait
    {
        double deadline;
        quint64 sequence;
        std::function<void()> fire;
    };
    double m_wallStart;
    double m_now = 0;
    quint64 m_sequence = 0;
    std::vector<Wait> m_waits;
};

} // namespace corvellane::test
