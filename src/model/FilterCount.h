#pragma once

#include "model/FilterTally.h"
#include "platform/system/Lifetime.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace corvellane {

class ClockTimer;
class FeatureIndex;
class Filters;
class LiveQuery;
class ModelContext;
class Review;

// How many photos each option of the filter sidebar would show, kept up to
// date while someone shows it. The count follows every change that affects
// it once the changes pause for a moment: the snapshot is taken on the GUI
// thread, the counting runs on a worker, and a count whose inputs changed
// meanwhile is dropped. GUI thread.
class FilterCount : public QObject
{
    Q_OBJECT

public:
    static constexpr int pauseMs = 120;

    // What a count depends on; a new value starts a recount.
    struct Key
    {
        qint64 filters = 0;
        qint64 features = 0;
        // One more with every change to a fetched Review, so re-rating a rated
        // photo (their number unchanged) still recounts.
        quint64 reviews = 0;
        bool operator==(const Key&) const = default;
    };

    // Both objects must outlive this one; without a context every photo counts as unrated.
    FilterCount(Filters& filters, FeatureIndex& features, ModelContext* context, QObject* parent = nullptr);
    ~FilterCount() override;

    // The last count; all zero until the first one lands.
    const FilterTally& tally() const { return m_tally; }
    Key key() const;
    // Counts only while running: a hidden sidebar costs nothing.
    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    // A count is due or under way.
    bool isCounting() const;
    // How many counts have been started, for tests.
    int countsStarted() const { return m_countsStarted; }
    void setPause(int ms);

    // The two halves of a recount, for benchmarks: the snapshot (GUI thread)
    // and storing a count that was made from it.
    FilterTally::Input takeSnapshot();
    void show(const FilterTally& tally);

signals:
    void tallyChanged(const corvellane::FilterTally& tally);

private:
    void reviewsChanged();
    // The query's changed rows into the index, without counting again.
    void takeInRows();
    void keyMaybeChanged();
    void restart();
    QCoro::Task<> count();

    Filters& m_filters;
    FeatureIndex& m_features;
    LiveQuery* m_reviews = nullptr;
    QHash<QString, Review*> m_byID;
    QHash<qint64, QString> m_rowKeys;
    quint64 m_reviewRevision = 0;

    FilterTally m_tally;
    Key m_key;
    ClockTimer* m_pause = nullptr;
    bool m_running = false;
    quint64 m_generation = 0;
    int m_countsStarted = 0;
    int m_inFlight = 0;
    Lifetime m_lifetime;
};

} // namespace corvellane
