#pragma once

#include "model/ContentSearch.h"
#include "model/FeatureIndex.h"
#include "model/FilterChoice.h"
#include "model/FilterSettings.h"
#include "model/FilterTally.h"
#include "model/LibraryColumns.h"
#include "model/Measure.h"
#include "model/VisibleList.h"
#include "platform/photos/PhotoChange.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace corvellane {

class Review;
class Settings;

// The filter sidebar's model as the views see it: the user's FilterChoice,
// observable and kept in the settings on each write, with the content search
// and the visible list it gives over the library. The pieces do the work;
// this object ties them together and tells the views. GUI thread only.
class Filters : public QObject
{
    Q_OBJECT
public:
    using Grade = FilterChoice::Grade;
    using Order = FilterChoice::Order;
    using Feature = FilterChoice::Feature;
    using Axis = FilterChoice::Axis;
    using Range = FilterChoice::Range;
    using Grades = FilterChoice::Grades;
    using MeasureRanges = FilterChoice::MeasureRanges;
    using Photos = VisibleList::Photos;
    using MeasureCheck = FilterTally::MeasureCheck;
    using TallyInput = FilterTally::Input;
    using Tally = FilterTally;

    static constexpr double defaultThreshold = FilterChoice::defaultThreshold;
    static constexpr int openFromYear = FilterChoice::openFromYear;
    static constexpr int openToYear = FilterChoice::openToYear;

private:
    Q_PROPERTY(corvellane::FilterChoice::Grades grades READ grades WRITE setGrades NOTIFY gradesChanged)
    Q_PROPERTY(corvellane::FilterChoice::Feature feature READ feature WRITE setFeature NOTIFY featureChanged)
    Q_PROPERTY(int measure READ measureCode NOTIFY measureChanged) // -1: none
    Q_PROPERTY(corvellane::FilterChoice::MeasureRanges measureRanges READ measureRanges WRITE setMeasureRanges NOTIFY
                   measureRangesChanged)
    Q_PROPERTY(corvellane::FilterChoice::Order order READ order WRITE setOrder NOTIFY orderChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(int fromYear READ fromYear WRITE setFromYear NOTIFY fromYearChanged)
    Q_PROPERTY(int toYear READ toYear WRITE setToYear NOTIFY toYearChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(qint64 baseStamp READ baseStamp NOTIFY baseChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QString searchNote READ searchNoteText NOTIFY searchNoteChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)

public:
    // Reads the settings from `settings`, which must outlive the model.
    explicit Filters(Settings& settings, QObject* parent = nullptr);
    ~Filters() override;

    // Kept for callers written before the pieces had names of their own;
    // new code names FilterChoice, FilterSettings, ContentSearch and FilterTally.
    static const auto& allGrades() { return FilterChoice::allGrades(); }
    static const auto& allOrders() { return FilterChoice::allOrders(); }
    static const auto& allFeatures() { return FilterChoice::allFeatures(); }
    static QString rawValue(Order order) { return FilterChoice::rawValue(order); }
    static QString rawValue(Feature feature) { return FilterChoice::rawValue(feature); }
    static void forgetStoredYears() { FilterSettings::forgetStoredYears(); }
    static QString fold(const QString& text) { return ContentSearch::fold(text); }
    static Tally tally(const TallyInput& input) { return FilterTally::count(input); }

    // The choice as a whole, for a view that shows or compares it.
    const FilterChoice& choice() const { return m_choice; }

    const Grades& grades() const { return m_choice.grades; }
    Feature feature() const { return m_choice.feature; }
    std::optional<quint8> measure() const { return m_choice.measure; }
    int measureCode() const { return m_choice.measureCode(); }
    const MeasureRanges& measureRanges() const { return m_choice.measureRanges; }
    Order order() const { return m_choice.order; }
    double threshold() const { return m_choice.threshold; }
    int fromYear() const { return m_choice.fromYear; }
    int toYear() const { return m_choice.toYear; }
    QString query() const { return m_choice.query; }
    bool isSearching() const { return m_search.isSearching(); }
    std::optional<QString> searchNote() const { return m_search.note(); }
    QString searchNoteText() const { return m_search.note().value_or(QString()); }

    void setGrades(const Grades& value);
    // Choosing a condition drops the measure.
    void setFeature(Feature value);
    // Choosing a measure resets the condition.
    void setMeasure(std::optional<quint8> value);
    // Entries that are no valid range (NaN, infinite, lower above upper) are dropped.
    void setMeasureRanges(const MeasureRanges& value);
    void setOrder(Order value);
    // A threshold that is not finite is refused.
    void setThreshold(double value);
    // The year bounds end ordered: a write that crosses the other bound swaps them.
    void setFromYear(int value);
    void setToYear(int value);
    void setQuery(const QString& value);

    // Resets everything but the threshold and the measure ranges.
    void clear();
    bool isActive() const { return m_choice.isActive(); }
    // Whether a rating or a mark can move a photo in or out of the visible
    // list or along it: grades narrow by the rating and two orders sort by it;
    // nothing else here reads a Review.
    bool listFollowsJudgements() const;
    // The catalogue entry of the chosen measure, or null.
    const Measure* activeMeasure() const { return m_choice.activeMeasure(); }
    Axis axis() const { return m_choice.axis(); }

    // The whole library, oldest first; rebuilds base.
    void setAll(SharedAssetList value);
    const SharedAssetList& all() const { return m_columns.library(); }
    const std::optional<QSet<QString>>& matches() const { return m_search.matches(); }

    // Narrows all by the year bounds and the search matches into base.
    void rebuild();
    const Photos& base() const { return m_list.base(); }
    const QStringList& baseIDs() const { return m_list.baseIDs(); }
    qint64 baseStamp() const { return m_list.baseStamp(); }

    // The visible list. `reviews` holds the judgement record of every photo that has one.
    Photos apply(const QHash<QString, Review*>& reviews, const FeatureIndex& features);
    Photos apply(const QHash<QString, Review*>& reviews, const FeatureIndex::Snapshot& features,
                 const FeatureIndex::Slots& measureSlots);

    // The text on a photo's tile, or none.
    std::optional<QString> badge(const QString& assetID, const FeatureIndex& features) const;
    std::optional<QString> badge(const QString& assetID, const FeatureIndex::Snapshot& features,
                                 const FeatureIndex::Slots& measureSlots) const;

    // The range that filters by `measure`: the user's, else the worst tenth by default.
    Range range(const Measure& measure, const FeatureIndex& features) const;
    Range range(const Measure& measure, const FeatureIndex::Snapshot& features) const;

    // Takes the search terms (identifier key to text) of a new index load and
    // searches the current query in them again.
    void adoptTerms(const QHash<QString, QString>& terms) { m_search.adoptTerms(terms); }
    // The same from an index load, taking the texts it folded on its worker.
    void adoptTerms(const FeatureIndex::Snapshot& index) { m_search.adoptTerms(index); }
    // The adopted terms, folded.
    const QHash<QString, QString>& terms() const { return m_search.terms(); }

    // The quiet time after the last query change before a search runs.
    void setSearchDelay(std::chrono::milliseconds delay) { m_search.setDelay(delay); }
    std::chrono::milliseconds searchDelay() const { return m_search.delay(); }

    // The main window calls this whenever a Review changed (a rating, a mark),
    // even when their number stays the same: it bumps reviewRevision, which
    // tells the sidebar to recount. The cached order stays (a new rating never
    // moves a photo under the cursor); the grades are always current.
    void noteReviewsChanged();
    qint64 reviewRevision() const { return m_reviewRevision; }
    // One more with every change that the sidebar's counts depend on: the base
    // list, the grades, the condition and its threshold, the measure and its
    // ranges, the Reviews.
    qint64 revision() const { return m_revision; }

    // The counts' snapshot; GUI thread only. Count it with FilterTally::count.
    TallyInput tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex& features);
    TallyInput tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex::Snapshot& features,
                          const FeatureIndex::Slots& measureSlots);

signals:
    void gradesChanged();
    void featureChanged();
    void measureChanged();
    void measureRangesChanged();
    void orderChanged();
    void thresholdChanged();
    void fromYearChanged();
    void toYearChanged();
    void queryChanged();
    void baseChanged();
    void isSearchingChanged();
    void searchNoteChanged();
    void activeChanged();
    void reviewRevisionChanged();
    void revisionChanged();

private:
    void setYears(int fromYear, int toYear);
    void updateActive();

    FilterSettings m_settings;
    FilterChoice m_choice;
    ContentSearch m_search;
    LibraryColumns m_columns;
    VisibleList m_list;
    bool m_wasActive = false;
    qint64 m_reviewRevision = 0;
    qint64 m_revision = 0;
};

} // namespace corvellane
