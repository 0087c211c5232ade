#include "model/RejectionTally.h"

#include "model/Series.h"

namespace corvellane {

RejectionTally RejectionTally::of(const std::vector<Series*>& all)
{
    RejectionTally tally;
    for (const Series* series : all) {
        // A burst still open counts in neither number, whatever its flag says.
        if (!series->resolvedAt())
            continue;
        ++tally.resolved;
        if (series->wasRejected())
            ++tally.rejected;
    }
    return tally;
}

} // namespace corvellane
