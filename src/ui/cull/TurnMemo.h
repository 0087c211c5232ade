#pragma once

#include "model/Filters.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace corvellane {

class Review;

// Keeps the cull view's review lookup and working set for one turn of the
// event loop: every read in the same turn (the keys, the trace line, the
// footer, the strip) sees one value, computed once; the first read of the
// next turn computes afresh. GUI thread only.
class TurnMemo
{
public:
    TurnMemo() = default;
    TurnMemo(const TurnMemo&) = delete;
    TurnMemo& operator=(const TurnMemo&) = delete;

    std::optional<QHash<QString, Review*>> byID;
    std::optional<Filters::Photos> workingSet;

    // The value held in `field`, or the result of `compute`, kept until the
    // turn ends. An empty result counts as a value like any other.
    template<class T, class Compute>
    const T& value(std::optional<T> TurnMemo::*field, Compute&& compute)
    {
        std::optional<T>& slot = this->*field;
        if (slot)
            return *slot;
        slot.emplace(std::forward<Compute>(compute)());
        ++m_computed;
        queueClearing();
        return *slot;
    }

    // Drops both values now, for a caller that starts a turn of its own.
    void clear();
    bool isClearing() const { return m_clearing; }
    // How many values were computed so far (for diagnostics and tests).
    int computed() const { return m_computed; }

private:
    void queueClearing();

    bool m_clearing = false;
    int m_computed = 0;
    // The queued clearing holds this weakly: a memo gone by then is left alone.
    std::shared_ptr<TurnMemo*> m_self = std::make_shared<TurnMemo*>(this);
};

} // namespace corvellane
