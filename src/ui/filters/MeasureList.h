#pragma once

#include "model/FilterTally.h"
#include "model/Measure.h"

#include <QWidget>

#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace corvellane {

class DisclosureHeader;
class FeatureIndex;
class Filters;
class MeasureRow;
class Settings;

// Chooses one catalogued measure as the filter. Measures the user pinned
// stand at the top; every other measure the library has values for waits in
// a "less used" block with a search field of its own, by group. A right
// click pins or unpins a row. A measure that a later load brings for the
// first time is announced once by a banner that offers to show it.
class MeasureList : public QWidget
{
    Q_OBJECT
public:
    MeasureList(Filters& filters, FeatureIndex& features, Settings& settings, QWidget* parent = nullptr);

    // Places the chosen measure's slider between the pinned rows and the
    // "less used" block, where the sidebar shows it; the list takes it over.
    void setMeasureSlider(QWidget* slider);

    // Unpins a pinned code, pins any other at the end.
    void togglePin(quint8 code);
    // Adds a code to the measures the user knows of.
    void rememberKnown(quint8 code);

    // The banner's rich text: `templateText` with "**...**" in bold, "%@"
    // for the name and "%lld" for the count. Every part is escaped, so no
    // name or translation can add markup of its own.
    static QString bannerHtml(const QString& templateText, const QString& name, qint64 count);

    // What the list shows now, for the sidebar's tests and its screenshots.
    std::vector<MeasureRow*> pinnedRows() const { return m_pinnedRows; }
    // The rows inside the open "less used" block, group by group.
    std::vector<MeasureRow*> lessUsedRows() const { return m_groupRows; }
    bool hasLessUsed() const;
    DisclosureHeader* lessUsedHeader() const { return m_header; }
    QLineEdit* searchField() const { return m_search; }
    QString searchCountText() const;
    QStringList groupHeadings() const;
    bool hasBanner() const;
    QLabel* bannerLabel() const { return m_bannerText; }
    QToolButton* showButton() const { return m_show; }
    QToolButton* hideButton() const { return m_hide; }

public slots:
    void setTally(const corvellane::FilterTally& tally);

private:
    void seedKnown();
    void rebuild();
    void rebuildGroups();
    void updateBanner();
    void markChosen();
    MeasureRow* makeRow(const Measure& measure, QWidget* parent);
    void choose(quint8 code);
    void showRowMenu(MeasureRow* row, const QPoint& position);
    void discard(std::vector<QWidget*>& widgets);

    Filters& m_filters;
    FeatureIndex& m_features;
    Settings& m_settings;
    FilterTally m_tally;

    std::vector<Measure> m_rest;
    std::optional<quint8> m_newcomer;

    QVBoxLayout* m_pinnedLayout = nullptr;
    std::vector<MeasureRow*> m_pinnedRows;
    QVBoxLayout* m_sliderSlot = nullptr;
    QWidget* m_lessUsed = nullptr;
    DisclosureHeader* m_header = nullptr;
    QWidget* m_body = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_searchCount = nullptr;
    QVBoxLayout* m_groupsLayout = nullptr;
    std::vector<QWidget*> m_groupWidgets;
    std::vector<MeasureRow*> m_groupRows;
    QFrame* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QToolButton* m_show = nullptr;
    QToolButton* m_hide = nullptr;
};

} // namespace corvellane
