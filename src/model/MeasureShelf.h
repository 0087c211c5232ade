#pragma once

#include "model/Measure.h"

#include <QString>

#include <optional>
#include <vector>

namespace corvellane {

// Where each available measure stands in the sidebar's measure list: pinned
// to the top, among the "less used" (every available measure that is not
// pinned; no usage is counted) or announced as new. Pure rules over the
// index's available measures and the stored code lists, so the list widget
// only draws what these say.
class MeasureShelf
{
public:
    MeasureShelf() = delete;

    // The settings this list lives in: the pinned codes in pin order, whether
    // the "less used" block is open, and the codes the user already knows of.
    static const QString pinnedKey; // "features.pinned"
    static const QString expandedKey; // "features.expanded"
    static const QString knownKey; // "features.known"

    struct Group
    {
        Measure::Group group = Measure::Group::photo;
        std::vector<Measure> members;
    };

    // The available measure of each pinned code, in pin order; a pinned code
    // with no available measure yields nothing (it stays stored).
    static std::vector<Measure> pinned(const std::vector<Measure>& available, const std::vector<quint8>& pins);
    // The available measures that are not pinned, in available order.
    static std::vector<Measure> lessUsed(const std::vector<Measure>& available, const std::vector<quint8>& pins);
    // The measures of `measures` whose display name, lowercased, holds the
    // query with spaces and tabs trimmed and lowercased; all for an empty query.
    static std::vector<Measure> search(const std::vector<Measure>& measures, const QString& query);
    // `measures` by group in sidebar order; a group without members is left out.
    static std::vector<Group> groups(const std::vector<Measure>& measures);

    // The first available measure the user does not know of yet; none while
    // "features.known" (`knownText`) is still empty, as before its seeding.
    static std::optional<Measure> newcomer(const std::vector<Measure>& available, const QString& knownText);
    // The text "features.known" is seeded with: the available codes in their
    // order, once, while it is empty and there are measures; else none.
    static std::optional<QString> seededKnown(const QString& knownText, const std::vector<Measure>& available);

    // Unpins a pinned code, pins (at the end) any other.
    static std::vector<quint8> togglePin(std::vector<quint8> pins, quint8 code);
    // The known codes with `code` added, ascending.
    static std::vector<quint8> rememberKnown(std::vector<quint8> known, quint8 code);
};

} // namespace corvellane
