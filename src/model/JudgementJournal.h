#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace corvellane {

// A short memory of which photos' judgements (rating, weight, deletion mark,
// or the Review itself) changed on the GUI thread, so the visible list and
// the counts can update the few photos concerned instead of reading every
// Review again on each draw. Changes made on other threads belong to other
// contexts and reach the GUI thread's Reviews later, where they are noted.
class JudgementJournal
{
public:
    static constexpr quint64 capacity = 4096;

    // Counts every change noted so far; GUI thread.
    static quint64 revision();
    // Notes a change of the Review of `assetID`; ignored off the GUI thread.
    static void note(const QString& assetID);
    // Appends the identifiers noted after `since` (oldest first, repeats
    // possible). False when some of them are no longer kept: read everything.
    static bool changesSince(quint64 since, std::vector<QString>& out);
};

} // namespace corvellane
