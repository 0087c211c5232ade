#include "model/Filters.h"

#include "model/JudgementJournal.h"
#include "model/Review.h"
#include "model/Trace.h"
#include "platform/system/Log.h"
#include "platform/system/ParallelFor.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStringMatcher>
#include <QThreadPool>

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
// Photos per piece when matching the whole library: small enough to share
// out, large enough that handing a piece over costs nothing in comparison.
constexpr size_t kAlignGrain = 8192;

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
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(std::chrono::milliseconds(300));
    connect(&m_searchTimer, &QTimer::timeout, this, &Filters::startSearch);
}

Filters::~Filters()
{
    // A worker still matching stops early; its result finds the model gone.
    if (m_searchCancel)
        m_searchCancel->store(true);
}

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

double Filters::weightOf(const Review* review)
{
    return review && review->isRated() && !std::isnan(review->weight()) ? review->weight()
                                                                         : std::numeric_limits<double>::quiet_NaN();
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
    ++m_libraryGeneration;
    rebuild();
}

namespace {

// Appends one code point folded: compatibility-decomposed (recursively, so
// "ǖ" loses both marks), combining marks dropped, case folded.
void appendFolded(char32_t c, QString& out)
{
    if (c < 0x80) {
        out.append(QChar(c >= u'A' && c <= u'Z' ? c + 32 : c));
        return;
    }
    if (QChar::decompositionTag(c) != QChar::NoDecomposition) {
        const QString parts = QChar::decomposition(c);
        for (const char32_t part : parts.toUcs4())
            appendFolded(part, out);
        return;
    }
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return;
    switch (c) {
    case 0x00DF: // QString folds one character to one; "ß" is the fold to two a query commonly needs
        out.append(QStringLiteral("ss"));
        return;
    case 0x2019: // right single quotation mark
    case 0x2018: // left single quotation mark
    case 0x02BC: // modifier letter apostrophe
        out.append(u'\'');
        return;
    default:
        break;
    }
    const char32_t folded = QChar::toCaseFolded(c);
    if (folded != c) {
        // A fold may itself decompose or be "ß" ("ẞ" folds to it).
        appendFolded(folded, out);
        return;
    }
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(c));
    }
}

} // namespace

QString Filters::fold(const QString& text)
{
    // Character by character rather than normalising the whole text: the
    // term texts of a whole library are folded on the GUI thread at adoption.
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (c == u'`') {
            out.append(u'\'');
            continue;
        }
        appendFolded(c, out);
    }
    return out;
}

QSet<QString> Filters::search(const QString& query, const QHash<QString, QString>& terms,
                              const std::atomic<bool>* cancelled)
{
    QSet<QString> found;
    const QString needle = fold(query);
    if (needle.isEmpty())
        return found;
    const QStringMatcher matcher(needle, Qt::CaseSensitive);
    qsizetype walked = 0;
    for (auto it = terms.cbegin(); it != terms.cend(); ++it) {
        if (cancelled && (++walked & 0x3ff) == 0 && cancelled->load(std::memory_order_relaxed))
            return {};
        if (matcher.indexIn(it.value()) >= 0)
            found.insert(it.key());
    }
    return found;
}

void Filters::setSearchDelay(std::chrono::milliseconds delay)
{
    m_searchTimer.setInterval(delay);
}

std::chrono::milliseconds Filters::searchDelay() const
{
    return m_searchTimer.intervalAsDuration();
}

void Filters::adoptTerms(const QHash<QString, QString>& terms)
{
    // Folded once here, so each search compares folded text with folded text.
    QHash<QString, QString> folded;
    folded.reserve(terms.size());
    for (auto it = terms.cbegin(); it != terms.cend(); ++it)
        folded.insert(it.key(), fold(it.value()));
    m_terms = std::move(folded);
    if (!m_query.isEmpty())
        scheduleSearch();
}

void Filters::adoptTerms(const FeatureIndex::Snapshot& index)
{
    // A snapshot made by hand may carry only the texts as stored.
    if (index.foldedTerms.size() != index.terms.size()) {
        adoptTerms(index.terms);
        return;
    }
    m_terms = index.foldedTerms;
    if (!m_query.isEmpty())
        scheduleSearch();
}

void Filters::setSearching(bool value)
{
    if (value == m_isSearching)
        return;
    m_isSearching = value;
    emit isSearchingChanged();
}

void Filters::setSearchNote(const std::optional<QString>& value)
{
    if (value == m_searchNote)
        return;
    m_searchNote = value;
    emit searchNoteChanged();
}

void Filters::cancelSearch()
{
    m_searchTimer.stop();
    ++m_searchGeneration;
    if (m_searchCancel) {
        m_searchCancel->store(true);
        m_searchCancel.reset();
    }
    // Nothing is matching any more, whichever way the search ended.
    setSearching(false);
}

void Filters::scheduleSearch()
{
    cancelSearch();
    const QString text = m_query.trimmed();
    if (text.size() < 2) {
        m_matches.reset();
        setSearchNote(std::nullopt);
        rebuild();
        return;
    }
    if (m_terms.isEmpty()) {
        m_matches.reset();
        setSearchNote(QCoreApplication::translate(
            "Filters", "Content search needs Corvellane Exporter running on the Mac that holds your library."));
        rebuild();
        return;
    }
    m_pendingText = text;
    m_searchTimer.start();
}

void Filters::startSearch()
{
    const quint64 generation = m_searchGeneration;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_searchCancel = cancel;
    setSearching(true);
    // The worker gets copies (the terms are shared, not duplicated) and comes
    // back through the application object, checking the model still exists.
    QPointer<Filters> model(this);
    QThreadPool::globalInstance()->start(
        [model, generation, cancel, text = m_pendingText, terms = m_terms]() {
            QSet<QString> found = search(text, terms, cancel.get());
            if (cancel->load())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, generation, text, found = std::move(found)]() {
                    if (model)
                        model->finishSearch(generation, text, found);
                },
                Qt::QueuedConnection);
        });
}

void Filters::finishSearch(quint64 generation, const QString& text, const QSet<QString>& found)
{
    // A newer query or new terms restarted meanwhile: this result is stale.
    if (generation != m_searchGeneration)
        return;
    m_searchCancel.reset();
    m_matches = found;
    setSearchNote(found.isEmpty()
                      ? std::optional(QCoreApplication::translate("Filters", "Nothing matches: ") + text)
                      : std::nullopt);
    setSearching(false);
    rebuild();
}

void Filters::noteReviewsChanged()
{
    ++m_reviewRevision;
    emit reviewRevisionChanged();
}

void Filters::alignRows(const FeatureIndex::Snapshot& features)
{
    // Holding a copy of the index's rows keeps the pointers valid; a new load
    // (or any change to the rows) no longer shares it and aligns anew. Aligned
    // with the whole library, so a change of years or search costs nothing here.
    if (m_rowsLibrary == m_libraryGeneration && m_rowStore.isSharedWith(features.rows))
        return;
    m_rowStore = features.rows;
    const size_t count = m_all ? m_all->size() : 0;
    m_allRows.assign(count, nullptr);
    // A hundred thousand lookups: shared out over the free pool threads, as
    // the GUI thread waits for them. Only reads of tables nobody writes now.
    if (!m_rowStore.isEmpty())
        parallelRanges(count, kAlignGrain, [this](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                m_allRows[i] = m_rowStore.find((*m_all)[i].localIdentifier);
        });
    m_rowsLibrary = m_libraryGeneration;
}

void Filters::judge(size_t index, const Review* review)
{
    const Grade grade = gradeOf(review);
    const double weight = weightOf(review);
    if (m_allGrades[index] != qint8(grade)) {
        m_allGrades[index] = qint8(grade);
        ++m_gradeRevision;
    }
    m_allWeights[index] = weight;
}

void Filters::alignJudgements(const QHash<QString, Review*>& reviews)
{
    const size_t count = m_all ? m_all->size() : 0;
    const quint64 revision = JudgementJournal::revision();
    bool whole = m_judgedLibrary != m_libraryGeneration;
    if (!whole && revision != m_journalSeen) {
        // The common case, a key press: a few photos to look at again. They
        // are found by a scan of hashes, which costs less than building a
        // table of a hundred thousand identifiers for it.
        std::vector<QString> changed;
        if (JudgementJournal::changesSince(m_journalSeen, changed) && changed.size() <= 64) {
            if (m_allHashes.size() != count) {
                m_allHashes.resize(count);
                for (size_t i = 0; i < count; ++i)
                    m_allHashes[i] = qHash((*m_all)[i].localIdentifier);
            }
            for (const QString& id : changed) {
                const size_t hash = qHash(id);
                for (size_t i = 0; i < count; ++i) {
                    if (m_allHashes[i] == hash && (*m_all)[i].localIdentifier == id) {
                        judge(i, reviews.value(id, nullptr));
                        break;
                    }
                }
            }
        } else {
            whole = true;
        }
    } else if (!whole && reviews.size() != m_judgedReviews) {
        // The list of Reviews changed without a change the journal saw.
        whole = true;
    }
    if (whole) {
        if (m_judgedLibrary != m_libraryGeneration)
            m_allHashes.clear();
        m_allGrades.assign(count, qint8(Grade::unrated));
        m_allWeights.assign(count, std::numeric_limits<double>::quiet_NaN());
        // Each piece writes only its own photos' entries; the Reviews are
        // only read, and the GUI thread that owns them waits meanwhile.
        if (!reviews.isEmpty())
            parallelRanges(count, kAlignGrain, [this, &reviews](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    const Review* review = reviews.value((*m_all)[i].localIdentifier, nullptr);
                    m_allGrades[i] = qint8(gradeOf(review));
                    m_allWeights[i] = weightOf(review);
                }
            });
        ++m_gradeRevision;
    }
    m_judgedLibrary = m_libraryGeneration;
    m_journalSeen = revision;
    m_judgedReviews = reviews.size();
}

Filters::TallyInput Filters::tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex& features)
{
    return tallyInput(reviews, *features.snapshot(), features.measureSlots());
}

Filters::TallyInput Filters::tallyInput(const QHash<QString, Review*>& reviews,
                                        const FeatureIndex::Snapshot& features,
                                        const FeatureIndex::Slots& measureSlots)
{
    TallyInput input;
    for (const Measure& measure : features.available) {
        const auto slot = measureSlots.constFind(measure.code);
        if (slot == measureSlots.cend())
            continue;
        input.checks.push_back({measure, slot.value(), range(measure, features)});
    }
    if (m_measure) {
        for (const MeasureCheck& check : input.checks) {
            if (check.measure.code == *m_measure) {
                input.active = check;
                break;
            }
        }
    }
    alignRows(features);
    alignJudgements(reviews);
    // Flat copies (and a shared copy of the rows they point into): a worker
    // can read them while the GUI thread goes on.
    input.rows.reserve(m_baseIndex.size());
    input.grades.reserve(m_baseIndex.size());
    for (const int index : m_baseIndex) {
        input.rows.push_back(m_allRows[size_t(index)]);
        input.grades.push_back(m_allGrades[size_t(index)]);
    }
    input.rowStore = m_rowStore;
    input.wanted = m_grades;
    input.feature = m_feature;
    input.threshold = m_threshold;
    return input;
}

Filters::Tally Filters::tally(const TallyInput& input)
{
    // Row::value, inlined: this runs 38 times per photo.
    const auto passes = [](const MeasureCheck& check, const FeatureIndex::Row& row) {
        if (check.slot < 0 || size_t(check.slot) >= row.values.size())
            return false;
        const float value = row.values[size_t(check.slot)];
        if (!std::isfinite(value))
            return false;
        return check.measure.kind == Measure::Kind::flag
            ? value > 0.5f
            : check.range.lower <= double(value) && double(value) <= check.range.upper;
    };
    const auto condition = [&input](Feature feature, const FeatureIndex::Row& row) {
        switch (feature) {
        case Feature::any: return true;
        case Feature::blurry: return row.sharpness > 0 && row.sharpness < input.threshold;
        case Feature::dark: return row.exposure > 0 && row.exposure < input.threshold;
        case Feature::eyes: return row.eyesClosed > 0;
        case Feature::screenshots: return row.isScreenshot;
        }
        return false;
    };

    // Plain arrays while counting; the maps are filled once at the end.
    std::array<qint64, 8> grades{};
    std::array<qint64, 5> features{};
    std::array<qint64, 256> measures{};
    qint64 total = 0;
    std::array<bool, 8> wanted{};
    for (const Grade grade : input.wanted)
        wanted[size_t(int(grade) + 2)] = true;
    const bool everyGrade = input.wanted.empty();
    // Ranges as plain bounds per slot, checked in one pass over a row's values.
    struct Check
    {
        size_t slot;
        bool flag;
        double lower, upper; // compared in double precision, as apply does
        quint8 code;
    };
    std::vector<Check> checks;
    for (const MeasureCheck& check : input.checks) {
        if (check.slot < 0 || size_t(check.slot) >= Measure::count)
            continue;
        checks.push_back({size_t(check.slot), check.measure.kind == Measure::Kind::flag, check.range.lower,
                          check.range.upper, check.measure.code});
    }

    const size_t count = std::min(input.rows.size(), input.grades.size());
    for (size_t i = 0; i < count; ++i) {
        const int grade = input.grades[i];
        const FeatureIndex::Row* row = input.rows[i];

        const bool conditionPass = input.feature == Feature::any || (row && condition(input.feature, *row));
        const bool chosenPass = conditionPass && (!input.active || (row && passes(*input.active, *row)));
        const bool gradePass = everyGrade || wanted[size_t(grade + 2)];

        if (chosenPass)
            ++grades[size_t(grade + 2)];
        if (!gradePass)
            continue;
        ++features[size_t(Feature::any)];
        if (row) {
            for (const Feature feature : allFeatures())
                if (feature != Feature::any && condition(feature, *row))
                    ++features[size_t(feature)];
            if (!row->values.empty()) {
                for (const Check& check : checks) {
                    const float value = row->values[check.slot];
                    if (!std::isfinite(value))
                        continue;
                    if (check.flag ? value > 0.5f : (check.lower <= double(value) && double(value) <= check.upper))
                        ++measures[check.code];
                }
            }
        }
        if (chosenPass)
            ++total;
    }

    Tally result;
    for (const Grade grade : allGrades())
        if (const qint64 n = grades[size_t(int(grade) + 2)])
            result.grades.emplace(grade, n);
    for (const Feature feature : allFeatures())
        if (const qint64 n = features[size_t(feature)])
            result.feature.emplace(feature, n);
    for (size_t code = 0; code < measures.size(); ++code)
        if (measures[code])
            result.measures.emplace(quint8(code), measures[code]);
    result.total = total;
    return result;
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
    std::vector<int> baseIndex;
    if (m_all) {
        items->reserve(m_all->size());
        baseIndex.reserve(m_all->size());
        ids.reserve(qsizetype(m_all->size()));
        for (const Asset& asset : *m_all) {
            const int allIndex = int(&asset - m_all->data());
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
            baseIndex.push_back(allIndex);
        }
    }
    m_baseIndex = std::move(baseIndex);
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

    alignJudgements(reviews);
    if (key != m_cacheKey) {
        alignRows(features);
        const int slot = active ? measureSlots.value(active->code, -1) : -1;
        const bool needsRow = m_feature != Feature::any || slot >= 0;
        std::vector<int> positions; // in all
        positions.reserve(m_baseIndex.size());
        for (const int index : m_baseIndex) {
            const FeatureIndex::Row* row = m_allRows[size_t(index)];
            if (needsRow && !row)
                continue;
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
            positions.push_back(index);
        }

        const auto since = std::chrono::steady_clock::now();
        sortPositions(positions, slot);
        Trace::report("filters.sort", since);

        auto photos = std::make_shared<std::vector<const Asset*>>();
        photos->reserve(positions.size());
        for (const int position : positions)
            photos->push_back(&(*m_all)[size_t(position)]);
        m_cached = Photos{m_base.library, std::move(photos)};
        m_cachedPositions = std::move(positions);
        m_cacheKey = key;
        ++m_cacheGeneration;
    }

    if (m_grades.empty())
        return m_cached;
    quint32 chosenMask = 0;
    for (const Grade grade : m_grades)
        chosenMask |= quint32(1) << (int(grade) + 2);
    const std::tuple<quint64, quint32, quint64> visibleKey(m_cacheGeneration, chosenMask, m_gradeRevision);
    if (visibleKey == m_visibleKey && m_visible.items)
        return m_visible;
    auto visible = std::make_shared<std::vector<const Asset*>>();
    const std::vector<const Asset*>& cached = *m_cached.items;
    for (size_t i = 0; i < m_cachedPositions.size(); ++i) {
        if (chosenMask & (quint32(1) << (m_allGrades[size_t(m_cachedPositions[i])] + 2)))
            visible->push_back(cached[i]);
    }
    m_visible = Photos{m_cached.library, std::move(visible)};
    m_visibleKey = visibleKey;
    return m_visible;
}

void Filters::sortPositions(std::vector<int>& positions, int measureSlot) const
{
    // Photos without a value form a second group that always goes last; the
    // key is never NaN, so the comparison stays a strict weak order.
    struct Keyed
    {
        bool missing;
        double key;
        int position;
    };
    bool descending = false;
    const auto rowAt = [this](int position) { return m_allRows[size_t(position)]; };
    std::vector<Keyed> keyed;
    keyed.reserve(positions.size());
    const auto keyAll = [&](auto keyOf) {
        for (const int position : positions) {
            const auto [missing, key] = keyOf(position);
            keyed.push_back({missing, key, position});
        }
    };
    switch (m_order) {
    case Order::library:
        return;
    case Order::day:
        descending = true;
        keyAll([this](int position) {
            const Asset& a = (*m_all)[size_t(position)];
            const bool missing = !a.creationDate || std::isnan(*a.creationDate);
            return std::pair(missing, missing ? 0.0 : *a.creationDate);
        });
        break;
    case Order::blurry:
    case Order::dark: {
        const bool blurry = m_order == Order::blurry;
        keyAll([&rowAt, blurry](int position) {
            const FeatureIndex::Row* row = rowAt(position);
            const double value = row ? (blurry ? row->sharpness : row->exposure) : 0;
            return value > 0 ? std::pair(false, value) : std::pair(true, 0.0);
        });
        break;
    }
    case Order::eyes:
        descending = true;
        keyAll([&rowAt](int position) {
            const FeatureIndex::Row* row = rowAt(position);
            return std::pair(false, row ? double(row->eyesClosed) : 0.0);
        });
        break;
    case Order::best:
    case Order::worst:
        descending = m_order == Order::best;
        keyAll([this](int position) {
            const double weight = m_allWeights[size_t(position)];
            return std::isnan(weight) ? std::pair(true, 0.0) : std::pair(false, weight);
        });
        break;
    case Order::measure: {
        const Measure* active = activeMeasure();
        if (!active || measureSlot < 0)
            return;
        descending = !active->higherIsBetter;
        keyAll([&rowAt, measureSlot](int position) {
            const FeatureIndex::Row* row = rowAt(position);
            const std::optional<float> value = row ? row->value(measureSlot) : std::nullopt;
            return value ? std::pair(false, double(*value)) : std::pair(true, 0.0);
        });
        break;
    }
    }
    // Positions rise with the library order, so breaking ties by position is
    // the stable order without a stable sort's extra buffer.
    std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
        if (a.missing != b.missing)
            return b.missing;
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        return a.position < b.position;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        positions[i] = keyed[i].position;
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
