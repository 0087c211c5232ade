#pragma once

// How long the GUI thread stays away from its event loop, for the benchmarks
// of work sliced over its turns.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace corvellane::bench {

// The longest the GUI thread went without coming back to its event loop: a
// timer due at every turn (or every `intervalMs`, as the program's own monitor
// ticks, where a timer due at every turn would take a core from the threads
// measured) notes the gaps between its firings.
class TurnProbe
{
public:
    explicit TurnProbe(int intervalMs = 0)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - m_last).count();
            m_longest = std::max(m_longest, gap);
            if (m_gaps++ == 0)
                m_first = gap;
            else
                m_longestAfterFirst = std::max(m_longestAfterFirst, gap);
            if (gap > 100) {
                ++m_over100;
                m_stalled += gap;
            }
            m_last = now;
        });
    }
    void start()
    {
        m_last = std::chrono::steady_clock::now();
        m_longest = 0;
        m_gaps = 0;
        m_first = 0;
        m_longestAfterFirst = 0;
        m_over100 = 0;
        m_stalled = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest() const { return m_longest; }
    // The first gap (the turn the probe started in, when it started from a
    // handler) and the longest of the others.
    double first() const { return m_first; }
    double longestAfterFirst() const { return m_longestAfterFirst; }
    int over100() const { return m_over100; }
    // The gaps over 100 ms added up: what the program's own monitor logs as stalls.
    double stalledMs() const { return m_stalled; }

private:
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    double m_longest = 0;
    int m_gaps = 0;
    double m_first = 0;
    double m_longestAfterFirst = 0;
    int m_over100 = 0;
    double m_stalled = 0;
};

} // namespace corvellane::bench
