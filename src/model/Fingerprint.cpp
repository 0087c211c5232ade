#include "model/Fingerprint.h"

#include "platform/system/HalfFloat.h"

namespace corvellane {

namespace {
PersistentModel* makeFingerprint()
{
    return new Fingerprint;
}
} // namespace

Fingerprint::Fingerprint(const QString& assetID, const std::vector<float>& values, double takenAt)
    : m_assetID(assetID)
    , m_vector(HalfFloat::pack(values))
    , m_takenAt(takenAt)
{
}

const Entity& Fingerprint::staticEntity()
{
    static const Entity entity{
        "Fingerprint",
        {
            {"assetID", "TEXT", "''"},
            {"vector", "BLOB", "x''"},
            {"takenAt", "REAL", "-62135596800.0"},
        },
        AssetID,
        &makeFingerprint,
    };
    return entity;
}

QVariant Fingerprint::columnValue(int field) const
{
    switch (Field(field)) {
    case AssetID:
        return m_assetID;
    case Vector:
        return m_vector.isNull() ? QByteArray("") : m_vector;
    case TakenAt:
        return m_takenAt;
    }
    return {};
}

void Fingerprint::readRow(const StoreRow& row, quint64 keep)
{
    load(keep, m_assetID, row.text(AssetID), AssetID, &Fingerprint::assetIDChanged);
    load(keep, m_vector, row.blob(Vector), Vector, &Fingerprint::vectorChanged);
    load(keep, m_takenAt, row.real(TakenAt), TakenAt, &Fingerprint::takenAtChanged);
}

void Fingerprint::setAssetID(const QString& value)
{
    assign(m_assetID, value, AssetID, &Fingerprint::assetIDChanged);
}
void Fingerprint::setVector(const QByteArray& value)
{
    assign(m_vector, value, Vector, &Fingerprint::vectorChanged);
}
void Fingerprint::setTakenAt(double value)
{
    assign(m_takenAt, value, TakenAt, &Fingerprint::takenAtChanged);
}

} // namespace corvellane
