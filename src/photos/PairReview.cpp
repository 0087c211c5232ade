/*
 * Turns the stored bursts into a run of duels. PairRules decides which bursts are pending, who
 * meets whom and who comes next; the methods here feed it the live query's rows, the clamped size
 * setting and a library lookup. Picking, skipping and rejecting each alter a copy of the burst's
 * review state and hand it to Judgements with the burst. The next duel then follows from asking
 * for the first pending burst again, and settle() uses key() to do its work once per duel.
 */
#include "photos/PairReview.h"

#include "model/Focus.h"
#include "model/Series.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/ImageManager.h"
#include "platform/store/LiveQuery.h"
#include "platform/system/Clock.h"
#include "platform/system/Settings.h"

namespace corvellane {

const QString PairReview::minimumSizeKey = QStringLiteral("pair.minimumSize");

PairReview::PairReview(Judgements* judgements, Focus* focus, Settings* settings, QObject* parent)
    : QObject(parent)
    , m_judgements(judgements)
    , m_library(judgements->library())
    , m_focus(focus)
    , m_settings(settings)
{
    // The query accepts every burst; size and review state are filtered later by PairRules, so a
    // new minimum size needs no new query.
    m_series = LiveQuery::make<Series>(
        judgements->context(), QByteArray(), [](const Series&) { return true; }, this);
    connect(m_series, &LiveQuery::changed, this, &PairReview::changed);
    connect(m_library, &PhotoLibrary::assetsChanged, this, &PairReview::changed);
    connect(m_settings, &Settings::changed, this, [this](const QString& key) {
        if (key == minimumSizeKey)
            emit changed();
    });
}

bool PairReview::inLibrary(const QString& id) const
{
    return m_library->asset(id) != nullptr;
}

PairRules::InLibrary PairReview::lookup() const
{
    // The returned function captures this object, so it must not outlive it; it asks the library
    // at the time of each call.
    return [this](const QString& id) { return inLibrary(id); };
}

std::vector<Series*> PairReview::all() const
{
    return m_series->results<Series>();
}

std::vector<Series*> PairReview::pending() const
{
    return PairRules::pending(all(), minimumSize(), lookup());
}

std::vector<Series*> PairReview::inScope() const
{
    return PairRules::inScope(all(), minimumSize());
}

int PairReview::doneCount() const
{
    return PairRules::doneCount(inScope());
}

Series* PairReview::current() const
{
    const std::vector<Series*> list = pending();
    return list.empty() ? nullptr : list.front();
}

std::optional<PairReview::Duel> PairReview::duel() const
{
    Series* series = current();
    if (!series)
        return std::nullopt;
    const std::optional<QString> leader = PairRules::champion(*series);
    const std::optional<QString> rival = PairRules::challenger(*series);
    const Asset* left = leader ? m_library->asset(*leader) : nullptr;
    const Asset* right = rival ? m_library->asset(*rival) : nullptr;
    if (!left || !right)
        return std::nullopt;
    // The photos are copied because the pointers lead into the library's list, which a rebuild
    // replaces; the burst stays a plain pointer.
    return Duel{series, *left, *right};
}

int PairReview::minimumSize() const
{
    // Clamped on reading as well as on writing, as the stored number need not come from
    // setMinimumSize().
    return PairRules::clampMinimumSize(m_settings->intValue(minimumSizeKey, PairRules::defaultMinimumSize));
}

void PairReview::setMinimumSize(int size)
{
    m_settings->setInt(minimumSizeKey, PairRules::clampMinimumSize(size));
}

bool PairReview::pick(bool left)
{
    Series* series = current();
    if (!series)
        return false;
    const std::optional<QString> leader = PairRules::champion(*series);
    const std::optional<QString> rival = PairRules::challenger(*series);
    if (!leader || !rival)
        return false;
    const QString winner = left ? *leader : *rival;
    const QString loser = left ? *rival : *leader;
    const qint64 index = series->challengerIndex();
    // Members that left the library since the burst was made are passed over,
    // so the review goes on with the photos there are.
    const qint64 next = PairRules::nextChallenger(*series, index, lookup());
    Series::ReviewState after = series->reviewState();
    after.championID = winner;
    after.challengerIndex = next;
    // With four members (0 to 3), a next index of 2 leaves the burst open and the winner meets
    // member 2; an index of 4 means no challenger is left, so the burst is stamped as resolved.
    if (next >= series->members().size())
        after.resolvedAt = Clock::now();
    return m_judgements->settleDuel(winner, loser, series, after);
}

bool PairReview::resolveCurrent()
{
    Series* series = current();
    if (!series)
        return false;
    // Champion and challenger index stay as they are; only the time of resolving is added.
    Series::ReviewState after = series->reviewState();
    after.resolvedAt = Clock::now();
    return m_judgements->storeBurstState(QStringLiteral("the skip of a burst"), series, after);
}

bool PairReview::reject()
{
    Series* series = current();
    if (!series)
        return false;
    Series::ReviewState after = series->reviewState();
    after.wasRejected = true;
    after.resolvedAt = Clock::now();
    return m_judgements->storeBurstState(QStringLiteral("the rejection of a burst"), series, after);
}

void PairReview::prefetchAhead()
{
    const std::vector<Series*> list = pending();
    if (list.empty())
        return;
    AssetList assets;
    // A photo the library does not hold is passed over, so the others are still warmed.
    for (const QString& id : PairRules::prefetchIDs(list)) {
        if (const Asset* asset = m_library->asset(id))
            assets.push_back(*asset);
    }
    if (assets.empty())
        return;
    // The image manager keeps what it warms within its memory bound, and the
    // main window drops it all when the mode changes.
    const ImageRequestOptions options{ImageDeliveryMode::opportunistic, ImageResizeMode::fast, true};
    m_library->imageManager().startCachingImages(assets, imageSize, ImageContentMode::aspectFit, options);
}

std::pair<qint64, qint64> PairReview::key() const
{
    Series* series = current();
    if (!series)
        return {0, 0};
    // The index tells duels of one burst apart: burst 7 goes from {7, 1} to {7, 2} after a pick.
    return {series->persistentID(), series->challengerIndex()};
}

void PairReview::settle(bool force)
{
    const auto now = key();
    // The settled key starts out empty, which equals no pair, so the first call runs even when the
    // key is {0, 0}.
    if (!force && m_settledKey == now)
        return;
    // Stored before the focus moves, so an unforced call made in answer to that move returns at
    // the test above.
    m_settledKey = now;
    prefetchAhead();
    Series* series = current();
    const std::optional<QString> leader = series ? PairRules::champion(*series) : std::nullopt;
    // With no pending burst or no champion the focus gets an empty id instead of keeping the last
    // photo.
    m_focus->setID(leader.value_or(QString()));
}

} // namespace corvellane
