#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace corvellane {

// Watches the GUI thread with a 120 Hz timer: a gap of more than 100 ms between two
// ticks is logged as a stall, and every half second the tick rate and the resident
// memory are published. Also counts thumbnail loads. GUI thread only.
class PerfMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double ticksPerSecond READ ticksPerSecond NOTIFY ticksPerSecondChanged)
    Q_PROPERTY(double worstStallMS READ worstStallMS NOTIFY worstStallMSChanged)
    Q_PROPERTY(double memoryMB READ memoryMB NOTIFY memoryMBChanged)
    Q_PROPERTY(int thumbsLoaded READ thumbsLoaded NOTIFY thumbsLoadedChanged)
    Q_PROPERTY(int inFlight READ inFlight NOTIFY inFlightChanged)
public:
    // Monotonic seconds.
    using Clock = std::function<double()>;
    // The process's resident size in bytes; nullopt when it cannot be read.
    using ResidentBytes = std::function<std::optional<quint64>()>;

    explicit PerfMonitor(QObject* parent = nullptr);
    PerfMonitor(Clock clock, ResidentBytes residentBytes, bool startTimer, QObject* parent = nullptr);

    static double monotonicSeconds();
    // From /proc/self/statm.
    static std::optional<quint64> processResidentBytes();

    double ticksPerSecond() const { return tickRate; }
    double worstStallMS() const { return worstStall; }
    double memoryMB() const { return memory; }
    int thumbsLoaded() const { return loaded; }
    int inFlight() const { return pending; }

    void tick();
    void didStartLoad();

    // Milliseconds to wait before the tick due at `due` (monotonic seconds), moving
    // `due` on by one period. Alternating waits of 8 and 9 ms keep the average at
    // 120 a second, which no whole-millisecond interval gives; after a stall the
    // schedule starts again from `now` instead of firing the missed ticks at once.
    static int nextTickDelayMS(double now, double& due);
    void didFinishLoad();

signals:
    void ticksPerSecondChanged();
    void worstStallMSChanged();
    void memoryMBChanged();
    void thumbsLoadedChanged();
    void inFlightChanged();

private:
    template<typename T>
    void assign(T& field, T value, void (PerfMonitor::*notify)());

    Clock clock;
    ResidentBytes residentBytes;
    double tickRate = 0;
    double worstStall = 0;
    double memory = 0;
    int loaded = 0;
    int pending = 0;
    int ticks = 0;
    double windowStart = 0;
    double lastTick = 0;
    double nextDue = 0;
};

} // namespace corvellane
