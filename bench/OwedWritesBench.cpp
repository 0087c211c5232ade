// Ratings owed to a folder library that cannot be written for a while: every
// photo rated at once (Select All and a digit), each sidecar write refused for
// now and noted in the write journal, sent again round after round on the
// retry timer, then owed at a start, and written once the folder takes writes
// again. The program's pieces as the window wires them (store, folder library,
// its catalogue and journals, judgements, the memory of what it showed),
// without the widgets. What a round sends, what the journal holds, and how
// long the GUI thread is held meanwhile.

#include "BenchSupport.h"
#include "MemoryDisk.h"
#include "TurnProbe.h"

#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Clock.h"
#include "support/FolderProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

// Retry rounds while the folder stays read-only: the timer's wait doubles
// from 5 s to its 60 s cap over these.
constexpr int kRounds = 5;
// Nothing sent, no write out and no wake-up of the clock due for this long:
// the program has nothing left to do until the retry timer. Longer than the
// library's quiet spells (a reload 500 ms after a change).
constexpr int kQuietMs = 1200;
constexpr int kLimitMs = 20 * 60 * 1000;
// The probe ticks as the program's own monitor of the GUI thread does.
constexpr int kProbeMs = 8;

// The program's monotonic clock at the real pace, which the bench moves on to
// the next wake-up due, so the retry timer's minutes pass at once; each
// wake-up fires in a turn of its own, as on the real clock.
class SkippingClock final : public Clock::Source
{
public:
    SkippingClock()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fireNext(); });
        Clock::setSource(this);
    }
    ~SkippingClock() override { Clock::setSource(nullptr); }
    SkippingClock(const SkippingClock&) = delete;
    SkippingClock& operator=(const SkippingClock&) = delete;

    double monotonic() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count() + m_skipped.load();
    }
    void wakeAt(double deadline, std::function<void()> fire) override
    {
        m_waits.push_back({deadline, m_sequence++, std::move(fire)});
        arm();
    }

    // Moves the clock on to the earliest wake-up still to come; false when none is.
    bool skipToNextWake()
    {
        const auto next = earliest();
        if (next == m_waits.end())
            return false;
        const double ahead = next->deadline - monotonic();
        if (ahead > 0)
            m_skipped = m_skipped.load() + ahead;
        arm();
        return true;
    }
    // Seconds until the next wake-up; none: a day.
    double secondsToNextWake()
    {
        const auto next = earliest();
        return next == m_waits.end() ? 86400.0 : next->deadline - monotonic();
    }

private:
    struct Wait
    {
        double deadline;
        quint64 sequence;
        std::function<void()> fire;
    };
    std::vector<Wait>::iterator earliest()
    {
        return std::min_element(m_waits.begin(), m_waits.end(), [](const Wait& a, const Wait& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
        });
    }
    void arm()
    {
        const auto next = earliest();
        if (next == m_waits.end()) {
            m_timer.stop();
            return;
        }
        m_timer.start(int(std::ceil(std::max(0.0, next->deadline - monotonic()) * 1000.0)));
    }
    void fireNext()
    {
        const auto next = earliest();
        if (next != m_waits.end() && next->deadline <= monotonic()) {
            std::function<void()> fire = std::move(next->fire);
            m_waits.erase(next);
            fire();
        }
        arm();
    }

    QTimer m_timer;
    std::atomic<double> m_skipped = 0;
    quint64 m_sequence = 0;
    std::vector<Wait> m_waits;
};

// The folder library, counting the ratings each batch asks it to write.
class CountingFolderService final : public FolderPhotoService
{
public:
    using FolderPhotoService::FolderPhotoService;

    QCoro::Task<PhotoChangeResult> performChanges(PhotoChangeRequest request) override
    {
        ratingsSent += qint64(request.ratings.size());
        return FolderPhotoService::performChanges(std::move(request));
    }

    qint64 ratingsSent = 0;
};

// The program over the data folder and the library folder, its folder
// writable or not as access(2) would say (we run as root, whom no permission
// bit stops).
struct Program : test::FolderProgram
{
    Program(const QString& data, const QString& photos, bool writable)
        : FolderProgram(data, photos)
    {
        if (!container)
            fail("the store cannot be opened in", data);
        auto counting = std::make_unique<CountingFolderService>(settings, data + QStringLiteral("/photos.catalog"));
        counted = counting.get();
        service = std::move(counting);
        setWritable(writable);
        wire();
        judgements->setBulkJournal(data + QStringLiteral("/bulk-judgements"));
    }
    ~Program() { closeWindow(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void setWritable(bool writable)
    {
        service->folderWritable = [writable](const QString&) { return writable; };
    }
    qint64 sent() const { return counted->ratingsSent; }
    qint64 owed() const { return library->unfinishedRatingWrites().size(); }

    CountingFolderService* counted = nullptr;
};

// Runs the event loop until nothing has been sent, no write is out, no bulk
// judgement is being stored and no wake-up of the clock is near for kQuietMs.
void waitQuiet(const Program& program, SkippingClock& clock, const char* what)
{
    qint64 last = -1;
    QElapsedTimer still;
    const bool quiet = waitUntil(
        [&] {
            const qint64 sent = program.sent();
            if (sent != last || program.library->hasPendingWrites() || program.judgements->isJudgingInBulk()
                || clock.secondsToNextWake() < kQuietMs / 1000.0) {
                last = sent;
                still.start();
                return false;
            }
            return still.elapsed() >= kQuietMs;
        },
        kLimitMs);
    if (!quiet)
        fail("the library did not settle", QString::fromLatin1(what));
}

// Moves the clock on, a wake-up at a time, until the library's catch-up of
// owed writes has started `count` times in all; false when no wake-up is left
// (nothing is owed, or nothing refused).
bool skipUntilCatchUp(SkippingClock& clock, const int& started, int count)
{
    for (int skips = 0; started < count; ++skips) {
        if (skips > 1000 || !clock.skipToNextWake())
            return false;
        waitUntil([&] { return started >= count; }, 20);
    }
    return true;
}

// The catch-ups of owed writes, each from the retry timer's firing to the
// next one's or to the end: the ratings it sent and the longest turn of the
// GUI thread meanwhile.
class Rounds
{
public:
    struct Round
    {
        qint64 sent = 0;
        double longestTurnMs = 0;
        double seconds = 0;
        int lists = 0; // lists the library published meanwhile, each followed by a catch-up of its own
    };

    explicit Rounds(Program& program)
        : m_program(program)
        , m_probe(kProbeMs)
    {
        m_connection = QObject::connect(program.library.get(), &PhotoLibrary::refusedWritesDue, [this] {
            end();
            ++started;
            m_open = true;
            m_sentAtStart = m_program.sent();
            m_lists = 0;
            m_start = std::chrono::steady_clock::now();
            m_probe.start();
        });
        m_listConnection = QObject::connect(program.library.get(), &PhotoLibrary::assetsChanged, [this] { ++m_lists; });
    }
    ~Rounds()
    {
        QObject::disconnect(m_connection);
        QObject::disconnect(m_listConnection);
    }
    Rounds(const Rounds&) = delete;
    Rounds& operator=(const Rounds&) = delete;

    // The round under way ends here.
    void end()
    {
        if (!m_open)
            return;
        m_probe.stop();
        m_rounds.push_back({m_program.sent() - m_sentAtStart, m_probe.longest(), secondsSince(m_start), m_lists});
        m_open = false;
    }
    const std::vector<Round>& rounds() const { return m_rounds; }

    int started = 0;

private:
    Program& m_program;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_listConnection;
    TurnProbe m_probe;
    int m_lists = 0;
    bool m_open = false;
    qint64 m_sentAtStart = 0;
    std::chrono::steady_clock::time_point m_start;
    std::vector<Round> m_rounds;
};

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// N photos rated at once while their folder cannot be written; kRounds retry
// rounds; a start with all of them owed; the folder writable again and every
// owed write landed. The time reported is the rounds'.
void BM_OwedWrites(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString name = QStringLiteral("corvellane-bench-owed%1").arg(count);
    // The library in memory; the data folder (store, catalogue, journals) stays on the disk.
    const MemoryDisk disk(QDir::tempPath() + QLatin1Char('/') + name);
    if (!disk.mounted())
        std::fprintf(stderr, "OwedWritesBench: no file system can be mounted here (%s): the photos stay on the disk\n",
                     qPrintable(qt_error_string(errno)));
    const QString photos = linkedPhotoFolder(name, count);
    for (auto _ : state) {
        removeSidecars(photos);
        QTemporaryDir data;
        if (!data.isValid())
            fail("no temporary folder");
        const QString journal = data.filePath(QStringLiteral("unfinished-ratings"));
        SkippingClock clock;
        double roundSeconds = 0;
        qint64 owed = 0;
        {
            Program program(data.path(), photos, true);
            const auto scanning = std::chrono::steady_clock::now();
            QCoro::waitFor(program.library->start());
            if (!waitUntil([&] { return program.library->assetCount() == count; }, kLimitMs))
                fail("the first scan found another number of photos in", photos);
            std::fprintf(stderr, "OwedWritesBench: first scan of %d photos: %.1f s\n", count, secondsSince(scanning));
            waitQuiet(program, clock, "after the first scan");

            // Select All and a digit while the folder cannot be written.
            program.setWritable(false);
            QStringList ids;
            ids.reserve(count);
            for (const Asset& asset : program.library->assets())
                ids.append(asset.localIdentifier);
            const qint64 sentBefore = program.sent();
            TurnProbe keyProbe(kProbeMs);
            keyProbe.start();
            if (!program.judgements->rateMany(ids, 3.0))
                fail("the store refused the bulk rating");
            waitQuiet(program, clock, "after the bulk rating");
            keyProbe.stop();
            owed = program.owed();
            std::fprintf(stderr, "OwedWritesBench: the key sent %lld, owes %lld, longest turn %.1f ms\n",
                         static_cast<long long>(program.sent() - sentBefore), static_cast<long long>(owed),
                         keyProbe.longest());
            if (owed != count)
                fail("not every photo is owed after the key");

            // Retry rounds, the clock moved on to each; one the timer fired
            // by itself while the last one ran counts too.
            Rounds rounds(program);
            const auto roundsStart = std::chrono::steady_clock::now();
            while (rounds.started < kRounds) {
                if (!skipUntilCatchUp(clock, rounds.started, rounds.started + 1))
                    fail("the retry timer never fell due");
                waitQuiet(program, clock, "after a retry round");
            }
            rounds.end();
            roundSeconds = secondsSince(roundsStart);
            double sendsPerOwed = 0, longestTurn = 0;
            int n = 0;
            for (const Rounds::Round& round : rounds.rounds()) {
                const double perOwed = double(round.sent) / double(owed);
                ++n;
                std::fprintf(stderr,
                             "OwedWritesBench: round %d sent %lld (%.2f per owed photo), longest turn %.1f ms, %.1f s, "
                             "%d list(s) published\n",
                             n, static_cast<long long>(round.sent), perOwed, round.longestTurnMs, round.seconds,
                             round.lists);
                state.counters[QStringLiteral("r%1SendsPerOwed").arg(n).toStdString()] = perOwed;
                state.counters[QStringLiteral("r%1TurnMs").arg(n).toStdString()] = round.longestTurnMs;
                sendsPerOwed = std::max(sendsPerOwed, perOwed);
                longestTurn = std::max(longestTurn, round.longestTurnMs);
            }
            state.counters["rounds"] = double(rounds.rounds().size());
            state.counters["roundSendsPerOwed"] = sendsPerOwed;
            state.counters["roundTurnMs"] = longestTurn;
            owed = program.owed();
            state.counters["owed"] = double(owed);
            state.counters["journalBytesPerOwed"] = double(fileSize(journal)) / double(std::max<qint64>(1, owed));
        }

        // A start with every write owed, the folder still read-only: from
        // the program's pieces made (the journal read among them) to the
        // first list, and on until the catch-up it starts is over.
        TurnProbe probe(kProbeMs);
        probe.start();
        const auto starting = std::chrono::steady_clock::now();
        Program program(data.path(), photos, false);
        double firstListMs = -1;
        QObject::connect(program.library.get(), &PhotoLibrary::assetsChanged, program.library.get(), [&] {
            if (firstListMs < 0 && program.library->assetCount() > 0)
                firstListMs = secondsSince(starting) * 1000.0;
        });
        {
            Rounds retries(program);
            QCoro::Task<> started = program.library->start();
            if (!waitUntil([&] { return firstListMs >= 0; }, kLimitMs))
                fail("the start published no list");
            waitQuiet(program, clock, "after the start");
            probe.stop();
            std::fprintf(stderr, "OwedWritesBench: the start sent %lld, the retry timer fired %d times meanwhile\n",
                         static_cast<long long>(program.sent()), retries.started);
        }
        state.counters["startFirstListMs"] = firstListMs;
        state.counters["startPiecesMs"] = probe.first();
        state.counters["startTurnMs"] = probe.longest();
        state.counters["startSendsPerOwed"] = double(program.sent()) / double(owed);

        // The folder writable again: the next retry sends every owed write,
        // which now lands, until the journal is empty.
        program.setWritable(true);
        const qint64 sentBefore = program.sent();
        Rounds rounds(program);
        const auto draining = std::chrono::steady_clock::now();
        probe.start();
        // When the last write landed, before the quiet spell that follows.
        double landedSeconds = -1;
        QTimer landing;
        QObject::connect(&landing, &QTimer::timeout, [&] {
            if (landedSeconds < 0 && program.owed() == 0 && !program.library->hasPendingWrites())
                landedSeconds = secondsSince(draining);
        });
        landing.start(10);
        // Writes refused again (none should be) go at the retry after.
        for (int retry = 1; retry <= kRounds && program.owed() > 0; ++retry) {
            if (!skipUntilCatchUp(clock, rounds.started, retry))
                break;
            waitQuiet(program, clock, "while the journal drains");
        }
        probe.stop();
        landing.stop();
        state.counters["drainSeconds"] = secondsSince(draining);
        state.counters["landedSeconds"] = landedSeconds;
        // The second read of the sidecars written, once the tick of the last is past.
        if (!waitUntil([&] { return !program.service->isSettling(); }, kLimitMs))
            fail("the sidecars written were never read once more");
        state.counters["settledSeconds"] = secondsSince(draining);
        state.counters["drainOwedLeft"] = double(program.owed());
        state.counters["drainTurnMs"] = probe.longest();
        state.counters["drainSendsPerOwed"] = double(program.sent() - sentBefore) / double(owed);
        state.counters["journalBytesAfterDrain"] = double(fileSize(journal));
        state.SetIterationTime(roundSeconds);
    }
    removeSidecars(photos);
}
BENCHMARK(BM_OwedWrites)
    ->ArgName("photos")
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1);

} // namespace

int main(int argc, char** argv)
{
    return runWithoutWidgets(argc, argv);
}
