#include "model/FilterCount.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Review.h"
#include "platform/store/LiveQuery.h"
#include "platform/store/ModelContext.h"
#include "platform/system/ClockTimer.h"
#include "platform/system/WorkerPool.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace corvellane {

FilterCount::FilterCount(Filters& filters, FeatureIndex& features, ModelContext* context, QObject* parent)
    : QObject(parent)
    , m_filters(filters)
    , m_features(features)
    , m_pause(new ClockTimer(pauseMs, this))
{
    connect(m_pause, &ClockTimer::timeout, this, [this] { count(); });
    if (context) {
        m_reviews = LiveQuery::make<Review>(
            context, "isRated = 1 OR markedForDeletion = 1",
            [](const Review& r) { return r.isRated() || r.markedForDeletion(); }, this);
        connect(m_reviews, &LiveQuery::changed, this, &FilterCount::reviewsChanged);
        // Each save's rows are taken in as it merges (the query connected
        // first, so it hears first): a judgement saved a slice at a time and
        // told once at its end costs its slices, not one turn of every row.
        connect(context, &ModelContext::merged, this, &FilterCount::takeInRows);
        reviewsChanged();
    }
    connect(&m_filters, &Filters::revisionChanged, this, &FilterCount::keyMaybeChanged);
    connect(&m_features, &FeatureIndex::revisionChanged, this, &FilterCount::keyMaybeChanged);
    m_key = key();
}

FilterCount::~FilterCount() = default;

FilterCount::Key FilterCount::key() const
{
    return {m_filters.revision(), m_features.revision(), m_reviewRevision};
}

bool FilterCount::isCounting() const
{
    return m_pause->isActive() || m_inFlight > 0;
}

void FilterCount::setPause(int ms)
{
    m_pause->setInterval(ms);
}

void FilterCount::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    // A count under way when the sidebar hides is dropped; showing it counts afresh.
    ++m_generation;
    if (running) {
        m_key = key();
        m_pause->start();
    } else {
        m_pause->stop();
    }
}

void FilterCount::reviewsChanged()
{
    takeInRows();
    ++m_reviewRevision;
    keyMaybeChanged();
}

void FilterCount::takeInRows()
{
    const LiveQuery::Delta delta = m_reviews->takeDelta();
    if (delta.reset) {
        const std::vector<Review*> all = m_reviews->results<Review>();
        m_byID = Review::mapByAssetID(all);
        m_rowKeys.clear();
        for (Review* review : all)
            m_rowKeys.insert(review->persistentID(), review->assetID());
    } else {
        // The store keeps asset identifiers unique, so a row and its
        // identifier stand for each other: update just the rows that changed.
        for (const qint64 row : delta.ids) {
            auto* review = static_cast<Review*>(m_reviews->result(row));
            // A rating or a mark changed in place: the index already holds it.
            const auto known = m_rowKeys.constFind(row);
            if (review && known != m_rowKeys.cend() && known.value() == review->assetID()
                && m_byID.value(known.value()) == review)
                continue;
            const QString old = m_rowKeys.take(row);
            if (!old.isEmpty())
                m_byID.remove(old);
            if (!review)
                continue;
            m_rowKeys.insert(row, review->assetID());
            m_byID.insert(review->assetID(), review);
        }
    }
}

void FilterCount::keyMaybeChanged()
{
    const Key now = key();
    if (now == m_key)
        return;
    m_key = now;
    if (m_running)
        restart();
}

void FilterCount::restart()
{
    // A count under way is for the old key: its result is dropped.
    ++m_generation;
    m_pause->start();
}

FilterTally::Input FilterCount::takeSnapshot()
{
    return m_filters.tallyInput(m_byID, m_features);
}

void FilterCount::show(const FilterTally& tally)
{
    m_tally = tally;
    emit tallyChanged(m_tally);
}

QCoro::Task<> FilterCount::count()
{
    const quint64 generation = m_generation;
    ++m_countsStarted;
    ++m_inFlight;
    const auto alive = m_lifetime.guard();
    // The count touches nothing but its snapshot; when this object goes first,
    // it runs to its end and nobody hears of it. Named before it is awaited:
    // g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<FilterTally> counting
        = QtConcurrent::run(workerPool(), [input = takeSnapshot()] { return FilterTally::count(input); });
    const FilterTally tally = co_await counting;
    if (!*alive)
        co_return;
    --m_inFlight;
    if (generation == m_generation && m_running)
        show(tally);
}

} // namespace corvellane
