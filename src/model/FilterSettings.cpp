/*
 * Carries a FilterChoice to and from plain settings keys. read() builds a choice field by field
 * and checks what it finds as it goes, so hand-edited or damaged values do not reach the rest of
 * the program unfiltered. The store methods write the forms that read() takes back: JSON text for
 * the grades, a map for the measure ranges, raw names or numbers for the rest. The years take a
 * different path: they go through one pair shared by the whole process, so years stored during a
 * run do not change what read() returns in that run.
 */
#include "model/FilterSettings.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace corvellane {

namespace {

using Grade = FilterChoice::Grade;
using Feature = FilterChoice::Feature;
using Order = FilterChoice::Order;

// These names tie a saved value to its field. Renaming one leaves the old value unread, and the
// field starts from its default.
const QString gradesKey = QStringLiteral("library.grades");
const QString featureKey = QStringLiteral("library.feature");
const QString measureKey = QStringLiteral("library.measure");
const QString measureRangesKey = QStringLiteral("library.measureRanges");
const QString orderKey = QStringLiteral("library.order");
const QString thresholdKey = QStringLiteral("library.threshold");
const QString fromYearKey = QStringLiteral("library.fromYear");
const QString toYearKey = QStringLiteral("library.toYear");

// Empty until storedYears() fills it and again after forgetStoredYears(). It is handed out by
// reference so that both work on the same pair, whichever FilterSettings object is in use.
std::optional<std::pair<int, int>>& storedYearPair()
{
    static std::optional<std::pair<int, int>> pair;
    return pair;
}

// A JSON number or a native one; bools are no numbers.
std::optional<double> numberOf(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// The stored list as elements: JSON text, or a native list adopted from another suite.
std::optional<QVariantList> storedList(const QVariant& raw)
{
    if (raw.metaType().id() == QMetaType::QVariantList)
        return raw.toList();
    if (raw.metaType().id() != QMetaType::QString)
        return std::nullopt;
    // Empty text is a parse error and "{}" is no array, so both count as unreadable, while "[]" is
    // a valid empty list.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(raw.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array().toVariantList();
}

// A measure code written in decimal digits only, 0...255.
std::optional<quint8> codeOf(const QString& key)
{
    // Three digits at most also keep the sum below 1000, so it cannot overflow. "207" builds up as
    // 2, 20, 207.
    if (key.isEmpty() || key.size() > 3)
        return std::nullopt;
    int code = 0;
    for (const QChar c : key) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        code = code * 10 + (c.unicode() - u'0');
    }
    // 256 to 999 get past the digit test and would wrap in the cast: 256 would become measure 0.
    if (code > 255)
        return std::nullopt;
    return quint8(code);
}

} // namespace

FilterSettings::FilterSettings(Settings& settings)
    : m_settings(settings)
{
}

std::pair<int, int> FilterSettings::storedYears(Settings& settings)
{
    // Later calls return the pair as first read, whatever the settings hold by then.
    std::optional<std::pair<int, int>>& pair = storedYearPair();
    if (!pair) {
        int from = settings.intValue(fromYearKey, FilterChoice::openFromYear);
        int to = settings.intValue(toYearKey, FilterChoice::openToYear);
        // A year no photo can have would hide every photo with nothing on screen saying why.
        if (from < FilterChoice::openFromYear || from > FilterChoice::openToYear) {
            Log::info(LogCategory::filters,
                      QStringLiteral("%1 holds %2, no year; from the first year").arg(fromYearKey).arg(from));
            from = FilterChoice::openFromYear;
        }
        // The end year starts at 1, not 0: 0 stands for an open start, and as an end it would
        // close the range before any real year.
        if (to < 1 || to > FilterChoice::openToYear) {
            Log::info(LogCategory::filters,
                      QStringLiteral("%1 holds %2, no year; to the last year").arg(toYearKey).arg(to));
            to = FilterChoice::openToYear;
        }
        // A pair stored the wrong way round is put in order: 2015 and 2009 become 2009 and 2015.
        // std::minmax returns references to the two locals, and the assignment copies their values
        // before they go out of scope.
        pair = std::minmax(from, to);
    }
    return *pair;
}

void FilterSettings::forgetStoredYears()
{
    storedYearPair().reset();
}

FilterChoice FilterSettings::read() const
{
    FilterChoice choice;

    // Any element that is no integer spoils the whole list: all grades are shown.
    if (m_settings.contains(gradesKey)) {
        const std::optional<QVariantList> list = storedList(m_settings.rawValue(gradesKey));
        FilterChoice::Grades grades;
        // An unreadable list starts out as failed. The loop then runs over an empty list, and the
        // message below is logged once.
        bool ok = bool(list);
        for (const QVariant& element : list.value_or(QVariantList())) {
            const std::optional<double> number = numberOf(element);
            // 2.5 fails here, and so does NaN, which is unequal to itself.
            if (!number || std::trunc(*number) != *number) {
                ok = false;
                break;
            }
            // The range is tested before the cast, since converting a double that does not fit an
            // int is undefined. An integer outside it costs only itself: [5, 7, -1] gives five
            // stars and unrated.
            if (*number >= -2 && *number <= 5)
                grades.insert(Grade(int(*number)));
            else
                Log::info(LogCategory::filters,
                          QStringLiteral("%1 holds %2, no grade; left out").arg(gradesKey).arg(*number));
        }
        // An empty list passes and gives an empty set, which the tally takes as every grade.
        if (ok)
            choice.grades = std::move(grades);
        else
            Log::info(LogCategory::filters,
                      QStringLiteral("%1 is no list of integers; showing all grades").arg(gradesKey));
    }

    const QString feature = m_settings.stringValue(featureKey, FilterChoice::rawValue(Feature::any));
    choice.feature = FilterChoice::featureFromRaw(feature).value_or(Feature::any);

    // A stored code outside 0...255 must not wrap into another measure.
    const int code = m_settings.intValue(measureKey, -1);
    // Negative codes mean no measure and are not logged, as -1 is what storeMeasure() writes for
    // none.
    if (code >= 0 && code <= 255)
        choice.measure = quint8(code);
    else if (code > 255)
        Log::info(LogCategory::filters,
                  QStringLiteral("%1 holds %2, no measure code; no measure chosen").arg(measureKey).arg(code));

    const QVariantMap ranges = m_settings.mapValue(measureRangesKey);
    bool ok = true;
    // The ranges are read in two passes. This one looks at types only, and a single wrong one
    // drops every range; the next one skips unusable entries one at a time.
    for (auto it = ranges.cbegin(); ok && it != ranges.cend(); ++it) {
        if (it.value().metaType().id() != QMetaType::QVariantList) {
            ok = false;
            break;
        }
        for (const QVariant& element : it.value().toList())
            ok = ok && numberOf(element).has_value();
    }
    if (!ok) {
        Log::info(LogCategory::filters,
                  QStringLiteral("%1 holds a value that is no list of numbers; no ranges").arg(measureRangesKey));
    } else {
        for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
            const std::optional<quint8> code = codeOf(it.key());
            const QVariantList bounds = it.value().toList();
            // A bad key, a list that is not exactly two numbers or an invalid range loses just
            // that entry, and the others are kept.
            if (!code || bounds.size() != 2)
                continue;
            const FilterChoice::Range range{bounds[0].toDouble(), bounds[1].toDouble()};
            if (!FilterChoice::isValidRange(range))
                continue;
            // Of two spellings of one code ("7", "07") the plain one wins.
            if (it.key() == QString::number(*code) || !choice.measureRanges.contains(*code))
                choice.measureRanges[*code] = range;
        }
    }

    choice.order = FilterChoice::orderFromRaw(m_settings.stringValue(orderKey, FilterChoice::rawValue(Order::library)))
                       .value_or(Order::library);
    choice.threshold = m_settings.doubleValue(thresholdKey, FilterChoice::defaultThreshold);

    // Taken from the shared pair rather than from the keys, so all choices read in one run start
    // with the same years.
    const auto [from, to] = storedYears(m_settings);
    choice.fromYear = from;
    choice.toYear = to;
    return choice;
}

void FilterSettings::storeGrades(const FilterChoice::Grades& grades)
{
    QJsonArray array;
    // The set is ordered by grade value, so the same grades always give the same text: unrated and
    // five stars are written as [-1,5].
    for (const Grade grade : grades)
        array.append(int(grade));
    m_settings.setRawValue(gradesKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void FilterSettings::storeFeature(Feature feature)
{
    m_settings.setString(featureKey, FilterChoice::rawValue(feature));
}

void FilterSettings::storeMeasure(std::optional<quint8> measure)
{
    // Choosing no measure writes -1 over the old code, so the earlier measure does not come back
    // at the next start.
    m_settings.setInt(measureKey, measure ? int(*measure) : -1);
}

void FilterSettings::storeMeasureRanges(const FilterChoice::MeasureRanges& ranges)
{
    QVariantMap map;
    // Keys are written without leading zeros, the spelling read() prefers. The map is stored
    // whole, so a range missing from the argument is gone from the settings too.
    for (const auto& [code, range] : ranges)
        map.insert(QString::number(code), QVariantList{range.lower, range.upper});
    m_settings.setMap(measureRangesKey, map);
}

void FilterSettings::storeOrder(Order order)
{
    m_settings.setString(orderKey, FilterChoice::rawValue(order));
}

void FilterSettings::storeThreshold(double threshold)
{
    m_settings.setDouble(thresholdKey, threshold);
}

// Leaves the shared pair alone: storedYears() goes on returning the years this run began with. The
// order of the two is not checked here, since reading sorts them.
void FilterSettings::storeYears(int fromYear, int toYear)
{
    m_settings.setInt(fromYearKey, fromYear);
    m_settings.setInt(toYearKey, toYear);
}

} // namespace corvellane
