#include "import/ImportDecision.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace corvellane {

QJsonObject ImportDecision::toJson() const
{
    QJsonObject object{{QStringLiteral("stars"), stars}, {QStringLiteral("rejected"), rejected}};
    if (imported)
        object.insert(QStringLiteral("imported"), *imported);
    return object;
}

std::optional<ImportDecision> ImportDecision::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue stars = object.value(QStringLiteral("stars"));
    const QJsonValue rejected = object.value(QStringLiteral("rejected"));
    const QJsonValue imported = object.value(QStringLiteral("imported"));
    if (!stars.isDouble() || !rejected.isBool())
        return std::nullopt;
    const double number = stars.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > std::numeric_limits<int>::max())
        return std::nullopt;
    ImportDecision decision;
    decision.stars = int(number);
    decision.rejected = rejected.toBool();
    if (imported.isString())
        decision.imported = imported.toString();
    else if (!imported.isUndefined() && !imported.isNull())
        return std::nullopt;
    return decision;
}

} // namespace corvellane
