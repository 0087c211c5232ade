#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace corvellane {

// One property of a photo that the companion exporter computes: a score on a
// scale or a yes/no flag. Values arrive only through the sync; this program
// never computes them.
struct Measure
{
    enum class Group { photo, archive, technique };
    enum class Kind { continuous, flag };

    quint8 code = 0; // identifies the measure in packed records, statistics and settings
    QString key; // the name key; its localised text is shown
    Group group = Group::photo;
    Kind kind = Kind::continuous;
    bool higherIsBetter = true; // decides which end of the scale counts as the worst

    bool operator==(const Measure&) const = default;

    static constexpr size_t count = 38;

    // The fixed catalogue of `count` measures; a measure's position is its slot.
    static const std::vector<Measure>& all();
    // The catalogued measure of a code, or null.
    static const Measure* byCode(quint8 code);
    // The slot (position in all()) of a code, or -1.
    static int slotOf(quint8 code);

    // Every group, in sidebar order.
    static const std::vector<Group>& allGroups();
    // "photo", "archive", "technique": the stored name of a group.
    static QString rawValue(Group group);
    // The section heading, localised; the English text is the key and the fallback.
    static QString label(Group group);
    // The measure's display name: the localised text of its key.
    QString displayName() const;
};

size_t qHash(const Measure& measure, size_t seed = 0) noexcept;

} // namespace corvellane
