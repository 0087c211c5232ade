#pragma once

#include "platform/store/PersistentModel.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace corvellane {

// The stored visual fingerprint of one photo: half floats, little-endian.
class Fingerprint : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QString assetID READ assetID WRITE setAssetID NOTIFY assetIDChanged)
    Q_PROPERTY(QByteArray vector READ vector WRITE setVector NOTIFY vectorChanged)
    Q_PROPERTY(double takenAt READ takenAt WRITE setTakenAt NOTIFY takenAtChanged)

public:
    enum Field { AssetID, Vector, TakenAt };

    // The start of year 1, UTC, in seconds since 1970: a missing capture date.
    static constexpr double distantPast = -62135596800.0;

    explicit Fingerprint(const QString& assetID = {}, const std::vector<float>& values = {},
                         double takenAt = distantPast);

    static const Entity& staticEntity();
    const Entity& entity() const override { return staticEntity(); }
    QVariant columnValue(int field) const override;
    void readRow(const StoreRow& row, quint64 keep) override;

    QString assetID() const { return m_assetID; }
    QByteArray vector() const { return m_vector; }
    double takenAt() const { return m_takenAt; }

    void setAssetID(const QString& value);
    void setVector(const QByteArray& value);
    void setTakenAt(double value);

signals:
    void assetIDChanged();
    void vectorChanged();
    void takenAtChanged();

private:
    QString m_assetID;
    QByteArray m_vector;
    double m_takenAt = distantPast;
};

} // namespace corvellane
