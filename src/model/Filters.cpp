#include "model/Filters.h"

#include "model/Review.h"
#include "model/Trace.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace corvellane {

namespace {

const QString gradesKey = QStringLiteral("library.grades");
const QString featureKey = QStringLiteral("library.feature");
const QString measureKey = QStringLiteral("library.measure");
const QString measureRangesKey = QStringLiteral("library.measureRanges");
const QString orderKey = QStringLiteral("library.order");
const QString thresholdKey = QStringLiteral("library.threshold");
const QString fromYearKey = QStringLiteral("library.fromYear");
const QString toYearKey = QStringLiteral("library.toYear");

constexpr double infinity = std::numeric_limits<double>::infinity();

std::optional<std::pair<int, int>>& storedYearPair()
{
    static std::optional<std::pair<int, int>> pair;
    return pair;
}

bool isValidRange(const Filters::Range& range)
{
    return std::isfinite(range.lower) && std::isfinite(range.upper) && range.lower <= range.upper;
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
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(raw.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array().toVariantList();
}

// A measure code written in decimal digits only, 0...255.
std::optional<quint8> codeOf(const QString& key)
{
    if (key.isEmpty() || key.size() > 3)
        return std::nullopt;
    int code = 0;
    for (const QChar c : key) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        code = code * 10 + (c.unicode() - u'0');
    }
    if (code > 255)
        return std::nullopt;
    return quint8(code);
}

QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Local midnight opening a calendar year, in seconds since 1970; a year the
// calendar cannot hold lies before or after every photo.
double startOfYear(int year)
{
    const QDate date(year, 1, 1);
    if (!date.isValid())
        return year <= 0 ? -infinity : infinity;
    return double(date.startOfDay().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

Filters::Filters(Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_base{nullptr, std::make_shared<const std::vector<const Asset*>>()}
{
    readSettings();
    m_wasActive = isActive();
}

Filters::~Filters() = default;

const std::array<Filters::Grade, 8>& Filters::allGrades()
{
    static const std::array<Grade, 8> grades{Grade::deleted, Grade::unrated, Grade::zero, Grade::one,
                                             Grade::two,     Grade::three,   Grade::four, Grade::five};
    return grades;
}

const std::array<Filters::Order, 8>& Filters::allOrders()
{
    static const std::array<Order, 8> orders{Order::library, Order::day,  Order::blurry, Order::dark,
                                             Order::eyes,    Order::best, Order::worst,  Order::measure};
    return orders;
}

const std::array<Filters::Feature, 5>& Filters::allFeatures()
{
    static const std::array<Feature, 5> features{Feature::any, Feature::blurry, Feature::dark, Feature::eyes,
                                                 Feature::screenshots};
    return features;
}

QString Filters::rawValue(Order order)
{
    switch (order) {
    case Order::library: return QStringLiteral("library");
    case Order::day: return QStringLiteral("day");
    case Order::blurry: return QStringLiteral("blurry");
    case Order::dark: return QStringLiteral("dark");
    case Order::eyes: return QStringLiteral("eyes");
    case Order::best: return QStringLiteral("best");
    case Order::worst: return QStringLiteral("worst");
    case Order::measure: return QStringLiteral("measure");
    }
    return QStringLiteral("library");
}

QString Filters::rawValue(Feature feature)
{
    switch (feature) {
    case Feature::any: return QStringLiteral("any");
    case Feature::blurry: return QStringLiteral("blurry");
    case Feature::dark: return QStringLiteral("dark");
    case Feature::eyes: return QStringLiteral("eyes");
    case Feature::screenshots: return QStringLiteral("screenshots");
    }
    return QStringLiteral("any");
}

std::optional<Filters::Order> Filters::orderFromRaw(const QString& raw)
{
    for (const Order order : allOrders()) {
        if (rawValue(order) == raw)
            return order;
    }
    return std::nullopt;
}

std::optional<Filters::Feature> Filters::featureFromRaw(const QString& raw)
{
    for (const Feature feature : allFeatures()) {
        if (rawValue(feature) == raw)
            return feature;
    }
    return std::nullopt;
}

std::optional<Filters::Grade> Filters::gradeFromRaw(qint64 raw)
{
    if (raw < -2 || raw > 5)
        return std::nullopt;
    return Grade(int(raw));
}

QString Filters::label(Order order)
{
    switch (order) {
    case Order::library: return QCoreApplication::translate("Filters", "as in library");
    case Order::day: return QCoreApplication::translate("Filters", "by day");
    case Order::blurry: return QCoreApplication::translate("Filters", "blurriest first");
    case Order::dark: return QCoreApplication::translate("Filters", "darkest first");
    case Order::eyes: return QCoreApplication::translate("Filters", "closed eyes first");
    case Order::best: return QCoreApplication::translate("Filters", "best first");
    case Order::worst: return QCoreApplication::translate("Filters", "worst first");
    case Order::measure: return QCoreApplication::translate("Filters", "by chosen measure");
    }
    return {};
}

QString Filters::label(Feature feature)
{
    switch (feature) {
    case Feature::any: return QCoreApplication::translate("Filters", "no condition");
    case Feature::blurry: return QCoreApplication::translate("Filters", "blurry");
    case Feature::dark: return QCoreApplication::translate("Filters", "badly exposed");
    case Feature::eyes: return QCoreApplication::translate("Filters", "closed eyes");
    case Feature::screenshots: return QCoreApplication::translate("Filters", "screenshots");
    }
    return {};
}

QString Filters::hint(Feature feature)
{
    switch (feature) {
    case Feature::any: return QCoreApplication::translate("Filters", "everything that passed the other conditions");
    case Feature::blurry: return QCoreApplication::translate("Filters", "lower = more blurred");
    case Feature::dark: return QCoreApplication::translate("Filters", "lower = worse exposed");
    case Feature::eyes: return QCoreApplication::translate("Filters", "someone in the photo has their eyes closed");
    case Feature::screenshots: return QCoreApplication::translate("Filters", "recognised by the system");
    }
    return {};
}

bool Filters::isContinuous(Feature feature)
{
    return feature == Feature::blurry || feature == Feature::dark;
}

Filters::Grade Filters::gradeOf(const Review* review)
{
    if (!review)
        return Grade::unrated;
    if (review->markedForDeletion())
        return Grade::deleted;
    if (review->isRated())
        return gradeFromRaw(review->stars()).value_or(Grade::zero);
    return Grade::unrated;
}

std::pair<int, int> Filters::storedYears(Settings& settings)
{
    std::optional<std::pair<int, int>>& pair = storedYearPair();
    if (!pair) {
        const int from = settings.intValue(fromYearKey, openFromYear);
        const int to = settings.intValue(toYearKey, openToYear);
        pair = std::minmax(from, to);
    }
    return *pair;
}

void Filters::forgetStoredYears()
{
    storedYearPair().reset();
}

void Filters::readSettings()
{
    // Any element that is no integer spoils the whole list: all grades are shown.
    m_grades.clear();
    if (m_settings.contains(gradesKey)) {
        const std::optional<QVariantList> list = storedList(m_settings.rawValue(gradesKey));
        Grades grades;
        bool ok = bool(list);
        for (const QVariant& element : list.value_or(QVariantList())) {
            const std::optional<double> number = numberOf(element);
            if (!number || std::trunc(*number) != *number) {
                ok = false;
                break;
            }
            if (*number >= -2 && *number <= 5)
                grades.insert(Grade(int(*number)));
        }
        if (ok)
            m_grades = std::move(grades);
        else
            Log::info(u"filters", QStringLiteral("%1 is no list of integers; showing all grades").arg(gradesKey));
    }

    const QString feature = m_settings.stringValue(featureKey, rawValue(Feature::any));
    m_feature = featureFromRaw(feature).value_or(Feature::any);

    // A stored code outside 0...255 must not wrap into another measure.
    const int code = m_settings.intValue(measureKey, -1);
    m_measure.reset();
    if (code >= 0 && code <= 255)
        m_measure = quint8(code);
    else if (code > 255)
        Log::info(u"filters", QStringLiteral("%1 holds %2, no measure code; no measure chosen").arg(measureKey).arg(code));

    m_measureRanges.clear();
    const QVariantMap ranges = m_settings.mapValue(measureRangesKey);
    bool ok = true;
    for (auto it = ranges.cbegin(); ok && it != ranges.cend(); ++it) {
        if (it.value().metaType().id() != QMetaType::QVariantList) {
            ok = false;
            break;
        }
        for (const QVariant& element : it.value().toList())
            ok = ok && numberOf(element).has_value();
    }
    if (!ok) {
        Log::info(u"filters", QStringLiteral("%1 holds a value that is no list of numbers; no ranges").arg(measureRangesKey));
    } else {
        for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
            const std::optional<quint8> code = codeOf(it.key());
            const QVariantList bounds = it.value().toList();
            if (!code || bounds.size() != 2)
                continue;
            const Range range{bounds[0].toDouble(), bounds[1].toDouble()};
            if (!isValidRange(range))
                continue;
            // Of two spellings of one code ("7", "07") the plain one wins.
            if (it.key() == QString::number(*code) || !m_measureRanges.contains(*code))
                m_measureRanges[*code] = range;
        }
    }

    m_order = orderFromRaw(m_settings.stringValue(orderKey, rawValue(Order::library))).value_or(Order::library);
    m_threshold = m_settings.doubleValue(thresholdKey, defaultThreshold);

    const auto [from, to] = storedYears(m_settings);
    m_fromYear = from;
    m_toYear = to;
}

void Filters::storeGrades()
{
    QJsonArray array;
    for (const Grade grade : m_grades)
        array.append(int(grade));
    m_settings.setRawValue(gradesKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void Filters::storeMeasure()
{
    m_settings.setInt(measureKey, measureCode());
}

void Filters::storeMeasureRanges()
{
    QVariantMap map;
    for (const auto& [code, range] : m_measureRanges)
        map.insert(QString::number(code), QVariantList{range.lower, range.upper});
    m_settings.setMap(measureRangesKey, map);
}

void Filters::storeYears()
{
    m_settings.setInt(fromYearKey, m_fromYear);
    m_settings.setInt(toYearKey, m_toYear);
}

void Filters::updateActive()
{
    const bool active = isActive();
    if (active != m_wasActive) {
        m_wasActive = active;
        emit activeChanged();
    }
}

void Filters::setGrades(const Grades& value)
{
    if (value == m_grades)
        return;
    m_grades = value;
    storeGrades();
    emit gradesChanged();
    updateActive();
}

void Filters::setFeature(Feature value)
{
    if (value == m_feature)
        return;
    m_feature = value;
    m_settings.setString(featureKey, rawValue(value));
    emit featureChanged();
    if (value != Feature::any)
        setMeasure(std::nullopt);
    updateActive();
}

void Filters::setMeasure(std::optional<quint8> value)
{
    if (value == m_measure)
        return;
    m_measure = value;
    storeMeasure();
    emit measureChanged();
    if (value)
        setFeature(Feature::any);
    updateActive();
}

void Filters::setMeasureRanges(const MeasureRanges& value)
{
    MeasureRanges valid;
    for (const auto& [code, range] : value) {
        if (isValidRange(range))
            valid.emplace(code, range);
        else
            Log::info(u"filters", QStringLiteral("range %1...%2 of measure %3 is no valid range; dropped")
                                      .arg(range.lower).arg(range.upper).arg(code));
    }
    if (valid == m_measureRanges)
        return;
    m_measureRanges = std::move(valid);
    storeMeasureRanges();
    emit measureRangesChanged();
}

void Filters::setOrder(Order value)
{
    if (value == m_order)
        return;
    m_order = value;
    m_settings.setString(orderKey, rawValue(value));
    emit orderChanged();
    updateActive();
}

void Filters::setThreshold(double value)
{
    if (!std::isfinite(value)) {
        Log::info(u"filters", QStringLiteral("threshold %1 is not finite; kept %2").arg(value).arg(m_threshold));
        return;
    }
    if (value == m_threshold)
        return;
    m_threshold = value;
    m_settings.setDouble(thresholdKey, value);
    emit thresholdChanged();
}

void Filters::setFromYear(int value)
{
    if (value == m_fromYear)
        return;
    const int oldFrom = m_fromYear;
    const int oldTo = m_toYear;
    m_fromYear = value;
    if (m_toYear < m_fromYear)
        std::swap(m_fromYear, m_toYear);
    storeYears();
    if (m_fromYear != oldFrom)
        emit fromYearChanged();
    if (m_toYear != oldTo)
        emit toYearChanged();
    updateActive();
    rebuild();
}

void Filters::setToYear(int value)
{
    if (value == m_toYear)
        return;
    const int oldFrom = m_fromYear;
    const int oldTo = m_toYear;
    m_toYear = value;
    if (m_toYear < m_fromYear)
        std::swap(m_fromYear, m_toYear);
    storeYears();
    if (m_fromYear != oldFrom)
        emit fromYearChanged();
    if (m_toYear != oldTo)
        emit toYearChanged();
    updateActive();
    rebuild();
}

void Filters::setQuery(const QString& value)
{
    if (value == m_query)
        return;
    m_query = value;
    emit queryChanged();
    updateActive();
    scheduleSearch();
}

void Filters::clear()
{
    setQuery(QString());
    setGrades({});
    setFeature(Feature::any);
    setMeasure(std::nullopt);
    setOrder(Order::library);
    setFromYear(openFromYear);
    setToYear(openToYear);
}

bool Filters::isActive() const
{
    return m_fromYear > openFromYear || m_toYear < openToYear || !m_grades.empty() || !m_query.isEmpty()
        || m_feature != Feature::any || m_order != Order::library || m_measure.has_value();
}

const Measure* Filters::activeMeasure() const
{
    return m_measure ? Measure::byCode(*m_measure) : nullptr;
}

Filters::Axis Filters::axis() const
{
    if (m_measure)
        return Axis::measure;
    switch (m_feature) {
    case Feature::blurry: return Axis::blurry;
    case Feature::dark: return Axis::dark;
    case Feature::eyes: return Axis::eyes;
    case Feature::screenshots: return Axis::screenshots;
    case Feature::any: break;
    }
    switch (m_order) {
    case Order::blurry: return Axis::blurry;
    case Order::dark: return Axis::dark;
    case Order::eyes: return Axis::eyes;
    default: return Axis::none;
    }
}

void Filters::setAll(SharedAssetList value)
{
    m_all = std::move(value);
    rebuild();
}

void Filters::scheduleSearch()
{
    // Matching by content comes later; until then a new query only refreshes base.
    rebuild();
}

void Filters::rebuild()
{
    // Year bounds as instants: one comparison per photo instead of a calendar lookup.
    const bool bounded = m_fromYear > openFromYear || m_toYear < openToYear;
    const double lower = m_fromYear > openFromYear ? startOfYear(m_fromYear) : -infinity;
    const double upper = m_toYear < openToYear
        ? (m_toYear >= std::numeric_limits<int>::max() ? infinity : startOfYear(m_toYear + 1))
        : infinity;

    auto items = std::make_shared<std::vector<const Asset*>>();
    QStringList ids;
    if (m_all) {
        items->reserve(m_all->size());
        ids.reserve(qsizetype(m_all->size()));
        for (const Asset& asset : *m_all) {
            if (bounded) {
                if (!asset.creationDate || std::isnan(*asset.creationDate))
                    continue;
                const double date = *asset.creationDate;
                if (date < lower || date >= upper)
                    continue;
            }
            if (m_matches && !m_matches->contains(asset.localIdentifier.left(36)))
                continue;
            items->push_back(&asset);
            ids.append(asset.localIdentifier);
        }
    }
    m_base = Photos{m_all, std::move(items)};
    m_baseIDs = std::move(ids);
    ++m_baseStamp;
    m_cacheKey.clear();
    emit baseChanged();
}

Filters::Range Filters::range(const Measure& measure, const FeatureIndex& features) const
{
    return range(measure, *features.snapshot());
}

Filters::Range Filters::range(const Measure& measure, const FeatureIndex::Snapshot& features) const
{
    if (const auto it = m_measureRanges.find(measure.code); it != m_measureRanges.end())
        return it->second;
    const auto stat = features.stats.find(measure.code);
    if (stat == features.stats.end())
        return {};
    double lo = stat->second.min;
    double hi = stat->second.max;
    // The index never yields a stat like this; still, clamping below must see lo <= hi.
    if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
        Log::info(u"filters", QStringLiteral("measure %1 has no usable value span; using 0...0").arg(measure.code));
        return {};
    }
    double t = stat->second.defaultThreshold;
    if (std::isnan(t))
        t = measure.higherIsBetter ? lo : hi;
    t = std::min(std::max(t, lo), hi);
    return measure.higherIsBetter ? Range{lo, t} : Range{t, hi};
}

Filters::Photos Filters::apply(const QHash<QString, Review*>& reviews, const FeatureIndex& features)
{
    return apply(reviews, *features.snapshot(), features.measureSlots());
}

Filters::Photos Filters::apply(const QHash<QString, Review*>& reviews, const FeatureIndex::Snapshot& features,
                               const FeatureIndex::Slots& measureSlots)
{
    const Measure* active = activeMeasure();
    const Range activeRange = active ? range(*active, features) : Range{};
    const QString key = QString::number(m_baseStamp) + u'|' + rawValue(m_feature) + u'|' + shortest(m_threshold)
        + u'|' + rawValue(m_order) + u'|' + (m_measure ? QString::number(*m_measure) : QStringLiteral("-")) + u'|'
        + (active ? shortest(activeRange.lower) + QStringLiteral("...") + shortest(activeRange.upper) : QString()) + u'|'
        + QString::number(reviews.size()) + u'|' + QString::number(features.revision);

    if (key != m_cacheKey) {
        const int slot = active ? measureSlots.value(active->code, -1) : -1;
        std::vector<const Asset*> photos;
        const std::vector<const Asset*>& base = *m_base.items;
        photos.reserve(base.size());
        for (const Asset* asset : base) {
            const FeatureIndex::Row* row = nullptr;
            if (m_feature != Feature::any || slot >= 0) {
                row = features.row(asset->localIdentifier);
                if (!row)
                    continue;
            }
            switch (m_feature) {
            case Feature::any: break;
            case Feature::blurry:
                if (!(row->sharpness > 0 && row->sharpness < m_threshold))
                    continue;
                break;
            case Feature::dark:
                if (!(row->exposure > 0 && row->exposure < m_threshold))
                    continue;
                break;
            case Feature::eyes:
                if (row->eyesClosed <= 0)
                    continue;
                break;
            case Feature::screenshots:
                if (!row->isScreenshot)
                    continue;
                break;
            }
            if (slot >= 0) {
                const std::optional<float> value = row->value(slot);
                if (!value)
                    continue;
                const bool passes = active->kind == Measure::Kind::flag
                    ? *value > 0.5f
                    : activeRange.lower <= double(*value) && double(*value) <= activeRange.upper;
                if (!passes)
                    continue;
            }
            photos.push_back(asset);
        }

        const auto since = std::chrono::steady_clock::now();
        photos = sorted(std::move(photos), reviews, features, slot);
        Trace::report("filters.sort", since);

        QStringList ids;
        ids.reserve(qsizetype(photos.size()));
        for (const Asset* asset : photos)
            ids.append(asset->localIdentifier);
        m_cached = Photos{m_base.library, std::make_shared<const std::vector<const Asset*>>(std::move(photos))};
        m_cachedIDs = std::move(ids);
        m_cacheKey = key;
    }

    if (m_grades.empty())
        return m_cached;
    std::array<bool, 8> chosen{};
    for (const Grade grade : m_grades)
        chosen[size_t(int(grade) + 2)] = true;
    auto visible = std::make_shared<std::vector<const Asset*>>();
    const std::vector<const Asset*>& cached = *m_cached.items;
    for (qsizetype i = 0; i < m_cachedIDs.size(); ++i) {
        const Grade grade = gradeOf(reviews.value(m_cachedIDs[i], nullptr));
        if (chosen[size_t(int(grade) + 2)])
            visible->push_back(cached[size_t(i)]);
    }
    return Photos{m_cached.library, std::move(visible)};
}

std::vector<const Asset*> Filters::sorted(std::vector<const Asset*> photos, const QHash<QString, Review*>& reviews,
                                          const FeatureIndex::Snapshot& features, int measureSlot) const
{
    // Photos without a value form a second group that always goes last; the
    // key is never NaN, so the comparison stays a strict weak order.
    struct Keyed
    {
        bool missing;
        double key;
        const Asset* asset;
    };
    bool descending = false;
    std::function<std::pair<bool, double>(const Asset&)> keyOf;
    switch (m_order) {
    case Order::library:
        return photos;
    case Order::day:
        descending = true;
        keyOf = [](const Asset& a) {
            const bool missing = !a.creationDate || std::isnan(*a.creationDate);
            return std::pair(missing, missing ? 0.0 : *a.creationDate);
        };
        break;
    case Order::blurry:
    case Order::dark: {
        const bool blurry = m_order == Order::blurry;
        keyOf = [&features, blurry](const Asset& a) {
            const FeatureIndex::Row* row = features.row(a.localIdentifier);
            const double value = row ? (blurry ? row->sharpness : row->exposure) : 0;
            return value > 0 ? std::pair(false, value) : std::pair(true, 0.0);
        };
        break;
    }
    case Order::eyes:
        descending = true;
        keyOf = [&features](const Asset& a) {
            const FeatureIndex::Row* row = features.row(a.localIdentifier);
            return std::pair(false, row ? double(row->eyesClosed) : 0.0);
        };
        break;
    case Order::best:
    case Order::worst:
        descending = m_order == Order::best;
        keyOf = [&reviews](const Asset& a) {
            const Review* review = reviews.value(a.localIdentifier, nullptr);
            if (!review || !review->isRated() || std::isnan(review->weight()))
                return std::pair(true, 0.0);
            return std::pair(false, review->weight());
        };
        break;
    case Order::measure: {
        const Measure* active = activeMeasure();
        if (!active || measureSlot < 0)
            return photos;
        descending = !active->higherIsBetter;
        keyOf = [&features, measureSlot](const Asset& a) {
            const FeatureIndex::Row* row = features.row(a.localIdentifier);
            const std::optional<float> value = row ? row->value(measureSlot) : std::nullopt;
            return value ? std::pair(false, double(*value)) : std::pair(true, 0.0);
        };
        break;
    }
    }

    std::vector<Keyed> keyed;
    keyed.reserve(photos.size());
    for (const Asset* asset : photos) {
        const auto [missing, key] = keyOf(*asset);
        keyed.push_back({missing, key, asset});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
        if (a.missing != b.missing)
            return b.missing;
        return descending ? a.key > b.key : a.key < b.key;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        photos[i] = keyed[i].asset;
    return photos;
}

std::optional<QString> Filters::badge(const QString& assetID, const FeatureIndex& features) const
{
    return badge(assetID, *features.snapshot(), features.measureSlots());
}

std::optional<QString> Filters::badge(const QString& assetID, const FeatureIndex::Snapshot& features,
                                      const FeatureIndex::Slots& measureSlots) const
{
    const FeatureIndex::Row* row = features.row(assetID);
    if (!row)
        return std::nullopt;
    // Formatted without the locale: badges always read with a full stop.
    const auto twoPlaces = [](double value) { return QString::number(value, 'f', 2); };
    switch (axis()) {
    case Axis::none:
        return std::nullopt;
    case Axis::blurry:
        return row->sharpness > 0 ? std::optional(twoPlaces(row->sharpness)) : std::nullopt;
    case Axis::dark:
        return row->exposure > 0 ? std::optional(twoPlaces(row->exposure)) : std::nullopt;
    case Axis::eyes:
        if (row->eyesClosed <= 0)
            return std::nullopt;
        return QString::number(row->eyesClosed) + QStringLiteral(" of ")
            + QString::number(std::max(row->faces, row->eyesClosed));
    case Axis::screenshots:
        return row->isScreenshot ? std::optional(QStringLiteral("screenshot")) : std::nullopt;
    case Axis::measure: {
        const Measure* active = activeMeasure();
        if (!active || active->kind != Measure::Kind::continuous)
            return std::nullopt;
        const int slot = measureSlots.value(active->code, -1);
        const std::optional<float> value = slot >= 0 ? row->value(slot) : std::nullopt;
        return value ? std::optional(twoPlaces(double(*value))) : std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace corvellane
