/*
 * Remembers the four inputs of a burst grouping and tells whether a later set of inputs agrees
 * with them. The values are written by the constructor, the setters or readRow, and columnValue
 * hands them out by Field number. The two matches overloads only read them: the longer one adds
 * the digest to the test of the shorter one.
 */
#include "model/SeriesStamp.h"

#include <cmath>

namespace corvellane {

namespace {
PersistentModel* makeStamp()
{
    return new SeriesStamp;
}
} // namespace

SeriesStamp::SeriesStamp(qint64 fingerprintCount, double threshold, double timeWindow, const QString& fingerprintDigest)
    : m_fingerprintCount(fingerprintCount)
    , m_threshold(threshold)
    , m_timeWindow(timeWindow)
    , m_fingerprintDigest(fingerprintDigest)
{
}

const Entity& SeriesStamp::staticEntity()
{
    // Same order as Field, since columnValue and readRow pick their values by those numbers.
    static const Entity entity{
        "SeriesStamp",
        {
            {"fingerprintCount", "INTEGER", "0"},
            {"threshold", "REAL", "0"},
            {"timeWindow", "REAL", "0"},
            {"fingerprintDigest", "TEXT", "''", false, true},
        },
        -1,
        &makeStamp,
    };
    return entity;
}

QVariant SeriesStamp::columnValue(int field) const
{
    switch (Field(field)) {
    case FingerprintCount:
        return m_fingerprintCount;
    case Threshold:
        return m_threshold;
    case TimeWindow:
        return m_timeWindow;
    case FingerprintDigest:
        return m_fingerprintDigest;
    }
    return {};
}

void SeriesStamp::readRow(const StoreRow& row, quint64 keep)
{
    // This method does not look at keep itself; it passes it to load with each field number.
    load(keep, m_fingerprintCount, row.integer(FingerprintCount), FingerprintCount,
         &SeriesStamp::fingerprintCountChanged);
    load(keep, m_threshold, row.real(Threshold), Threshold, &SeriesStamp::thresholdChanged);
    load(keep, m_timeWindow, row.real(TimeWindow), TimeWindow, &SeriesStamp::timeWindowChanged);
    load(keep, m_fingerprintDigest, row.text(FingerprintDigest), FingerprintDigest,
         &SeriesStamp::fingerprintDigestChanged);
}

void SeriesStamp::setFingerprintCount(qint64 value)
{
    assign(m_fingerprintCount, value, FingerprintCount, &SeriesStamp::fingerprintCountChanged);
}
void SeriesStamp::setThreshold(double value)
{
    assign(m_threshold, value, Threshold, &SeriesStamp::thresholdChanged);
}
void SeriesStamp::setTimeWindow(double value)
{
    assign(m_timeWindow, value, TimeWindow, &SeriesStamp::timeWindowChanged);
}
void SeriesStamp::setFingerprintDigest(const QString& value)
{
    assign(m_fingerprintDigest, value, FingerprintDigest, &SeriesStamp::fingerprintDigestChanged);
}

bool SeriesStamp::matches(qint64 count, double threshold, double timeWindow) const
{
    return count == m_fingerprintCount && std::abs(threshold - m_threshold) < 0.0001
        && std::abs(timeWindow - m_timeWindow) < 0.0001;
}

// Count and parameters are compared first, so the digest strings are looked at only when those
// agree.
bool SeriesStamp::matches(qint64 count, const QString& digest, double threshold, double timeWindow) const
{
    return matches(count, threshold, timeWindow) && digest == m_fingerprintDigest;
}

} // namespace corvellane
