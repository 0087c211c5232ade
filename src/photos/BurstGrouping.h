#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace corvellane {

// The rule that cuts fingerprints into bursts. Walking the photos in capture
// order, a photo joins the open group when its fingerprint lies strictly
// closer than the limit to one of the group's last `lookback` members; the
// limit is the threshold, widened by 2.2 when the photo follows the previous
// one within the burst window. A pause longer than the time window, or a span
// from the group's first photo longer than maxSpan, always cuts. Only groups
// of two or more are returned, largest first, equal sizes in capture order.
// Pure; safe on any thread.
class BurstGrouping
{
public:
    struct Entry
    {
        QString id; // the photo's local identifier
        double takenAt = 0; // seconds since 1970; Fingerprint::distantPast when unknown
        QByteArray vector; // half floats as stored, unpacked only when compared
    };

    struct Parameters
    {
        double burstWindow = 3; // seconds
        double timeWindow = 300; // seconds
        double maxSpan = 600; // seconds
        float threshold = 0.42f;
        int lookback = 4;
    };

    static constexpr float burstFactor = 2.2f;

    // `entries` sorted by takenAt ascending. Photos without a capture date all
    // share one time, which says nothing about when they were taken: they are
    // compared at the plain threshold only, never at the widened burst limit.
    static std::vector<QStringList> assemble(const std::vector<Entry>& entries, const Parameters& parameters);

    // Euclidean distance in single precision, squares added in index order; the
    // largest finite float for an empty vector or vectors of different lengths.
    static float distance(const std::vector<float>& a, const std::vector<float>& b);
};

} // namespace corvellane
