/*
 * Decides which bursts are offered for pair review, who plays in each and what to load early,
 * reading Series records without changing them. A burst's state is its stored champion, its
 * challenger index and its resolved time; champion and challenger turn these into identifiers, and
 * isPlayable checks both against the library. Pending builds on isPlayable, and prefetchIDs relies
 * on the order pending returns. The lists hold the caller's own Series pointers, so those records
 * must outlive them.
 */
#include "model/PairRules.h"

#include "model/Series.h"

#include <algorithm>

namespace corvellane {

int PairRules::clampMinimumSize(int size)
{
    return std::clamp(size, lowestMinimumSize, highestMinimumSize);
}

std::optional<QString> PairRules::champion(const Series& series)
{
    // A stored champion is returned even if its photo has left the library; isPlayable then turns
    // the burst down instead of falling back to the first member.
    if (series.championID())
        return series.championID();
    const QStringList members = series.members();
    if (members.isEmpty())
        return std::nullopt;
    return members.first();
}

std::optional<QString> PairRules::challenger(const Series& series)
{
    const qint64 index = series.challengerIndex();
    const QStringList members = series.members();
    // The range is tested on the 64-bit index before it is narrowed. An index equal to the member
    // count, which nextChallenger returns at the end of a burst, gives no challenger.
    if (index < 0 || index >= members.size())
        return std::nullopt;
    return members.at(qsizetype(index));
}

bool PairRules::isPlayable(const Series& series, const InLibrary& inLibrary)
{
    const std::optional<QString> leader = champion(series);
    if (!leader || !inLibrary(*leader))
        return false;
    const std::optional<QString> rival = challenger(series);
    return rival && inLibrary(*rival);
}

std::vector<Series*> PairRules::inScope(const std::vector<Series*>& all, int minimumSize)
{
    std::vector<Series*> kept;
    for (Series* series : all) {
        if (series->members().size() >= minimumSize)
            kept.push_back(series);
    }
    return kept;
}

std::vector<Series*> PairRules::pending(const std::vector<Series*>& all, int minimumSize, const InLibrary& inLibrary)
{
    std::vector<Series*> kept;
    for (Series* series : all) {
        if (!series->resolvedAt() && series->members().size() >= minimumSize && isPlayable(*series, inLibrary))
            kept.push_back(series);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Series* a, const Series* b) { return a->members().size() > b->members().size(); });
    return kept;
}

int PairRules::doneCount(const std::vector<Series*>& inScope)
{
    return int(
        std::count_if(inScope.begin(), inScope.end(), [](const Series* s) { return s->resolvedAt().has_value(); }));
}

qint64 PairRules::nextChallenger(const Series& series, qint64 index, const InLibrary& inLibrary)
{
    const QStringList members = series.members();
    // Starts at 1 at the earliest, since member 0 is the leader when no champion is stored. With
    // six members and index 2, the search starts at 3 and moves to 4 if member 3 is gone; index 5
    // gives 6, the end.
    qint64 next = std::max<qint64>(index + 1, 1);
    while (next < members.size() && !inLibrary(members.at(qsizetype(next))))
        ++next;
    // Brings the result back to the member count when the start already lay past the end, as with
    // an empty burst, where next is 1 and the result 0.
    return std::min<qint64>(next, members.size());
}

QStringList PairRules::prefetchIDs(const std::vector<Series*>& pending)
{
    QStringList ids;
    if (pending.empty())
        return ids;
    const QStringList members = pending.front()->members();
    // With the challenger at index 3 of ten members, this takes members 3 to 6. A negative index
    // counts as 0.
    const qint64 from = std::max<qint64>(pending.front()->challengerIndex(), 0);
    for (qint64 i = from; i < members.size() && i < from + membersAhead; ++i)
        ids.append(members.at(qsizetype(i)));
    if (pending.size() >= 2)
        ids.append(pending[1]->members().mid(0, nextBurstAhead));
    return ids;
}

double PairRules::aspect(QSize pixels)
{
    return pixels.height() > 0 ? double(pixels.width()) / double(pixels.height()) : 1.0;
}

bool PairRules::shouldStack(QSize a, QSize b, QSizeF area)
{
    if (area.height() <= 0)
        return false;
    // Two 4:3 landscape photos average about 1.33, so a square area (1.0) stacks them; two 3:4
    // portraits average 0.75 and stand side by side there.
    return area.width() / area.height() < (aspect(a) + aspect(b)) / 2;
}

} // namespace corvellane
