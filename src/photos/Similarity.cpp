#include "photos/Similarity.h"

#include "model/Fingerprint.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"
#include "photos/BurstStore.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/HalfFloat.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Plural.h"
#include "platform/system/WorkerPool.h"
#include "platform/vision/VisualFingerprint.h"

#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace corvellane {

namespace {

// What one photo's decode gave, handed back from the pool.
struct Outcome
{
    std::optional<std::vector<float>> values;
    QString error;
};

// A burst's review state, carried to a new burst of the same photos.
struct Verdict
{
    std::optional<double> resolvedAt;
    bool wasRejected = false;
    std::optional<QString> championID;
    qint64 challengerIndex = 1;
};

} // namespace

Similarity::Similarity(QObject* parent)
    : QObject(parent)
{
}

Similarity::~Similarity()
{
    m_lifetime.end();
    // The window closes or the program quits during a run: keep what it made.
    if (m_isWorking && m_runContext)
        saveRun(m_runContext);
}

std::vector<QStringList> Similarity::assemble(const std::vector<Entry>& entries, double burstWindow, double timeWindow,
                                              double maxSpan, float threshold, int lookback)
{
    return BurstGrouping::assemble(entries, {burstWindow, timeWindow, maxSpan, threshold, lookback});
}

void Similarity::setThreshold(float value)
{
    m_thresholdSettled = true;
    if (!std::isfinite(value) || m_threshold == value)
        return;
    m_threshold = value;
    emit thresholdChanged();
}

void Similarity::setWorking(bool value)
{
    if (m_isWorking == value)
        return;
    m_isWorking = value;
    emit isWorkingChanged();
}

void Similarity::setProgress(int value)
{
    if (m_progress == value)
        return;
    m_progress = value;
    emit progressChanged();
}

void Similarity::setTotal(int value)
{
    if (m_total == value)
        return;
    m_total = value;
    emit totalChanged();
}

void Similarity::setNote(const std::optional<QString>& value)
{
    const quint64 generation = ++m_noteGeneration;
    if (m_note != value) {
        m_note = value;
        emit noteChanged();
    }
    if (value)
        forgetNoteLater(generation);
}

QCoro::Task<> Similarity::forgetNoteLater(quint64 generation)
{
    auto alive = m_lifetime.guard();
    auto wait = Clock::sleep(noteSeconds);
    co_await wait;
    // A newer note starts its own wait.
    if (!*alive || generation != m_noteGeneration)
        co_return;
    setNote(std::nullopt);
}

void Similarity::setGrouping(bool value)
{
    if (m_isGrouping == value)
        return;
    m_isGrouping = value;
    emit isGroupingChanged();
}

void Similarity::setGroups(QList<QStringList> groups, QList<qint64> seriesIDs)
{
    ++m_publications;
    if (m_groups == groups && m_seriesIDs == seriesIDs)
        return;
    m_groups = std::move(groups);
    m_seriesIDs = std::move(seriesIDs);
    emit groupsChanged();
}

void Similarity::publish(std::vector<std::pair<qint64, QStringList>> series)
{
    std::stable_sort(series.begin(), series.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    QList<QStringList> groups;
    QList<qint64> ids;
    groups.reserve(qsizetype(series.size()));
    ids.reserve(qsizetype(series.size()));
    for (auto& [id, members] : series) {
        ids.append(id);
        groups.append(std::move(members));
    }
    setGroups(std::move(groups), std::move(ids));
}

QCoro::Task<> Similarity::waitForGrouping()
{
    co_await qCoro(this, &Similarity::groupingFinished);
}

QCoro::Task<> Similarity::loadGroups(ModelContext* context)
{
    auto alive = m_lifetime.guard();
    if (!context) {
        emit loadFinished();
        co_return;
    }
    ModelContainer* container = context->container();
    for (;;) {
        // A regrouping that runs now stores what this load would find.
        while (m_isGrouping) {
            co_await waitForGrouping();
            if (!*alive)
                co_return;
        }
        const quint64 publications = m_publications;
        QFuture<BurstStore::Snapshot> reading
            = QtConcurrent::run(workerPool(), [container] { return BurstStore::snapshot(container); });
        BurstStore::Snapshot snapshot = co_await reading;
        if (!*alive)
            co_return;
        // Bursts published or a regrouping started meanwhile are newer than
        // what was read: look again rather than put older bursts over them.
        if (m_isGrouping || m_publications != publications)
            continue;

        // A store that cannot be read now is not an empty one: the bursts shown stay.
        if (snapshot.failed)
            break;
        if (snapshot.prints.count < 2) {
            setGroups({}, {});
            break;
        }
        // The first load after a start takes up the threshold the stored
        // bursts were grouped with, so review progress survives a relaunch.
        if (snapshot.stamp && !m_thresholdSettled && std::isfinite(snapshot.stamp->threshold)
            && snapshot.stamp->threshold > 0) {
            m_thresholdSettled = true;
            const auto stored = float(snapshot.stamp->threshold);
            if (stored != m_threshold) {
                m_threshold = stored;
                emit thresholdChanged();
            }
        }
        m_thresholdSettled = true;

        const BurstStore::Stamp* stamp = snapshot.stamp ? &*snapshot.stamp : nullptr;
        SeriesStamp current(stamp ? stamp->fingerprintCount : 0, stamp ? stamp->threshold : 0,
                            stamp ? stamp->timeWindow : 0, stamp ? stamp->fingerprintDigest : QString());
        if (stamp && !snapshot.series.empty()
            && current.matches(snapshot.prints.count, snapshot.prints.digest, double(m_threshold), timeWindow)) {
            std::vector<std::pair<qint64, QStringList>> series;
            series.reserve(snapshot.series.size());
            for (BurstStore::StoredSeries& stored : snapshot.series)
                series.emplace_back(stored.id, std::move(stored.members));
            publish(std::move(series));
            break;
        }
        co_await rebuildGroups(context);
        if (!*alive)
            co_return;
        break;
    }
    emit loadFinished();
}

QCoro::Task<> Similarity::rebuildGroups(ModelContext* context)
{
    auto alive = m_lifetime.guard();
    if (m_isGrouping) {
        // The running regrouping goes once more when it ends, with the
        // threshold and the fingerprints of that moment.
        m_groupAgain = true;
        co_await waitForGrouping();
        co_return;
    }
    if (!context)
        co_return;
    setGrouping(true);
    do {
        m_groupAgain = false;
        co_await regroupOnce(context);
        if (!*alive)
            co_return;
    } while (m_groupAgain);
    setGrouping(false);
    emit groupingFinished();
}

QCoro::Task<> Similarity::regroupOnce(ModelContext* context)
{
    auto alive = m_lifetime.guard();
    // Read now: the bursts are grouped and stamped with this value even if the
    // slider moves meanwhile (which asks for another run).
    const float threshold = m_threshold;
    const BurstGrouping::Parameters parameters{burstWindow, timeWindow, maxSpan, threshold, lookback};
    ModelContainer* container = context->container();
    QFuture<BurstStore::Grouping> grouped
        = QtConcurrent::run(workerPool(), [container, parameters] { return BurstStore::group(container, parameters); });
    BurstStore::Grouping grouping = co_await grouped;
    if (!*alive)
        co_return;
    // A store that cannot be read now is not one without bursts: those shown stay.
    if (grouping.failed)
        co_return;
    if (grouping.usable < 2) {
        setGroups({}, {});
        co_return;
    }

    // Everything below runs without a pause, so no pick made in the pair
    // review can fall between reading the verdicts and replacing the bursts.
    QHash<QString, Verdict> verdicts;
    auto stored = context->fetchAll<Series>();
    if (!stored.ok()) {
        // Replacing bursts that could not be read would lose their verdicts.
        Log::error(LogCategory::similarity, QStringLiteral("read bursts: %1").arg(stored.error->message));
        co_return;
    }
    for (Series* series : stored.objects) {
        if (series->resolvedAt() || series->challengerIndex() > 1)
            verdicts.insert(
                Series::key(series->members()),
                {series->resolvedAt(), series->wasRejected(), series->championID(), series->challengerIndex()});
        context->remove(series);
    }
    auto stamps = context->fetchAll<SeriesStamp>();
    for (SeriesStamp* stamp : stamps.objects)
        context->remove(stamp);

    std::vector<Series*> made;
    made.reserve(grouping.groups.size());
    int restored = 0;
    for (const QStringList& group : grouping.groups) {
        auto series = std::make_unique<Series>(group);
        const auto verdict = verdicts.constFind(Series::key(group));
        if (verdict != verdicts.constEnd()) {
            series->setResolvedAt(verdict->resolvedAt);
            series->setWasRejected(verdict->wasRejected);
            series->setChampionID(verdict->championID);
            series->setChallengerIndex(verdict->challengerIndex);
            ++restored;
        }
        made.push_back(context->insert(std::move(series)));
    }
    if (restored > 0) {
        std::printf("restored %d burst decisions\n", restored);
        std::fflush(stdout);
    }
    context->insert(
        std::make_unique<SeriesStamp>(grouping.prints.count, double(threshold), timeWindow, grouping.prints.digest));
    if (auto error = context->save())
        Log::error(LogCategory::similarity, QStringLiteral("save bursts: %1").arg(error->message));

    std::vector<std::pair<qint64, QStringList>> published;
    published.reserve(made.size());
    for (Series* series : made)
        published.emplace_back(series->persistentID(), series->members());
    publish(std::move(published));
}

void Similarity::saveRun(ModelContext* context)
{
    // A failed save keeps its records pending: the next save takes them along.
    if (auto error = context->save())
        Log::error(LogCategory::similarity, QStringLiteral("save fingerprints: %1").arg(error->message));
}

QCoro::Task<> Similarity::computeFingerprints(std::vector<Asset> photos, PhotoLibrary* library, ModelContext* context)
{
    if (m_isWorking || !context)
        co_return;
    auto alive = m_lifetime.guard();
    setWorking(true);
    m_runContext = context;
    ModelContainer* container = context->container();

    // A vector that is empty, of another kind or of another version counts as
    // missing: it is computed again and replaced.
    QFuture<QSet<QString>> finding
        = QtConcurrent::run(workerPool(), [container] { return BurstStore::currentPrints(container); });
    const QSet<QString> known = co_await finding;
    if (!*alive)
        co_return;
    std::vector<Asset> work;
    QSet<QString> listed;
    for (Asset& photo : photos) {
        if (known.contains(photo.localIdentifier) || listed.contains(photo.localIdentifier))
            continue;
        listed.insert(photo.localIdentifier);
        work.push_back(std::move(photo));
    }
    setTotal(int(work.size()));
    setProgress(0);
    if (work.empty()) {
        setNote(tr("All fingerprints are already computed (%1).").arg(known.size()));
        m_runContext = nullptr;
        setWorking(false);
        co_return;
    }

    // Decodes run side by side on the pool; their results are taken in the
    // order of the list, so progress and saves follow it.
    struct Pending
    {
        std::optional<QFuture<Outcome>> future; // none for a photo already gone
    };
    // Off Qt's shared pool, which the window's painting waits on.
    QThreadPool* pool = workerPool();
    const auto parallel = std::size_t(std::max(1, pool->maxThreadCount()));
    std::deque<Pending> running;
    std::size_t next = 0;
    auto present = [library](const Asset& photo) { return !library || library->asset(photo.localIdentifier); };
    auto dispatch = [&] {
        while (running.size() < 2 * parallel && next < work.size()) {
            const Asset& photo = work[next++];
            if (!present(photo)) {
                running.push_back({});
                continue;
            }
            running.push_back({QtConcurrent::run(pool, [path = photo.path] {
                Outcome outcome;
                outcome.values = VisualFingerprint::compute(path, &outcome.error);
                return outcome;
            })});
        }
    };

    int computed = 0;
    int failed = 0;
    for (std::size_t k = 1; k <= work.size(); ++k) {
        dispatch();
        Pending pending = std::move(running.front());
        running.pop_front();
        Outcome outcome;
        if (pending.future) {
            // A read that never returns must not hold up the run: after its
            // time the photo counts as failed; its worker is left to finish.
            if (!pending.future->isFinished()) {
                QFutureWatcher<Outcome> watcher;
                watcher.setFuture(*pending.future);
                QCoro::Task<std::optional<std::tuple<>>> waiting
                    = qCoro(&watcher, &QFutureWatcher<Outcome>::finished, m_photoTimeout);
                const std::optional<std::tuple<>> finished = co_await waiting;
                if (!*alive)
                    co_return;
                if (!finished && !pending.future->isFinished())
                    outcome.error = tr("its decode took longer than %1 s").arg(m_photoTimeout.count() / 1000.0);
            }
            if (pending.future->isFinished())
                outcome = pending.future->result();
        }
        if (!*alive)
            co_return;
        const Asset& photo = work[k - 1];
        if (!pending.future || !present(photo)) {
            // Left the library during the run: nothing to keep.
        } else if (outcome.values) {
            const double takenAt = photo.creationDate.value_or(Fingerprint::distantPast);
            auto found = context->fetchWhere<Fingerprint>(Fingerprint::AssetID, photo.localIdentifier);
            if (!found.objects.empty()) {
                // A vector of another kind or version, stored by a peer or an older program.
                Fingerprint* print = found.objects.front();
                print->setVector(HalfFloat::pack(*outcome.values));
                print->setTakenAt(takenAt);
            } else {
                context->insert(std::make_unique<Fingerprint>(photo.localIdentifier, *outcome.values, takenAt));
            }
            ++computed;
        } else {
            ++failed;
            Log::info(LogCategory::similarity,
                      QStringLiteral("no fingerprint for %1: %2").arg(photo.path, outcome.error));
        }
        if (k % progressStep == 0 || k == work.size())
            setProgress(int(k));
        if (k % saveStep == 0)
            saveRun(context);
    }
    saveRun(context);

    co_await rebuildGroups(context);
    if (!*alive)
        co_return;
    const int bursts = int(m_groups.size());
    const QString done = plural(computed, tr("Computed %n fingerprint"), tr("Computed %n fingerprints"));
    setNote(failed > 0 ? tr("%1 (%2 failed). Bursts: %3.").arg(done).arg(failed).arg(bursts)
                       : tr("%1. Bursts: %2.").arg(done).arg(bursts));
    m_runContext = nullptr;
    setWorking(false);
}

} // namespace corvellane
