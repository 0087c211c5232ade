#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

class Series;

// The rules of the pair review over stored bursts: which bursts are offered
// and in what order, who meets whom, where the challenger goes next, what the
// header counts as done, what to warm ahead and when the two photos stand one
// above the other. Pure functions over Series records and a lookup of the
// photos the library holds, so every rule is tested without a screen.
class PairRules
{
public:
    // Whether the library holds a photo of this identifier.
    using InLibrary = std::function<bool(const QString&)>;

    static constexpr int defaultMinimumSize = 3;
    static constexpr int lowestMinimumSize = 2;
    static constexpr int highestMinimumSize = 12;
    // The current challenger and the next three of its burst are warmed ahead,
    // then the first two members of the next burst.
    static constexpr int membersAhead = 4;
    static constexpr int nextBurstAhead = 2;

    static int clampMinimumSize(int size);

    // The leader: the stored champion, else the first member; none without members.
    static std::optional<QString> champion(const Series& series);
    // The member at the challenger index; none when the index lies outside.
    static std::optional<QString> challenger(const Series& series);
    // Champion and challenger are both photos of the library.
    static bool isPlayable(const Series& series, const InLibrary& inLibrary);

    // Every burst of at least minimumSize members, resolved or not, in store order.
    static std::vector<Series*> inScope(const std::vector<Series*>& all, int minimumSize);
    // The open, playable bursts of at least minimumSize members, largest first;
    // bursts of one size keep the store order.
    static std::vector<Series*> pending(const std::vector<Series*>& all, int minimumSize, const InLibrary& inLibrary);
    // The bursts in scope that are finished: resolved, skipped or rejected.
    // One that merely cannot be played now is not done: it comes back.
    static int doneCount(const std::vector<Series*>& inScope);

    // The index of the member that challenges after the duel at `index`: the
    // next member the library holds, skipping those that left it; the member
    // count when none is left.
    static qint64 nextChallenger(const Series& series, qint64 index, const InLibrary& inLibrary);

    // What to warm ahead for the pending list, in order of need.
    static QStringList prefetchIDs(const std::vector<Series*>& pending);

    // Width over height of a photo's pixels; 1 without a height.
    static double aspect(QSize pixels);
    // The two photos stand one above the other when the area is narrower,
    // relative to its height, than the photos are on average.
    static bool shouldStack(QSize a, QSize b, QSizeF area);
};

} // namespace corvellane
