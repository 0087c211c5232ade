#include "import/ImportScore.h"

#include <QJsonValue>

namespace corvellane {

QJsonObject ImportScore::toJson() const
{
    return QJsonObject{{QStringLiteral("overall"), double(overall)}, {QStringLiteral("utility"), utility}};
}

std::optional<ImportScore> ImportScore::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue overall = object.value(QStringLiteral("overall"));
    const QJsonValue utility = object.value(QStringLiteral("utility"));
    if (!overall.isDouble() || !utility.isBool())
        return std::nullopt;
    ImportScore score{float(overall.toDouble()), utility.toBool()};
    if (!score.isUsable())
        return std::nullopt;
    return score;
}

} // namespace corvellane
