#pragma once

#include <QJsonObject>

#include <cmath>
#include <optional>

namespace corvellane {

// The aesthetics result of one photo: an overall score (higher is better) and
// whether the photo looks like a utility image (a screenshot, a document).
struct ImportScore
{
    float overall = 0;
    bool utility = false;

    bool operator==(const ImportScore&) const = default;
    // Only finite scores are stored, written or compared; any other counts as none.
    bool isUsable() const { return std::isfinite(overall); }

    QJsonObject toJson() const;
    // Requires a finite number "overall" and a boolean "utility".
    static std::optional<ImportScore> fromJson(const QJsonValue& value);
};

} // namespace corvellane
