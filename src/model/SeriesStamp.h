#pragma once

#include "platform/store/PersistentModel.h"

namespace corvellane {

// The parameters of the last burst grouping, so it can be kept when they match.
class SeriesStamp : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(qint64 fingerprintCount READ fingerprintCount WRITE setFingerprintCount NOTIFY fingerprintCountChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(double timeWindow READ timeWindow WRITE setTimeWindow NOTIFY timeWindowChanged)

public:
    enum Field { FingerprintCount, Threshold, TimeWindow };

    explicit SeriesStamp(qint64 fingerprintCount = 0, double threshold = 0, double timeWindow = 0);

    static const Entity& staticEntity();
    const Entity& entity() const override { return staticEntity(); }
    QVariant columnValue(int field) const override;
    void readRow(const StoreRow& row, quint64 keep) override;

    qint64 fingerprintCount() const { return m_fingerprintCount; }
    double threshold() const { return m_threshold; }
    double timeWindow() const { return m_timeWindow; }

    void setFingerprintCount(qint64 value);
    void setThreshold(double value);
    void setTimeWindow(double value);

    // Same count, and threshold and time window within 0.0001 (strictly).
    bool matches(qint64 count, double threshold, double timeWindow) const;

signals:
    void fingerprintCountChanged();
    void thresholdChanged();
    void timeWindowChanged();

private:
    qint64 m_fingerprintCount = 0;
    double m_threshold = 0;
    double m_timeWindow = 0;
};

} // namespace corvellane
