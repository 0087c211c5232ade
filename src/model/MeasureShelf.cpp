/*
 * Sorts the available measures into the sidebar's parts and works out the new pin and known lists,
 * without reading or writing any settings itself. Pinned and lessUsed split the available measures
 * by the same pin list, and search and groups then narrow or arrange whichever list they are
 * given. For announcements, seededKnown supplies the first known list, newcomer compares against
 * it and rememberKnown extends it.
 */
#include "model/MeasureShelf.h"

#include "model/MeasureCodes.h"

#include <algorithm>

namespace corvellane {

const QString MeasureShelf::pinnedKey = QStringLiteral("features.pinned");
const QString MeasureShelf::expandedKey = QStringLiteral("features.expanded");
const QString MeasureShelf::knownKey = QStringLiteral("features.known");

namespace {

bool holds(const std::vector<quint8>& codes, quint8 code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Spaces and tabs only: the search field holds one line.
QString trimmedBlanks(const QString& text)
{
    // For text of blanks alone, start runs up to end, the second loop does nothing and the result
    // is empty, which search takes as no query. Blanks between words are kept.
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::vector<Measure> MeasureShelf::pinned(const std::vector<Measure>& available, const std::vector<quint8>& pins)
{
    std::vector<Measure> rows;
    // The outer loop runs over the pins, not the measures, because the result follows pin order:
    // pins 40, 3 give measure 40 first, even though 3 comes earlier in the catalogue.
    for (const quint8 code : pins) {
        const auto found
            = std::find_if(available.begin(), available.end(), [code](const Measure& m) { return m.code == code; });
        if (found != available.end())
            rows.push_back(*found);
    }
    return rows;
}

std::vector<Measure> MeasureShelf::lessUsed(const std::vector<Measure>& available, const std::vector<quint8>& pins)
{
    std::vector<Measure> rest;
    for (const Measure& measure : available)
        if (!holds(pins, measure.code))
            rest.push_back(measure);
    return rest;
}

std::vector<Measure> MeasureShelf::search(const std::vector<Measure>& measures, const QString& query)
{
    const QString q = trimmedBlanks(query).toLower();
    if (q.isEmpty())
        return measures;
    std::vector<Measure> shown;
    for (const Measure& measure : measures)
        if (measure.displayName().toLower().contains(q))
            shown.push_back(measure);
    return shown;
}

std::vector<MeasureShelf::Group> MeasureShelf::groups(const std::vector<Measure>& measures)
{
    std::vector<Group> groups;
    for (const Measure::Group group : Measure::allGroups()) {
        Group g{group, {}};
        for (const Measure& measure : measures)
            if (measure.group == group)
                g.members.push_back(measure);
        if (!g.members.empty())
            groups.push_back(std::move(g));
    }
    return groups;
}

std::optional<Measure> MeasureShelf::newcomer(const std::vector<Measure>& available, const QString& knownText)
{
    // Without this test an empty list would make the first available measure look new to someone
    // who has never had a list stored.
    if (knownText.isEmpty())
        return std::nullopt;
    const std::vector<quint8> known = MeasureCodes::read(knownText);
    for (const Measure& measure : available)
        if (!holds(known, measure.code))
            return measure;
    return std::nullopt;
}

std::optional<QString> MeasureShelf::seededKnown(const QString& knownText, const std::vector<Measure>& available)
{
    // With no measures available the seed would be an empty text, which could not be told from an
    // unseeded list, so seeding waits until there are some.
    if (!knownText.isEmpty() || available.empty())
        return std::nullopt;
    std::vector<quint8> codes;
    for (const Measure& measure : available)
        codes.push_back(measure.code);
    return MeasureCodes::write(codes);
}

std::vector<quint8> MeasureShelf::togglePin(std::vector<quint8> pins, quint8 code)
{
    // Removes only the first match, which is enough as long as the list holds no repeats, as
    // MeasureCodes::read ensures. Toggling a pinned code twice moves it to the end.
    const auto found = std::find(pins.begin(), pins.end(), code);
    if (found != pins.end())
        pins.erase(found);
    else
        pins.push_back(code);
    return pins;
}

std::vector<quint8> MeasureShelf::rememberKnown(std::vector<quint8> known, quint8 code)
{
    known.push_back(code);
    // std::unique only drops neighbours that are equal, so the sort has to come first. Adding 12
    // to 3, 40 gives 3, 12, 40; adding 40 again leaves the list as it was.
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    return known;
}

} // namespace corvellane
