#pragma once

#include "platform/store/PersistentModel.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvellane {

// One stored burst and the state of its pair review.
class Series : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QStringList members READ members WRITE setMembers NOTIFY membersChanged)
    Q_PROPERTY(double builtAt READ builtAt WRITE setBuiltAt NOTIFY builtAtChanged)
    Q_PROPERTY(bool wasRejected READ wasRejected WRITE setWasRejected NOTIFY wasRejectedChanged)
    Q_PROPERTY(qint64 challengerIndex READ challengerIndex WRITE setChallengerIndex NOTIFY challengerIndexChanged)

public:
    enum Field { Members, BuiltAt, ResolvedAt, WasRejected, ChampionID, ChallengerIndex };

    // Where the pair review of the burst stands: what a duel, a skip or a
    // rejection changes, together.
    struct ReviewState
    {
        std::optional<double> resolvedAt;
        bool wasRejected = false;
        std::optional<QString> championID;
        qint64 challengerIndex = 1;
        bool operator==(const ReviewState&) const = default;
    };

    explicit Series(const QStringList& members = {});

    // The key of a set of photos: the lower-case hex SHA-256 of the identifiers
    // sorted by code point and joined by line feeds. Duplicates count. The sync
    // keys a burst by its members' cloud identifiers, regrouping by local ones.
    static QString key(QStringList identifiers);

    static const Entity& staticEntity();
    const Entity& entity() const override { return staticEntity(); }
    QVariant columnValue(int field) const override;
    void readRow(const StoreRow& row, quint64 keep) override;

    QStringList members() const { return m_members; }
    double builtAt() const { return m_builtAt; }
    std::optional<double> resolvedAt() const { return m_resolvedAt; }
    bool wasRejected() const { return m_wasRejected; }
    std::optional<QString> championID() const { return m_championID; }
    qint64 challengerIndex() const { return m_challengerIndex; }
    ReviewState reviewState() const { return {m_resolvedAt, m_wasRejected, m_championID, m_challengerIndex}; }

    void setMembers(const QStringList& value);
    void setBuiltAt(double value);
    void setResolvedAt(std::optional<double> value);
    void setWasRejected(bool value);
    void setChampionID(const std::optional<QString>& value);
    void setChallengerIndex(qint64 value);
    void setReviewState(const ReviewState& state);

signals:
    void membersChanged();
    void builtAtChanged();
    void resolvedAtChanged();
    void wasRejectedChanged();
    void championIDChanged();
    void challengerIndexChanged();

private:
    QStringList m_members;
    double m_builtAt = 0;
    std::optional<double> m_resolvedAt;
    bool m_wasRejected = false;
    std::optional<QString> m_championID;
    qint64 m_challengerIndex = 1;
};

} // namespace corvellane
