/*
 * Converts a decision to and from JSON. The import details form a chain in both directions: size
 * and date need an identifier, and the capture text needs the size as well, so a partial record is
 * never written or read as a fuller one. Faults in the main fields discard the whole decision,
 * while faults in the details only lose those details.
 */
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
    if (imported && importedBytes)
        object.insert(QStringLiteral("importedBytes"), double(*importedBytes));
    if (imported && importedDate)
        object.insert(QStringLiteral("importedDate"), double(*importedDate));
    if (imported && importedBytes && importedCapture)
        object.insert(QStringLiteral("importedCapture"), *importedCapture);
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
    // Checked before the cast, because converting a double outside the range of int is undefined.
    // 3.5 is refused rather than rounded; the number of stars itself isn't limited here.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > std::numeric_limits<int>::max())
        return std::nullopt;
    ImportDecision decision;
    decision.stars = int(number);
    decision.rejected = rejected.toBool();
    if (imported.isString())
        decision.imported = imported.toString();
    else if (!imported.isUndefined() && !imported.isNull())
        return std::nullopt;
    // JSON numbers are doubles, which hold every whole number exactly up to about 9.007e15; the
    // limit stays just below that.
    auto whole = [](const QJsonValue& value) -> std::optional<qint64> {
        if (!value.isDouble())
            return std::nullopt;
        const double number = value.toDouble();
        if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 9.0e15)
            return std::nullopt;
        return qint64(number);
    };
    if (decision.imported) {
        decision.importedBytes = whole(object.value(QStringLiteral("importedBytes")));
        // Without a usable size the date and capture text are skipped too, leaving a decision that
        // is matched by path alone.
        if (decision.importedBytes) {
            decision.importedDate = whole(object.value(QStringLiteral("importedDate")));
            if (const QJsonValue capture = object.value(QStringLiteral("importedCapture")); capture.isString())
                decision.importedCapture = capture.toString();
        }
    }
    return decision;
}

} // namespace corvellane
