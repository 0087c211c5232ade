/*
 * Times the gaps between calls to tick() and turns them into a worst gap, a tick rate per window
 * and a memory figure. The timer callback runs tick() first and then asks nextTickDelayMS() for
 * the next wait, so time spent in the tick is already taken off it. Without startTimer no timer
 * exists and the caller has to call tick(). Measurements use the injected clock, while the timer's
 * schedule uses monotonicSeconds() throughout.
 */
#include "model/PerfMonitor.h"

#include "platform/system/Trace.h"

#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace corvellane {

namespace {

constexpr double stallThresholdMS = 100;
constexpr double windowSeconds = 0.5;
constexpr double tickPeriod = 1.0 / 120;

} // namespace

PerfMonitor::PerfMonitor(QObject* parent)
    : PerfMonitor(&PerfMonitor::monotonicSeconds, &PerfMonitor::processResidentBytes, true, parent)
{
}

PerfMonitor::PerfMonitor(Clock clock, ResidentBytes residentBytes, bool startTimer, QObject* parent)
    : QObject(parent)
    , clock(std::move(clock))
    , residentBytes(std::move(residentBytes))
{
    // The parameter has been moved from, so this-> is needed to reach the member. Starting from 0
    // instead would make the first tick report the clock's whole reading as a stall.
    windowStart = lastTick = this->clock();
    if (startTimer) {
        // A child of the monitor: destroying the monitor stops the ticks. Single-shot and
        // re-armed on each tick so the waits can follow the 120 Hz deadlines.
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        nextDue = monotonicSeconds();
        connect(timer, &QTimer::timeout, this, [this, timer] {
            tick();
            timer->start(nextTickDelayMS(monotonicSeconds(), nextDue));
        });
        timer->start(nextTickDelayMS(nextDue, nextDue));
    }
}

int PerfMonitor::nextTickDelayMS(double now, double& due)
{
    due += tickPeriod;
    // With due at 10.000 and now at 10.100, one period gives 10.0083, which is already past; due
    // becomes 10.1083 and the wait 8 ms.
    if (due < now)
        due = now + tickPeriod;
    return std::max(0, int(std::lround((due - now) * 1000)));
}

double PerfMonitor::monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<quint64> PerfMonitor::processResidentBytes()
{
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return std::nullopt;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int fields = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (fields != 2 || pageSize <= 0)
        return std::nullopt;
    // The second field of statm counts pages: 25600 pages of 4096 bytes are 104857600 bytes, shown
    // as 100 MB.
    return quint64(resident) * quint64(pageSize);
}

void PerfMonitor::tick()
{
    const double now = clock();
    const double gap = (now - lastTick) * 1000;
    if (gap > worstStall)
        assign(worstStall, gap, &PerfMonitor::worstStallMSChanged);
    if (gap > stallThresholdMS)
        Trace::stall(gap);
    lastTick = now;
    ++ticks;
    const double window = now - windowStart;
    if (window >= windowSeconds) {
        // 60 ticks in a window of 0.5 s give 120. The window is at least windowSeconds long here,
        // so the divisor is never 0.
        assign(tickRate, ticks / window, &PerfMonitor::ticksPerSecondChanged);
        ticks = 0;
        windowStart = now;
        const std::optional<quint64> bytes = residentBytes();
        assign(memory, bytes ? double(*bytes) / 1024 / 1024 : 0.0, &PerfMonitor::memoryMBChanged);
    }
}

void PerfMonitor::didStartLoad()
{
    assign(pending, pending + 1, &PerfMonitor::inFlightChanged);
}

void PerfMonitor::didFinishLoad()
{
    // A finish without a start leaves the count at 0, yet still counts as loaded below.
    assign(pending, std::max(pending - 1, 0), &PerfMonitor::inFlightChanged);
    assign(loaded, loaded + 1, &PerfMonitor::thumbsLoadedChanged);
}

template<typename T>
void PerfMonitor::assign(T& field, T value, void (PerfMonitor::*notify)())
{
    if (field == value)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value.
    field = value;
    emit(this->*notify)();
}

} // namespace corvellane
