#pragma once

#include <QObject>

#include <optional>

namespace corvellane {

// A single-shot, restartable timer on the program's monotonic Clock, so a test
// that installs its own clock moves it by hand instead of waiting. Each start()
// pushes the deadline to `interval` after now; a burst of starts costs one
// pending wake-up, not one each. GUI thread only.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit ClockTimer(int intervalMs, QObject* parent = nullptr);

    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }
    void start();
    void stop() { m_active = false; }
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    void arm(double deadline);
    void wake(double armedFor);

    int m_intervalMs;
    bool m_active = false;
    double m_deadline = 0;
    std::optional<double> m_armed; // the earliest wake-up still to come
};

} // namespace corvellane
