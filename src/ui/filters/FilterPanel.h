#pragma once

#include "model/FilterTally.h"

#include <QHash>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace corvellane {

class ConditionRows;
class FeatureIndex;
class FilterFooter;
class Filters;
class LiveQuery;
class ModelContext;
class PhotoLibrary;
class RatingScale;
class Review;
class SearchField;
class Settings;
class YearRange;

// The filter sidebar: the sections "Search contents", "Rating", "System
// measures" and "Year range" in a scroll area above the footer bar. It shows
// and changes the shared Filters, and keeps a count of how many photos each
// choice would leave. The count follows every change that affects it, once
// the changes pause for a moment: the snapshot is taken on the GUI thread,
// the counting runs on a worker, and a count whose inputs changed meanwhile
// is dropped.
class FilterPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int recountDelayMs = 120;
    // The narrowest the sidebar column may be, when its footer fits.
    static constexpr int narrowestWidth = 190;

    // Every object must outlive the panel; without a context every photo counts as unrated.
    FilterPanel(PhotoLibrary& library, Filters& filters, FeatureIndex& features, Settings& settings,
                ModelContext* context, QWidget* parent = nullptr);
    ~FilterPanel() override;

    // The last count; all zero until the first one lands.
    const FilterTally& tally() const { return m_tally; }
    // What the count depends on, as text; a new value starts a recount.
    QString recountKey() const;
    // How many counts have been started, for tests.
    int countsStarted() const { return m_countsStarted; }
    // A count is due or under way.
    bool isCounting() const { return m_recountTimer.isActive() || m_inFlight > 0; }
    void setRecountDelay(int ms) { m_recountTimer.setInterval(ms); }

    // The two halves of a recount, for benchmarks: the snapshot (GUI
    // thread) and showing a count that was made from it.
    FilterTally::Input takeSnapshot();
    void showTally(const FilterTally& tally);

    // The pieces, for tests and the screenshots.
    SearchField* searchField() const { return m_search; }
    QLabel* searchNote() const { return m_searchNote; }
    RatingScale* ratingScale() const { return m_rating; }
    ConditionRows* conditionRows() const { return m_conditions; }
    QWidget* thresholdBlock() const { return m_threshold; }
    QSlider* thresholdSlider() const { return m_thresholdSlider; }
    QLabel* thresholdText() const { return m_thresholdText; }
    QLabel* featureNote() const { return m_featureNote; }
    QWidget* yearSection() const { return m_yearSection; }
    YearRange* yearRange() const { return m_years; }
    FilterFooter* footer() const { return m_footer; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Where the measure rows and the chosen measure's slider stand, between
    // the threshold slider and the condition note.
    QVBoxLayout* measureSlot() const { return m_measureSlot; }

signals:
    // A new count was stored; the measure pieces show their counts from it.
    void tallyChanged(const corvellane::FilterTally& tally);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void keepFooterWhole();
    QWidget* group(const QString& title, QWidget* content);
    void reviewsChanged();
    void keyMaybeChanged();
    void startCount();
    void seedKnown();
    void refreshSearchNote();
    void refreshThreshold();
    void refreshFeatureNote();
    void refreshYears();

    PhotoLibrary& m_library;
    Filters& m_filters;
    FeatureIndex& m_features;
    Settings& m_settings;
    LiveQuery* m_reviews = nullptr;
    QHash<QString, Review*> m_byID;
    QHash<qint64, QString> m_rowKeys;
    // One more with every change to a fetched Review, so re-rating a rated
    // photo (their number unchanged) still recounts.
    quint64 m_reviewRevision = 0;

    FilterTally m_tally;
    QString m_key;
    QTimer m_recountTimer;
    bool m_running = false;
    quint64 m_generation = 0;
    int m_countsStarted = 0;
    int m_inFlight = 0;

    QScrollArea* m_scroll = nullptr;
    SearchField* m_search = nullptr;
    QLabel* m_searchNote = nullptr;
    RatingScale* m_rating = nullptr;
    ConditionRows* m_conditions = nullptr;
    QWidget* m_threshold = nullptr;
    QSlider* m_thresholdSlider = nullptr;
    QLabel* m_thresholdText = nullptr;
    QVBoxLayout* m_measureSlot = nullptr;
    QLabel* m_featureNote = nullptr;
    QWidget* m_yearSection = nullptr;
    YearRange* m_years = nullptr;
    FilterFooter* m_footer = nullptr;
};

} // namespace corvellane
