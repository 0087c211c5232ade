#pragma once

#include "model/FilterTally.h"

#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace corvellane {

class ConditionRows;
class FeatureIndex;
class FilterCount;
class FilterFooter;
class Filters;
class ModelContext;
class PhotoLibrary;
class RatingScale;
class SearchField;
class Settings;
class YearRange;

// The filter sidebar: the sections "Search contents", "Rating", "System
// measures" and "Year range" in a scroll area above the footer bar. It shows
// and changes the shared Filters, and shows how many photos each choice would
// leave, counted by its FilterCount while the sidebar is shown.
class FilterPanel : public QWidget
{
    Q_OBJECT

public:
    // The narrowest the sidebar column may be, when its footer fits.
    static constexpr int narrowestWidth = 190;

    // Every object must outlive the panel; without a context every photo counts as unrated.
    FilterPanel(PhotoLibrary& library, Filters& filters, FeatureIndex& features, Settings& settings,
                ModelContext* context, QWidget* parent = nullptr);
    ~FilterPanel() override;

    // The counts the rows and the footer show.
    FilterCount& count() const { return *m_count; }
    const FilterTally& tally() const;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void keepFooterWhole();
    QWidget* group(const QString& title, QWidget* content);
    void seedKnown();
    void refreshSearchNote();
    void refreshThreshold();
    void refreshFeatureNote();
    void refreshYears();

    PhotoLibrary& m_library;
    Filters& m_filters;
    FeatureIndex& m_features;
    Settings& m_settings;
    FilterCount* m_count = nullptr;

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
