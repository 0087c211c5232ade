/*
 * Keeps a fixed table of measures and answers lookups by code, along with the stored and shown
 * names of measures and groups. The table is built on the first call of all() and never changes
 * afterwards. A second table, derived from it, maps codes to positions: byCode asks slotOf, slotOf
 * reads that table, and building the table calls all(). Building the catalogue must therefore
 * never ask for a slot, or the two initialisations would wait on each other.
 */
#include "model/Measure.h"

#include <QCoreApplication>
#include <QHashFunctions>

#include <array>

namespace corvellane {

namespace {

// Copies the constant entries into Measure objects in the order written. Codes have gaps but slots
// don't: code 26 sits in slot 25, code 40 in slot 26, code 60 in slot 31 and code 66 in slot 37.
// Inserting an entry in the middle shifts the slot of all that follow, while their codes stay the
// same.
std::vector<Measure> makeCatalogue()
{
    using G = Measure::Group;
    using K = Measure::Kind;
    struct Entry
    {
        quint8 code;
        const char* key;
        G group;
        K kind;
        bool higherIsBetter;
    };
    // The order is fixed: it defines each measure's slot.
    static constexpr Entry entries[] = {
        {1, "overall aesthetics", G::photo, K::continuous, true},
        {2, "curation", G::photo, K::continuous, true},
        {3, "iconic", G::photo, K::continuous, true},
        {4, "composition", G::photo, K::continuous, true},
        {5, "lighting", G::photo, K::continuous, true},
        {6, "interesting subject", G::photo, K::continuous, true},
        {7, "subject choice", G::photo, K::continuous, true},
        {8, "framing", G::photo, K::continuous, true},
        {9, "timing", G::photo, K::continuous, true},
        {10, "subject sharpness", G::photo, K::continuous, true},
        {11, "lively colour", G::photo, K::continuous, true},
        {12, "colour harmony", G::photo, K::continuous, true},
        {13, "background blur", G::photo, K::continuous, true},
        {14, "perspective", G::photo, K::continuous, true},
        {15, "symmetry", G::photo, K::continuous, true},
        {16, "patterns", G::photo, K::continuous, true},
        {17, "reflections", G::photo, K::continuous, true},
        {18, "post-processing", G::photo, K::continuous, true},
        {19, "camera tilt", G::photo, K::continuous, true},
        {20, "noise", G::photo, K::continuous, true},
        {21, "failed shot", G::photo, K::continuous, true},
        {22, "intrusive object", G::photo, K::continuous, true},
        {23, "low light", G::photo, K::continuous, false},
        {24, "immersiveness", G::photo, K::continuous, true},
        {25, "activity", G::photo, K::continuous, true},
        {26, "wallpaper suitability", G::photo, K::continuous, true},
        {40, "never viewed", G::archive, K::flag, true},
        {41, "shared at some point", G::archive, K::flag, true},
        {42, "favourite", G::archive, K::flag, true},
        {43, "camera burst", G::archive, K::flag, true},
        {44, "system duplicate", G::archive, K::flag, true},
        {60, "no faces", G::technique, K::flag, true},
        {61, "people in frame", G::technique, K::flag, true},
        {62, "HDR", G::technique, K::flag, true},
        {63, "portrait with depth map", G::technique, K::flag, true},
        {64, "video", G::technique, K::flag, true},
        {65, "no location", G::technique, K::flag, true},
        {66, "low resolution", G::technique, K::flag, true},
    };
    std::vector<Measure> all;
    all.reserve(std::size(entries));
    for (const Entry& e : entries)
        all.push_back({e.code, QString::fromLatin1(e.key), e.group, e.kind, e.higherIsBetter});
    return all;
}

// Slot per code, -1 for codes outside the catalogue; built once.
const std::array<qint8, 256>& slotTable()
{
    // Covers all 256 values of a byte, so slotOf can index with any code and needs no range check.
    // A qint8 is wide enough while slots stay at 127 or below; the 38 measures end at slot 37.
    static const std::array<qint8, 256> table = [] {
        std::array<qint8, 256> t;
        t.fill(-1);
        const auto& all = Measure::all();
        for (size_t i = 0; i < all.size(); ++i)
            t[all[i].code] = qint8(i);
        return t;
    }();
    return table;
}

} // namespace

const std::vector<Measure>& Measure::all()
{
    static const std::vector<Measure> catalogue = [] {
        std::vector<Measure> made = makeCatalogue();
        // In builds with assertions, this stops at once when an entry is added or removed without
        // Measure::count being changed to match.
        Q_ASSERT(made.size() == count);
        return made;
    }();
    return catalogue;
}

// The pointer leads into the shared catalogue, so it stays valid until the program's statics are
// destroyed and must not be deleted. Code 30, which has no entry, gives slot -1 and so null.
const Measure* Measure::byCode(quint8 code)
{
    const int slot = slotOf(code);
    return slot < 0 ? nullptr : &all()[size_t(slot)];
}

int Measure::slotOf(quint8 code)
{
    return slotTable()[code];
}

const std::vector<Measure::Group>& Measure::allGroups()
{
    static const std::vector<Group> groups{Group::photo, Group::archive, Group::technique};
    return groups;
}

// These names are not translated, unlike those of label, so a stored value reads the same in every
// language. A value outside the enum falls through to a null string.
QString Measure::rawValue(Group group)
{
    switch (group) {
    case Group::photo:
        return QStringLiteral("photo");
    case Group::archive:
        return QStringLiteral("archive");
    case Group::technique:
        return QStringLiteral("technique");
    }
    return {};
}

QString Measure::label(Group group)
{
    switch (group) {
    case Group::photo:
        return QCoreApplication::translate("Measure", "photo qualities");
    case Group::archive:
        return QCoreApplication::translate("Measure", "archive status");
    case Group::technique:
        return QCoreApplication::translate("Measure", "technique");
    }
    return {};
}

QString Measure::displayName() const
{
    // The keys are the English names, so an untranslated key reads well as it is.
    return QCoreApplication::translate("Measure", key.toUtf8().constData());
}

// Mixes in the same five fields that the defaulted operator== compares, so equal measures hash
// alike; a field added to the struct should be added here too.
size_t qHash(const Measure& measure, size_t seed) noexcept
{
    return qHashMulti(seed, measure.code, measure.key, int(measure.group), int(measure.kind), measure.higherIsBetter);
}

} // namespace corvellane
