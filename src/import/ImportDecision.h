#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvellane {

// The user's decision on one photo of a folder under review: its stars, the
// "left out" mark, and the library identifier once it has been imported.
struct ImportDecision
{
    int stars = 0;
    bool rejected = false;
    std::optional<QString> imported;
    // What was imported from the item's path: the file's size and capture time
    // (ms since the epoch; none when it had none). A file found later at the same
    // path that differs is another photo (a camera that numbers anew). Absent in
    // decisions written before these were kept: then the path alone decides.
    std::optional<qint64> importedBytes = std::nullopt;
    std::optional<qint64> importedDate = std::nullopt;
    // The capture date as the file writes it (ImportItem::capturedAs; empty when
    // it has none). The instant above depends on the zone the computer was in for
    // a date without an offset, so this is what is compared; decisions that hold
    // only the instant are matched by path and size.
    std::optional<QString> importedCapture = std::nullopt;

    // The default decision; never kept in a session's map.
    bool isEmpty() const { return stars == 0 && !rejected && !imported; }
    bool operator==(const ImportDecision&) const = default;

    // "stars" and "rejected" always; "imported" (with "importedBytes",
    // "importedDate" and "importedCapture") only when there is one.
    QJsonObject toJson() const;
    // Requires an integral "stars" and a boolean "rejected"; "imported" may be
    // missing or null. Anything else is no decision.
    static std::optional<ImportDecision> fromJson(const QJsonValue& value);
};

} // namespace corvellane
