#pragma once

#include "platform/store/PersistentModel.h"

#include <QString>

namespace corvellane {

// The parameters of the last burst grouping, so it can be kept when they match.
class SeriesStamp : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(qint64 fingerprintCount READ fingerprintCount WRITE setFingerprintCount NOTIFY fingerprintCountChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(double timeWindow READ timeWindow WRITE setTimeWindow NOTIFY timeWindowChanged)
    Q_PROPERTY(
        QString fingerprintDigest READ fingerprintDigest WRITE setFingerprintDigest NOTIFY fingerprintDigestChanged)

public:
    enum Field { FingerprintCount, Threshold, TimeWindow, FingerprintDigest };

    explicit SeriesStamp(qint64 fingerprintCount = 0, double threshold = 0, double timeWindow = 0,
                         const QString& fingerprintDigest = {});

    static const Entity& staticEntity();
    const Entity& entity() const override { return staticEntity(); }
    QVariant columnValue(int field) const override;
    void readRow(const StoreRow& row, quint64 keep) override;

    qint64 fingerprintCount() const { return m_fingerprintCount; }
    double threshold() const { return m_threshold; }
    double timeWindow() const { return m_timeWindow; }
    // Which fingerprints the bursts were grouped from (a digest of their
    // identifiers): as many photos removed as added still tells.
    QString fingerprintDigest() const { return m_fingerprintDigest; }

    void setFingerprintCount(qint64 value);
    void setThreshold(double value);
    void setTimeWindow(double value);
    void setFingerprintDigest(const QString& value);

    // Same count, and threshold and time window within 0.0001 (strictly).
    bool matches(qint64 count, double threshold, double timeWindow) const;
    // The same, and the very same fingerprints.
    bool matches(qint64 count, const QString& digest, double threshold, double timeWindow) const;

signals:
    void fingerprintCountChanged();
    void thresholdChanged();
    void timeWindowChanged();
    void fingerprintDigestChanged();

private:
    qint64 m_fingerprintCount = 0;
    double m_threshold = 0;
    double m_timeWindow = 0;
    QString m_fingerprintDigest;
};

} // namespace corvellane
