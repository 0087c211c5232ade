#include "ui/filters/FilterPanel.h"

#include "model/FeatureIndex.h"
#include "model/FilterCount.h"
#include "model/Filters.h"
#include "photos/PhotoLibrary.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
#include "ui/filters/ConditionRows.h"
#include "ui/filters/FilterFooter.h"
#include "ui/filters/FilterLabels.h"
#include "ui/filters/MeasureList.h"
#include "ui/filters/MeasureSlider.h"
#include "ui/filters/RatingScale.h"
#include "ui/filters/SearchField.h"
#include "ui/filters/YearRange.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvellane {

namespace {

const QString knownKey = QStringLiteral("features.known");

// The slider runs in thousandths, so a stored 0.7 sits exactly on a step.
constexpr int thresholdLow = 100;
constexpr int thresholdHigh = 1000;

QLabel* note(QWidget* parent)
{
    auto* label = Appearance::plainLabel(QString(), Appearance::caption(), Appearance::sidebarLabel, parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// The note with a break opportunity (a zero-width space) between the letters
// of every word too long to be sure of fitting the column: a long query
// without spaces then wraps like the rest instead of widening the sidebar.
QString breakableAnywhere(const QString& text)
{
    constexpr qsizetype longWord = 12;
    QString out;
    QString word;
    const auto flush = [&] {
        if (word.size() > longWord) {
            for (qsizetype i = 0; i < word.size(); ++i) {
                out += word[i];
                if (i + 1 < word.size() && !word[i].isHighSurrogate())
                    out += QChar(0x200B);
            }
        } else {
            out += word;
        }
        word.clear();
    };
    for (const QChar c : text) {
        if (c.isSpace()) {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

} // namespace

FilterPanel::FilterPanel(PhotoLibrary& library, Filters& filters, FeatureIndex& features, Settings& settings,
                         ModelContext* context, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_filters(filters)
    , m_features(features)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("filterPanel"));
    m_count = new FilterCount(m_filters, m_features, context, this);

    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("filterScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A click on a row or a star position must not take the keyboard from the
    // grid: the rows take no focus, and neither does the area around them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* sections = new QWidget;
    sections->setObjectName(QStringLiteral("filterSections"));
    auto* stack = new QVBoxLayout(sections);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(18);

    // Search contents: the field and what the search looks at, or its own note.
    {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_search = new SearchField(m_filters, content);
        m_searchNote = note(content);
        m_searchNote->setObjectName(QStringLiteral("searchNote"));
        column->addWidget(m_search);
        column->addWidget(m_searchNote);
        stack->addWidget(group(tr("Search contents"), content));
    }

    // Rating.
    m_rating = new RatingScale(m_filters);
    stack->addWidget(group(tr("Rating"), m_rating));

    // System measures: the conditions, their threshold, the measures, the note.
    {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_conditions = new ConditionRows(m_filters, content);
        column->addWidget(m_conditions);

        m_threshold = new QWidget(content);
        m_threshold->setObjectName(QStringLiteral("thresholdBlock"));
        auto* slider = new QVBoxLayout(m_threshold);
        slider->setContentsMargins(0, 4, 0, 0);
        slider->setSpacing(2);
        m_thresholdSlider = new QSlider(Qt::Horizontal, m_threshold);
        m_thresholdSlider->setObjectName(QStringLiteral("threshold"));
        m_thresholdSlider->setAccessibleName(tr("threshold"));
        m_thresholdSlider->setRange(thresholdLow, thresholdHigh);
        m_thresholdSlider->setSingleStep(10);
        m_thresholdSlider->setPageStep(100);
        m_thresholdText
            = Appearance::plainLabel(QString(), Appearance::caption(), Appearance::sidebarLabel, m_threshold);
        m_thresholdText->setObjectName(QStringLiteral("thresholdText"));
        slider->addWidget(m_thresholdSlider);
        slider->addWidget(m_thresholdText);
        column->addWidget(m_threshold);
        // Every movement writes the threshold; the recount's pause collapses a drag.
        connect(m_thresholdSlider, &QSlider::valueChanged, this, [this](int value) {
            if (m_thresholdSlider->signalsBlocked())
                return;
            m_filters.setThreshold(value / 1000.0);
        });

        // The measure rows, with the chosen measure's slider between the pinned rows and the less used ones.
        m_measureSlot = new QVBoxLayout;
        m_measureSlot->setContentsMargins(0, 0, 0, 0);
        m_measureSlot->setSpacing(6);
        column->addLayout(m_measureSlot);
        auto* measures = new MeasureList(m_filters, m_features, m_settings, content);
        auto* measureSlider = new MeasureSlider(m_filters, m_features, m_settings, content);
        measures->setMeasureSlider(measureSlider);
        m_measureSlot->addWidget(measures);
        connect(m_count, &FilterCount::tallyChanged, measures, &MeasureList::setTally);
        connect(m_count, &FilterCount::tallyChanged, measureSlider, &MeasureSlider::setTally);

        m_featureNote = note(content);
        m_featureNote->setObjectName(QStringLiteral("featureNote"));
        column->addWidget(m_featureNote);
        stack->addWidget(group(tr("System measures"), content));
    }

    // Year range, while there are years to choose from.
    m_years = new YearRange(m_filters, m_library);
    m_yearSection = group(tr("Year range"), m_years);
    stack->addWidget(m_yearSection);
    stack->addStretch(1);

    m_scroll->setWidget(sections);
    // The pickers and the slider are set with the pointer: like the rows, they
    // leave the keyboard with the grid, and a wheel turn over them scrolls
    // the sidebar instead of changing a filter on the way past.
    for (QWidget* control : sections->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSlider*>(control)) {
            control->setFocusPolicy(Qt::NoFocus);
            control->installEventFilter(this);
        }
    }
    body->addWidget(m_scroll, 1);
    body->addWidget(Divider::make(this));
    m_footer = new FilterFooter(m_filters, m_library, this);
    body->addWidget(m_footer);

    connect(&m_features, &FeatureIndex::revisionChanged, this, [this] {
        if (m_count->isRunning())
            seedKnown();
        refreshFeatureNote();
    });
    connect(&m_filters, &Filters::searchNoteChanged, this, &FilterPanel::refreshSearchNote);
    connect(&m_filters, &Filters::thresholdChanged, this, &FilterPanel::refreshThreshold);
    connect(&m_filters, &Filters::featureChanged, this, [this] {
        refreshThreshold();
        refreshFeatureNote();
    });
    connect(&m_library, &PhotoLibrary::yearsChanged, this, &FilterPanel::refreshYears);
    connect(&m_filters, &Filters::fromYearChanged, this, &FilterPanel::refreshYears);
    connect(&m_filters, &Filters::toYearChanged, this, &FilterPanel::refreshYears);

    connect(m_count, &FilterCount::tallyChanged, m_rating, &RatingScale::setTally);
    connect(m_count, &FilterCount::tallyChanged, m_conditions, &ConditionRows::setTally);
    connect(m_count, &FilterCount::tallyChanged, m_footer,
            [footer = m_footer](const FilterTally& tally) { footer->setMatching(tally.total); });

    refreshSearchNote();
    refreshThreshold();
    refreshFeatureNote();
    refreshYears();
}

FilterPanel::~FilterPanel() = default;

QWidget* FilterPanel::group(const QString& title, QWidget* content)
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = Appearance::plainLabel(title.toUpper(), Appearance::caption2(QFont::DemiBold),
                                           Appearance::tertiaryLabel, section);
    heading->setContentsMargins(0, 0, 0, 2);
    column->addWidget(heading);
    content->setParent(section);
    column->addWidget(content);
    return section;
}

const FilterTally& FilterPanel::tally() const
{
    return m_count->tally();
}

bool FilterPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && watched != m_scroll->verticalScrollBar()) {
        QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool FilterPanel::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        keepFooterWhole();
    return handled;
}

void FilterPanel::keepFooterWhole()
{
    // The column may narrow to its narrowest width, but not below what the footer's
    // one line needs, so "Matching" and its counts stay whole when the window
    // narrows or the counts grow.
    const int need = std::min(std::max(m_footer->minimumSizeHint().width(), narrowestWidth), maximumWidth());
    if (need != minimumWidth())
        setMinimumWidth(need);
}

void FilterPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_count->isRunning())
        return;
    m_count->setRunning(true);
    seedKnown();
}

void FilterPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_count->setRunning(false);
}

void FilterPanel::seedKnown()
{
    // Filled once, with what the library has then: those measures are no
    // newcomers. Never rewritten afterwards.
    if (!m_settings.stringValue(knownKey).isEmpty() || m_features.available().empty())
        return;
    QStringList codes;
    for (const Measure& measure : m_features.available())
        codes << QString::number(measure.code);
    m_settings.setString(knownKey, codes.join(u','));
}

// ---- the notes and the threshold

void FilterPanel::refreshSearchNote()
{
    if (const std::optional<QString> text = m_filters.searchNote()) {
        m_searchNote->setText(breakableAnywhere(*text));
        Appearance::setTextColour(m_searchNote, Appearance::orange);
    } else {
        m_searchNote->setText(tr("Scene labels, people's names, place names and text found in photos."));
        Appearance::setTextColour(m_searchNote, Appearance::sidebarLabel);
    }
}

void FilterPanel::refreshThreshold()
{
    m_threshold->setVisible(FilterChoice::isContinuous(m_filters.feature()));
    const double threshold = m_filters.threshold();
    const int position = std::clamp(int(std::lround(threshold * 1000)), thresholdLow, thresholdHigh);
    if (m_thresholdSlider->value() != position) {
        const QSignalBlocker blocker(m_thresholdSlider);
        m_thresholdSlider->setValue(position);
    }
    // A decimal point whatever the locale.
    m_thresholdText->setText(tr("below %1").arg(QString::asprintf("%.2f", threshold)));
}

void FilterPanel::refreshFeatureNote()
{
    if (m_features.rows().isEmpty()) {
        m_featureNote->setText(tr("No measures yet. Corvellane Exporter reads them on the computer that holds your "
                                  "photos; they arrive here by sync."));
        Appearance::setTextColour(m_featureNote, Appearance::orange);
    } else {
        m_featureNote->setText(FilterLabels::hint(m_filters.feature()));
        Appearance::setTextColour(m_featureNote, Appearance::sidebarLabel);
    }
}

void FilterPanel::refreshYears()
{
    // A stored bound keeps the section, so the filter never narrows out of sight.
    const bool bounded = m_filters.fromYear() != Filters::openFromYear || m_filters.toYear() != Filters::openToYear;
    m_yearSection->setVisible(!m_library.years().empty() || bounded);
}

} // namespace corvellane
