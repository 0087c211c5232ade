#include "model/Filters.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <cmath>
#include <utility>

namespace corvellane {

Filters::Filters(Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_choice(m_settings.read())
{
    m_wasActive = isActive();
    connect(&m_search, &ContentSearch::isSearchingChanged, this, &Filters::isSearchingChanged);
    connect(&m_search, &ContentSearch::noteChanged, this, &Filters::searchNoteChanged);
    connect(&m_search, &ContentSearch::matchesChanged, this, &Filters::rebuild);
    for (auto signal :
         {&Filters::baseChanged, &Filters::gradesChanged, &Filters::featureChanged, &Filters::thresholdChanged,
          &Filters::measureChanged, &Filters::measureRangesChanged, &Filters::reviewRevisionChanged})
        connect(this, signal, this, [this] {
            ++m_revision;
            emit revisionChanged();
        });
}

Filters::~Filters() = default;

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
    if (value == m_choice.grades)
        return;
    m_choice.grades = value;
    m_settings.storeGrades(value);
    emit gradesChanged();
    updateActive();
}

void Filters::setFeature(Feature value)
{
    if (value == m_choice.feature)
        return;
    m_choice.feature = value;
    m_settings.storeFeature(value);
    emit featureChanged();
    if (value != Feature::any)
        setMeasure(std::nullopt);
    updateActive();
}

void Filters::setMeasure(std::optional<quint8> value)
{
    if (value == m_choice.measure)
        return;
    m_choice.measure = value;
    m_settings.storeMeasure(value);
    emit measureChanged();
    if (value)
        setFeature(Feature::any);
    updateActive();
}

void Filters::setMeasureRanges(const MeasureRanges& value)
{
    MeasureRanges valid;
    for (const auto& [code, range] : value) {
        if (FilterChoice::isValidRange(range))
            valid.emplace(code, range);
        else
            Log::info(LogCategory::filters,
                      QStringLiteral("range %1...%2 of measure %3 is no valid range; dropped")
                          .arg(range.lower)
                          .arg(range.upper)
                          .arg(code));
    }
    if (valid == m_choice.measureRanges)
        return;
    m_choice.measureRanges = std::move(valid);
    m_settings.storeMeasureRanges(m_choice.measureRanges);
    emit measureRangesChanged();
}

void Filters::setOrder(Order value)
{
    if (value == m_choice.order)
        return;
    m_choice.order = value;
    m_settings.storeOrder(value);
    emit orderChanged();
    updateActive();
}

void Filters::setThreshold(double value)
{
    if (!std::isfinite(value)) {
        Log::info(LogCategory::filters,
                  QStringLiteral("threshold %1 is not finite; kept %2").arg(value).arg(m_choice.threshold));
        return;
    }
    if (value == m_choice.threshold)
        return;
    m_choice.threshold = value;
    m_settings.storeThreshold(value);
    emit thresholdChanged();
}

void Filters::setFromYear(int value)
{
    if (value != m_choice.fromYear)
        setYears(value, m_choice.toYear);
}

void Filters::setToYear(int value)
{
    if (value != m_choice.toYear)
        setYears(m_choice.fromYear, value);
}

void Filters::setYears(int fromYear, int toYear)
{
    const int oldFrom = m_choice.fromYear;
    const int oldTo = m_choice.toYear;
    m_choice.fromYear = fromYear;
    m_choice.toYear = toYear;
    if (m_choice.toYear < m_choice.fromYear)
        std::swap(m_choice.fromYear, m_choice.toYear);
    m_settings.storeYears(m_choice.fromYear, m_choice.toYear);
    if (m_choice.fromYear != oldFrom)
        emit fromYearChanged();
    if (m_choice.toYear != oldTo)
        emit toYearChanged();
    updateActive();
    rebuild();
}

void Filters::setQuery(const QString& value)
{
    if (value == m_choice.query)
        return;
    m_choice.query = value;
    emit queryChanged();
    updateActive();
    m_search.setQuery(value);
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

void Filters::setAll(SharedAssetList value)
{
    m_columns.setLibrary(std::move(value));
    rebuild();
}

void Filters::rebuild()
{
    m_list.rebuild(m_choice, m_columns, m_search.matches());
    emit baseChanged();
}

Filters::Range Filters::range(const Measure& measure, const FeatureIndex& features) const
{
    return m_choice.range(measure, *features.snapshot());
}

Filters::Range Filters::range(const Measure& measure, const FeatureIndex::Snapshot& features) const
{
    return m_choice.range(measure, features);
}

Filters::Photos Filters::apply(const QHash<QString, Review*>& reviews, const FeatureIndex& features)
{
    return apply(reviews, *features.snapshot(), features.measureSlots());
}

Filters::Photos Filters::apply(const QHash<QString, Review*>& reviews, const FeatureIndex::Snapshot& features,
                               const FeatureIndex::Slots& measureSlots)
{
    m_columns.alignJudgements(reviews);
    return m_list.apply(m_choice, m_columns, reviews.size(), features, measureSlots);
}

std::optional<QString> Filters::badge(const QString& assetID, const FeatureIndex& features) const
{
    return m_choice.badge(assetID, *features.snapshot(), features.measureSlots());
}

std::optional<QString> Filters::badge(const QString& assetID, const FeatureIndex::Snapshot& features,
                                      const FeatureIndex::Slots& measureSlots) const
{
    return m_choice.badge(assetID, features, measureSlots);
}

bool Filters::listFollowsJudgements() const
{
    return !m_choice.grades.empty() || m_choice.order == Order::best || m_choice.order == Order::worst;
}

void Filters::noteReviewsChanged()
{
    ++m_reviewRevision;
    emit reviewRevisionChanged();
}

Filters::TallyInput Filters::tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex& features)
{
    return tallyInput(reviews, *features.snapshot(), features.measureSlots());
}

Filters::TallyInput Filters::tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex::Snapshot& features,
                                        const FeatureIndex::Slots& measureSlots)
{
    m_columns.alignRows(features);
    m_columns.alignJudgements(reviews);
    return FilterTally::input(m_choice, m_columns, m_list.basePositions(), features, measureSlots);
}

} // namespace corvellane
