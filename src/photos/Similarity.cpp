#include "photos/Similarity.h"

#include "model/Fingerprint.h"
#include "model/Series.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cmath>

namespace corvellane {

Similarity::Similarity(QObject* parent)
    : QObject(parent)
{
}

Similarity::~Similarity()
{
    *m_alive = false;
}

void Similarity::setThreshold(float value)
{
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
    auto alive = m_alive;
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
    if (m_groups == groups && m_seriesIDs == seriesIDs)
        return;
    m_groups = std::move(groups);
    m_seriesIDs = std::move(seriesIDs);
    emit groupsChanged();
}

QCoro::Task<> Similarity::loadGroups(ModelContext* context)
{
    setGrouping(true);
    const std::optional<qint64> prints = context ? context->count<Fingerprint>() : std::optional<qint64>(0);
    if (!prints) {
        // The count failed (logged): the bursts shown stay rather than vanish.
        setGrouping(false);
        co_return;
    }
    if (*prints < 2) {
        setGroups({}, {});
        setGrouping(false);
        co_return;
    }
    // The bursts as last stored; grouping anew belongs to the fingerprint run.
    auto stored = context->fetchAll<Series>();
    if (!stored.ok()) {
        Log::error(QStringLiteral("similarity"), QStringLiteral("cannot read the bursts: %1").arg(stored.error->message));
        setGrouping(false);
        co_return;
    }
    std::vector<Series*> series = std::move(stored.objects);
    std::stable_sort(series.begin(), series.end(),
                     [](const Series* a, const Series* b) { return a->members().size() > b->members().size(); });
    QList<QStringList> groups;
    QList<qint64> ids;
    for (const Series* burst : series) {
        if (burst->members().size() < 2)
            continue;
        groups.append(burst->members());
        ids.append(burst->persistentID());
    }
    setGroups(std::move(groups), std::move(ids));
    setGrouping(false);
}

} // namespace corvellane
