/*
 * Stores one burst as a record of six columns and derives the text key of a set of photos. Values
 * leave through columnValue and come back through readRow, both addressed by Field. The single
 * setters go through assign with their field number and change signal, and setReviewState is built
 * from four of them. The key function stands apart: it touches no record and depends only on the
 * identifiers it is given.
 */
#include "model/Series.h"

#include "platform/system/Clock.h"

#include <QCryptographicHash>

#include <algorithm>
#include <vector>

namespace corvellane {

namespace {
PersistentModel* makeSeries()
{
    return new Series;
}
} // namespace

// A new burst starts with the current time as builtAt, not with the 0 of the member initializer or
// the column default.
Series::Series(const QStringList& members)
    : m_members(members)
    , m_builtAt(Clock::now())
{
}

const Entity& Series::staticEntity()
{
    // The columns stand in the order of Field, so a new one needs its enum value at the same
    // place, a case in columnValue and a line in readRow.
    static const Entity entity{
        "Series",
        {
            {"members", "TEXT", "'[]'"},
            {"builtAt", "REAL", "0"},
            {"resolvedAt", "REAL", "NULL", true},
            {"wasRejected", "INTEGER", "0"},
            {"championID", "TEXT", "NULL", true},
            {"challengerIndex", "INTEGER", "1"},
        },
        -1,
        &makeSeries,
    };
    return entity;
}

QVariant Series::columnValue(int field) const
{
    switch (Field(field)) {
    case Members:
        return StoreRow::encodeStringList(m_members);
    case BuiltAt:
        return m_builtAt;
    case ResolvedAt:
        // No time is given as an invalid QVariant, which keeps an unresolved burst apart from one
        // resolved at 0. championID does the same for no champion.
        return m_resolvedAt ? QVariant(*m_resolvedAt) : QVariant();
    case WasRejected:
        return m_wasRejected;
    case ChampionID:
        return m_championID ? QVariant(*m_championID) : QVariant();
    case ChallengerIndex:
        return m_challengerIndex;
    }
    return {};
}

void Series::readRow(const StoreRow& row, quint64 keep)
{
    load(keep, m_members, row.stringList(Members), Members, &Series::membersChanged);
    load(keep, m_builtAt, row.real(BuiltAt), BuiltAt, &Series::builtAtChanged);
    load(keep, m_resolvedAt, row.optionalReal(ResolvedAt), ResolvedAt, &Series::resolvedAtChanged);
    load(keep, m_wasRejected, row.boolean(WasRejected), WasRejected, &Series::wasRejectedChanged);
    load(keep, m_championID, row.optionalText(ChampionID), ChampionID, &Series::championIDChanged);
    load(keep, m_challengerIndex, row.integer(ChallengerIndex), ChallengerIndex, &Series::challengerIndexChanged);
}

void Series::setMembers(const QStringList& value)
{
    assign(m_members, value, Members, &Series::membersChanged);
}
void Series::setBuiltAt(double value)
{
    assign(m_builtAt, value, BuiltAt, &Series::builtAtChanged);
}
void Series::setResolvedAt(std::optional<double> value)
{
    assign(m_resolvedAt, value, ResolvedAt, &Series::resolvedAtChanged);
}
void Series::setWasRejected(bool value)
{
    assign(m_wasRejected, value, WasRejected, &Series::wasRejectedChanged);
}
void Series::setChampionID(const std::optional<QString>& value)
{
    assign(m_championID, value, ChampionID, &Series::championIDChanged);
}
void Series::setChallengerIndex(qint64 value)
{
    assign(m_challengerIndex, value, ChallengerIndex, &Series::challengerIndexChanged);
}
// Runs four setters in turn, not one joint change: code reached from the first still sees the
// other three fields with their old values.
void Series::setReviewState(const ReviewState& state)
{
    setResolvedAt(state.resolvedAt);
    setWasRejected(state.wasRejected);
    setChampionID(state.championID);
    setChallengerIndex(state.challengerIndex);
}

// The order of the input does not matter: "b", "a" and "a", "b" both hash the bytes of "a", line
// feed, "b". An empty list hashes no bytes and still gives 64 hex digits.
QString Series::key(QStringList identifiers)
{
    // UTF-8 bytes sort in code point order; UTF-16 units would not.
    std::vector<QByteArray> sorted;
    sorted.reserve(size_t(identifiers.size()));
    for (const QString& identifier : identifiers)
        sorted.push_back(identifier.toUtf8());
    std::sort(sorted.begin(), sorted.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (size_t i = 0; i < sorted.size(); ++i) {
        // The line feed goes between entries only. Without it "ab", "c" and "a", "bc" would feed
        // the same bytes.
        if (i > 0)
            hash.addData(QByteArrayView("\n", 1));
        hash.addData(sorted[i]);
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace corvellane
