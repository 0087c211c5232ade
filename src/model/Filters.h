#pragma once

#include "model/FeatureIndex.h"
#include "model/Measure.h"
#include "platform/photos/PhotoChange.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <tuple>
#include <vector>

namespace corvellane {

class Review;
class Settings;

// What the user chose in the filter sidebar, and the visible list it gives:
// the library narrowed by years and search (base), then by condition and
// measure, ordered (kept in a one-entry cache), then by grade on every call so
// a new rating shows at once without re-sorting. Settings are stored on each
// write. GUI thread only.
class Filters : public QObject
{
    Q_OBJECT
public:
    enum class Grade { deleted = -2, unrated = -1, zero = 0, one = 1, two = 2, three = 3, four = 4, five = 5 };
    Q_ENUM(Grade)
    enum class Order { library, day, blurry, dark, eyes, best, worst, measure };
    Q_ENUM(Order)
    enum class Feature { any, blurry, dark, eyes, screenshots };
    Q_ENUM(Feature)
    enum class Axis { none, blurry, dark, eyes, screenshots, measure };
    Q_ENUM(Axis)

    // A closed range; valid ones have lower <= upper, both finite.
    struct Range
    {
        double lower = 0;
        double upper = 0;
        bool operator==(const Range&) const = default;
    };

    static constexpr double defaultThreshold = 0.7;

    using Grades = std::set<Grade>;
    using MeasureRanges = std::map<quint8, Range>;

    // Photos of one library snapshot, by pointer into it; keeps the snapshot
    // alive so the list stays valid after the library is handed over anew.
    struct Photos
    {
        SharedAssetList library;
        std::shared_ptr<const std::vector<const Asset*>> items;

        qsizetype size() const { return items ? qsizetype(items->size()) : 0; }
        bool isEmpty() const { return size() == 0; }
        const Asset& operator[](qsizetype i) const { return *(*items)[size_t(i)]; }
    };

    // A measure, its slot in a row's values and the range that filters by it.
    struct MeasureCheck
    {
        Measure measure;
        int slot = -1;
        Range range;
    };

    // Everything the counts read, copied on the GUI thread so a worker can
    // count without touching the model, the Reviews or the index. One entry
    // per photo of base, in base order.
    struct TallyInput
    {
        std::vector<const FeatureIndex::Row*> rows; // null: no analysis values
        std::vector<qint8> grades;                  // Grade values
        FeatureIndex::RowTable rowStore;            // keeps `rows` valid
        Grades wanted;
        Feature feature = Feature::any;
        double threshold = defaultThreshold;
        std::optional<MeasureCheck> active;
        std::vector<MeasureCheck> checks;
    };

    // How many photos each choice would show; an option no photo passes has no entry.
    struct Tally
    {
        std::map<Grade, qint64> grades;
        std::map<Feature, qint64> feature;
        std::map<quint8, qint64> measures;
        qint64 total = 0;
        bool operator==(const Tally&) const = default;
    };

private:
    Q_PROPERTY(corvellane::Filters::Grades grades READ grades WRITE setGrades NOTIFY gradesChanged)
    Q_PROPERTY(Feature feature READ feature WRITE setFeature NOTIFY featureChanged)
    Q_PROPERTY(int measure READ measureCode NOTIFY measureChanged) // -1: none
    Q_PROPERTY(corvellane::Filters::MeasureRanges measureRanges READ measureRanges WRITE setMeasureRanges NOTIFY measureRangesChanged)
    Q_PROPERTY(Order order READ order WRITE setOrder NOTIFY orderChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(int fromYear READ fromYear WRITE setFromYear NOTIFY fromYearChanged)
    Q_PROPERTY(int toYear READ toYear WRITE setToYear NOTIFY toYearChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(qint64 baseStamp READ baseStamp NOTIFY baseChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QString searchNote READ searchNoteText NOTIFY searchNoteChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)

public:
    static constexpr int openFromYear = 0;
    static constexpr int openToYear = 9999;

    // Reads the settings from `settings`, which must outlive the model.
    explicit Filters(Settings& settings, QObject* parent = nullptr);
    ~Filters() override;

    static const std::array<Grade, 8>& allGrades();
    static const std::array<Order, 8>& allOrders();
    static const std::array<Feature, 5>& allFeatures();
    static QString rawValue(Order order);
    static QString rawValue(Feature feature);
    static std::optional<Order> orderFromRaw(const QString& raw);
    static std::optional<Feature> featureFromRaw(const QString& raw);
    static std::optional<Grade> gradeFromRaw(qint64 raw);
    static QString label(Order order);
    static QString label(Feature feature);
    static QString hint(Feature feature);
    static bool isContinuous(Feature feature);
    // Deleted when marked (whatever the rating), else the stars when rated, else unrated.
    static Grade gradeOf(const Review* review);
    // The weight that orders a photo: NaN unless rated with a number.
    static double weightOf(const Review* review);

    // The year pair every model of this run starts from: read once, at the first call.
    static std::pair<int, int> storedYears(Settings& settings);
    // Lets a test read the pair afresh, as a new run would.
    static void forgetStoredYears();

    const Grades& grades() const { return m_grades; }
    Feature feature() const { return m_feature; }
    std::optional<quint8> measure() const { return m_measure; }
    int measureCode() const { return m_measure ? int(*m_measure) : -1; }
    const MeasureRanges& measureRanges() const { return m_measureRanges; }
    Order order() const { return m_order; }
    double threshold() const { return m_threshold; }
    int fromYear() const { return m_fromYear; }
    int toYear() const { return m_toYear; }
    QString query() const { return m_query; }
    bool isSearching() const { return m_isSearching; }
    std::optional<QString> searchNote() const { return m_searchNote; }
    QString searchNoteText() const { return m_searchNote.value_or(QString()); }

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
    bool isActive() const;
    // The catalogue entry of the chosen measure, or null.
    const Measure* activeMeasure() const;
    Axis axis() const;

    // The whole library, oldest first; rebuilds base.
    void setAll(SharedAssetList value);
    const SharedAssetList& all() const { return m_all; }
    const std::optional<QSet<QString>>& matches() const { return m_matches; }

    // Narrows all by the year bounds and the search matches into base.
    void rebuild();
    const Photos& base() const { return m_base; }
    const QStringList& baseIDs() const { return m_baseIDs; }
    qint64 baseStamp() const { return m_baseStamp; }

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
    void adoptTerms(const QHash<QString, QString>& terms);
    // The same from an index load, taking the texts it folded on its worker.
    void adoptTerms(const FeatureIndex::Snapshot& index);
    // The adopted terms, folded.
    const QHash<QString, QString>& terms() const { return m_terms; }

    // Case, accents and apostrophe variants folded away, without a locale.
    static QString fold(const QString& text);
    // The keys whose folded text contains the folded query. `terms` must be
    // folded already (as adoptTerms keeps them). Any thread; a set `cancelled`
    // stops the walk early with a partial result the caller drops.
    static QSet<QString> search(const QString& query, const QHash<QString, QString>& terms,
                                const std::atomic<bool>* cancelled = nullptr);

    // The quiet time after the last query change before a search runs.
    void setSearchDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds searchDelay() const;

    // The main window calls this whenever a Review changed (a rating, a mark),
    // even when their number stays the same: it bumps reviewRevision, which
    // tells the sidebar to recount. The cached order stays (a new rating never
    // moves a photo under the cursor); the grades are always current.
    void noteReviewsChanged();
    qint64 reviewRevision() const { return m_reviewRevision; }

    // The counts' snapshot; GUI thread only.
    TallyInput tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex& features);
    TallyInput tallyInput(const QHash<QString, Review*>& reviews, const FeatureIndex::Snapshot& features,
                          const FeatureIndex::Slots& measureSlots);
    // The counts; touches nothing but its argument, so any thread.
    static Tally tally(const TallyInput& input);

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

private:
    // Restarts the debounce for the current query, cancelling a search under way.
    void scheduleSearch();
    void startSearch();
    void finishSearch(quint64 generation, const QString& text, const QSet<QString>& found);
    void cancelSearch();
    void setSearching(bool value);
    void setSearchNote(const std::optional<QString>& value);
    void readSettings();
    void storeGrades();
    void storeMeasure();
    void storeMeasureRanges();
    void storeYears();
    void updateActive();
    // Brings the per-photo rows, grades and weights of all up to date.
    void alignRows(const FeatureIndex::Snapshot& features);
    void alignJudgements(const QHash<QString, Review*>& reviews);
    void judge(size_t index, const Review* review);
    // Positions in all, ordered by the current order (ties in library order).
    void sortPositions(std::vector<int>& positions, int measureSlot) const;

    Settings& m_settings;

    Grades m_grades;
    Feature m_feature = Feature::any;
    std::optional<quint8> m_measure;
    MeasureRanges m_measureRanges;
    Order m_order = Order::library;
    double m_threshold = defaultThreshold;
    int m_fromYear = openFromYear;
    int m_toYear = openToYear;
    QString m_query;
    Photos m_base;
    QStringList m_baseIDs;
    qint64 m_baseStamp = 0;
    bool m_isSearching = false;
    std::optional<QString> m_searchNote;
    SharedAssetList m_all;
    std::optional<QSet<QString>> m_matches;
    QString m_cacheKey;
    Photos m_cached;
    std::vector<int> m_cachedPositions; // in all
    quint64 m_cacheGeneration = 0;
    // The last grade-filtered list, while the cache, the grades chosen and
    // every photo's grade are as they were.
    Photos m_visible;
    std::tuple<quint64, quint32, quint64> m_visibleKey{0, 0, 0};

    // Per photo of all, in library order: looking photos up by identifier in
    // the index and the Reviews on every draw cost more than all the rest.
    std::vector<int> m_baseIndex; // base's photos as positions in all
    std::vector<const FeatureIndex::Row*> m_allRows;
    FeatureIndex::RowTable m_rowStore; // the index's rows the pointers point into
    // setAll counts up; alignments remember the count they were made for.
    quint64 m_libraryGeneration = 0;
    quint64 m_rowsLibrary = ~quint64(0);
    std::vector<qint8> m_allGrades;
    std::vector<double> m_allWeights; // NaN: no rating to order by
    std::vector<size_t> m_allHashes;  // of the identifiers, made when first needed
    quint64 m_judgedLibrary = ~quint64(0);
    quint64 m_journalSeen = 0;
    qsizetype m_judgedReviews = -1;
    quint64 m_gradeRevision = 0;
    QHash<QString, QString> m_terms;
    bool m_wasActive = false;
    QTimer m_searchTimer;
    QString m_pendingText;
    quint64 m_searchGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_searchCancel;
    qint64 m_reviewRevision = 0;
};

} // namespace corvellane
