#pragma once

// What the benchmark programs share: failing a run, the GUI thread's CPU
// time, the process's resident memory, waits in the event loop, quiet logs,
// photo files and a store to run over, the host of a benchmark of the
// program's widgets, and the frame times of GUI-thread work.

#include "model/PerfMonitor.h"
#include "platform/system/Log.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QApplication;

namespace corvellane {

class MemoryPhotoService;
class ModelContainer;

namespace bench {

// Ends the run: a benchmark whose setting-up failed measures nothing.
[[noreturn]] void fail(const char* why, const QString& detail = {});

// CPU time of the calling thread, in milliseconds: the GUI thread's own work,
// apart from the waits a loaded machine adds to wall time.
double threadCpuMs();

// Seconds since `start` on the steady clock.
double secondsSince(std::chrono::steady_clock::time_point start);

// Lets `n` rounds of queued work run on this thread.
void turn(int n = 2);

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS", "RssAnon"); -1 when it cannot be read.
double statusMiB(const char* key);

// From here on VmHWM is the peak of what follows.
void resetPeak();

// Waits in the event loop until `done` or `ms` have passed; true when done. The
// loop sleeps between events and looks every 2 ms: polling would take a core from
// the decoders.
template<class Done>
bool waitUntil(Done done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    bool result = false;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            result = true;
            loop.quit();
        } else if (timer.elapsed() >= ms) {
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    return result;
}

// The whole of a benchmark program without widgets: the imaging libraries,
// settings in a configuration folder that goes with the run, a core
// application, a log that keeps nothing, the benchmarks asked for on the
// command line, then `after` (what the run leaves to clear), with the log
// and the application still there. The program's exit status.
int runWithoutWidgets(int argc, char** argv, const std::function<void()>& after = {});

// A log that keeps nothing.
class QuietLog final : public LogSink
{
public:
    void write(const LogRecord&) override { }
    bool isEnabled(QStringView, LogLevel) const override { return false; }
};

// `count` photos of a camera's shape in `dir`, each a gradient of its own so
// no two encode alike.
QStringList makePhotos(const QTemporaryDir& dir, int count, QSize size);

// A folder `$TMPDIR/<name>` of `count` hard links, "p000000.jpg" on, to small
// JPEGs, made once and kept (a ".ready" marker in it says it is whole): a scan
// stats each file and reads none it knows, and a write costs what the number
// of photos makes it cost, not their bytes, so links stand in for copies at no
// disk cost. Returns the folder's path.
QString linkedPhotoFolder(const QString& name, int count);

// Removes the sidecars ("*.xmp") a run wrote into `folder`, so a later one's
// first scan does not read them back.
void removeSidecars(const QString& folder);

// The photo files at `paths` in a library held in memory, `pixels` each, one a
// second from 2023-11-14, identifiers "B00000/L0/001" on.
void addPhotoFiles(MemoryPhotoService& service, const QStringList& paths, QSize pixels);

// A store of the program's schema at `path`; the run ends if it cannot be opened.
std::unique_ptr<ModelContainer> openStore(const QString& path);

// The host of a benchmark of the program's widgets: offscreen unless a
// platform is named, settings, data and caches in a home that goes with the
// run, the program's names, and a log that keeps what is written in memory,
// the timing lines left out unless `timingLines`.
class WidgetHost
{
public:
    WidgetHost(int& argc, char** argv, bool timingLines = false);
    ~WidgetHost();
    WidgetHost(const WidgetHost&) = delete;
    WidgetHost& operator=(const WidgetHost&) = delete;

private:
    QTemporaryDir m_home;
    std::unique_ptr<QApplication> m_app;
};

// The frames of a run of GUI-thread work: each frame's wall and thread CPU
// time, and the longest gap of the GUI thread that a monitor of its own (its
// 120 Hz ticks) saw meanwhile.
class FrameWatch
{
public:
    template<class Work>
    void frame(Work&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        work();
        record(secondsSince(start) * 1000.0, threadCpuMs() - cpuStart);
    }

    int frames() const { return m_frames; }
    double worstFrameMs() const { return m_worstFrame; }
    double frameSumMs() const { return m_frameSum; }
    double worstCpuMs() const { return m_worstCpu; }
    double cpuSumMs() const { return m_cpuSum; }
    double worstStallMs() const { return m_monitor.worstStallMS(); }

private:
    void record(double frameMs, double cpuMs);

    PerfMonitor m_monitor;
    int m_frames = 0;
    double m_worstFrame = 0;
    double m_frameSum = 0;
    double m_worstCpu = 0;
    double m_cpuSum = 0;
};

} // namespace bench
} // namespace corvellane
