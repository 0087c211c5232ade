#include "ui/filters/FilterPanel.h"

#include "model/FeatureIndex.h"
#include "model/FilterCount.h"
#include "model/Filters.h"
#include "model/Measure.h"
#include "model/MeasurePacking.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "support/StoreTestSupport.h"
#include "ui/common/Appearance.h"
#include "ui/common/Spinner.h"
#include "ui/filters/ConditionRows.h"
#include "ui/filters/FilterFooter.h"
#include "ui/filters/FilterRow.h"
#include "ui/filters/RatingScale.h"
#include "ui/filters/SearchField.h"
#include "ui/filters/YearRange.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using Grade = FilterChoice::Grade;
using Feature = FilterChoice::Feature;

const QColor orange(255, 159, 10);

QColor colourOf(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

// A sidebar over a library held in memory and a store file of its own.
class FilterPanelTest : public test::StoreTest
{
protected:
    void TearDown() override
    {
        panel.reset();
        Filters::forgetStoredYears();
    }

    static QString idOf(int n)
    {
        return QStringLiteral("%1-0000-4000-8000-000000000000/L0/001").arg(n, 8, 10, QLatin1Char('0'));
    }

    // `count` photos, a day apart, from `firstYear`'s 1 March on, or all undated.
    void makeLibrary(int count, bool dated = true)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(i);
            // Half in 2023, half in 2024.
            if (dated)
                asset.creationDate = (i < count / 2 ? 1677672000.0 : 1709294400.0) + 86400.0 * i;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        filters->setAll(library.sharedAssets());
    }

    void makePanel()
    {
        panel = std::make_unique<FilterPanel>(library, *filters, features, *settings, context);
        panel->count().setPause(5);
        panel->resize(240, 900);
        QObject::connect(&panel->count(), &FilterCount::tallyChanged, panel.get(),
                         [this] { landedKey = panel->count().key(); });
        panel->show();
        waitForCount();
    }

    // Waits for the count of the current state to land.
    void waitForCount()
    {
        // The count stored last is the one of the current key.
        processEvents();
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !panel->count().isCounting() && landedKey == panel->count().key(); }));
    }

    Review* rate(int n, double value, bool marked = false, std::function<void(Review&)> more = {})
    {
        Review* r = Review::upsert(idOf(n), context, [&](Review& x) {
            x.set(value);
            x.setMarkedForDeletion(marked);
            if (more)
                more(x);
        });
        EXPECT_FALSE(context->save());
        processEvents();
        return r;
    }

    // Analysis values for photo n, unrated.
    void analyse(int n, double sharpness, double exposure, qint64 eyesClosed = 0, bool screenshot = false,
                 std::vector<std::pair<quint8, float>> measures = {})
    {
        Review::upsert(idOf(n), context, [&](Review& x) {
            x.setSharpness(sharpness);
            x.setExposure(exposure);
            x.setFaces(eyesClosed ? 1 : 0);
            x.setEyesClosed(eyesClosed);
            x.setIsScreenshot(screenshot);
            if (!measures.empty())
                x.setMeasures(MeasurePacking::pack(measures));
        });
        ASSERT_FALSE(context->save());
    }

    // The photos the grid would show for this choice.
    qsizetype shown(const std::function<void(Filters&)>& choose)
    {
        Filters other(*otherSettings);
        other.setAll(library.sharedAssets());
        choose(other);
        QHash<QString, Review*> reviews;
        for (Review* r : context->fetchAll<Review>().objects)
            if (r->isRated() || r->markedForDeletion())
                reviews.insert(r->assetID(), r);
        return other.apply(reviews, features).size();
    }

    void click(QWidget* widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        processEvents();
    }

    QString application = QStringLiteral("test-filterpanel-") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(application);
    std::unique_ptr<Settings> otherSettings = std::make_unique<Settings>(application + QStringLiteral("-other"));
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Filters> filters = std::make_unique<Filters>(*settings);
    FeatureIndex features;
    std::unique_ptr<FilterPanel> panel;
    FilterCount::Key landedKey;
};

TEST(FilterPanelTexts, GradeCountsInTheirShortForm)
{
    const std::pair<qint64, const char*> cases[] = {{0, "0"},        {999, "999"},   {1000, "1,0k"}, {1500, "1,5k"},
                                                    {9999, "10,0k"}, {10000, "10k"}, {12345, "12k"}, {999999, "1000k"}};
    for (const auto& [count, text] : cases)
        EXPECT_EQ(RatingScale::countText(count), QString::fromUtf8(text)) << count;
}

TEST(FilterPanelTexts, TheSummaryNamesTheChosenGradesInOrder)
{
    EXPECT_EQ(RatingScale::summary({}), QStringLiteral("All photos. Tap a position to narrow down."));
    EXPECT_EQ(RatingScale::summary({Grade::five, Grade::unrated, Grade::four}),
              QStringLiteral("Only: unrated, 4, 5. Tap again to deselect."));
    FilterChoice::Grades all(FilterChoice::allGrades().begin(), FilterChoice::allGrades().end());
    EXPECT_EQ(RatingScale::summary(all),
              QStringLiteral("Only: to delete, unrated, 0, 1, 2, 3, 4, 5. Tap again to deselect."));
}

TEST(FilterPanelRows, ALongTitleWrapsToTwoLinesAndTheCountStaysWhole)
{
    FilterRow row(QStringLiteral("a condition whose title is far too long to fit on a single line of the sidebar, "
                                 "nor on two of them"));
    row.setCount(123456);
    row.resize(180, row.heightForWidth(180) > 0 ? row.heightForWidth(180) : row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();
    const int line = row.titleLabel()->fontMetrics().lineSpacing();
    EXPECT_GT(row.titleLabel()->height(), line);
    EXPECT_LE(row.titleLabel()->height(), 2 * line);
    EXPECT_GE(row.countLabel()->width(), row.countLabel()->sizeHint().width());
    EXPECT_EQ(row.countLabel()->text(), QLocale().toString(123456));
}

// What a label's text is drawn in: inside a button, the button's text colour.
QColor inkOf(const QLabel* label)
{
    return label->palette().color(label->foregroundRole());
}

TEST(FilterPanelRows, TheTitleBrightensWhenChosenAndAZeroCountDims)
{
    FilterRow row(QStringLiteral("blurry"));
    row.setCount(0);
    EXPECT_EQ(inkOf(row.titleLabel()), Appearance::sidebarLabel);
    EXPECT_EQ(inkOf(row.countLabel()), Appearance::tertiaryLabel);
    row.setOn(true);
    row.setCount(3);
    EXPECT_EQ(inkOf(row.titleLabel()), Appearance::brightText);
    EXPECT_EQ(inkOf(row.countLabel()), Appearance::sidebarLabel);
}

TEST_F(FilterPanelTest, FourSectionsTheYearsOnlyWhileThereAreYears)
{
    makeLibrary(4, false);
    makePanel();
    EXPECT_TRUE(panel->searchField()->isVisible());
    EXPECT_TRUE(panel->ratingScale()->isVisible());
    EXPECT_TRUE(panel->conditionRows()->isVisible());
    EXPECT_FALSE(panel->yearSection()->isVisible());
    // No measures at all: the note says where they come from, whatever the condition.
    EXPECT_TRUE(panel->featureNote()->text().startsWith(QStringLiteral("No measures yet.")));
    EXPECT_FALSE(panel->featureNote()->text().contains(QStringLiteral("Mac")));
    EXPECT_EQ(colourOf(panel->featureNote()), orange);
    filters->setFeature(Feature::eyes);
    EXPECT_EQ(colourOf(panel->featureNote()), orange);
    EXPECT_EQ(panel->searchNote()->text(),
              QStringLiteral("Scene labels, people's names, place names and text found in photos."));
    EXPECT_EQ(panel->searchField()->edit()->placeholderText(), QStringLiteral("forest, sign, Krak\u00F3w\u2026"));
    EXPECT_EQ(panel->footer()->ofLabel()->text(), QStringLiteral("of 4"));
}

TEST_F(FilterPanelTest, RatingCellsWriteTheGradesAndCountWhatTheGridShows)
{
    makeLibrary(10);
    rate(0, 5);
    rate(1, 5);
    rate(2, 3);
    rate(3, 0);
    rate(4, 2, true);
    makePanel();

    RatingScale* scale = panel->ratingScale();
    for (const Grade grade : FilterChoice::allGrades()) {
        const qsizetype expected = shown([&](Filters& f) { f.setGrades({grade}); });
        EXPECT_EQ(panel->tally().gradeCount(grade), expected) << int(grade);
        EXPECT_EQ(scale->cellText(grade), QString::number(expected)) << int(grade);
    }
    EXPECT_EQ(panel->tally().gradeCount(Grade::unrated), 5);
    EXPECT_EQ(panel->footer()->matchingLabel()->text(), QStringLiteral("10"));

    click(scale->cell(Grade::five));
    click(scale->cell(Grade::unrated));
    EXPECT_EQ(filters->grades(), (FilterChoice::Grades{Grade::unrated, Grade::five}));
    EXPECT_EQ(settings->rawValue(QStringLiteral("library.grades")).toString().remove(u' '), QStringLiteral("[-1,5]"));
    EXPECT_EQ(scale->summaryLabel()->text(), QStringLiteral("Only: unrated, 5. Tap again to deselect."));
    waitForCount();
    EXPECT_EQ(panel->tally().total,
              filters->apply(Review::mapByAssetID(context->fetchAll<Review>().objects), features).size());
    EXPECT_EQ(panel->footer()->matchingLabel()->text(), QStringLiteral("7"));

    // A second click takes the grade out again.
    click(scale->cell(Grade::five));
    click(scale->cell(Grade::unrated));
    EXPECT_TRUE(filters->grades().empty());
    EXPECT_EQ(scale->summaryLabel()->text(), QStringLiteral("All photos. Tap a position to narrow down."));
}

TEST_F(FilterPanelTest, ReRatingARatedPhotoRecounts)
{
    makeLibrary(6);
    rate(0, 3);
    makePanel();
    EXPECT_EQ(panel->tally().gradeCount(Grade::three), 1);
    const FilterCount::Key before = panel->count().key();
    // The number of fetched Reviews stays the same.
    rate(0, 5);
    EXPECT_NE(panel->count().key(), before);
    waitForCount();
    EXPECT_EQ(panel->tally().gradeCount(Grade::three), 0);
    EXPECT_EQ(panel->tally().gradeCount(Grade::five), 1);
    EXPECT_EQ(panel->ratingScale()->cellText(Grade::five), QStringLiteral("1"));
    // Marking it moves it to "to delete".
    rate(0, 5, true);
    waitForCount();
    EXPECT_EQ(panel->tally().gradeCount(Grade::deleted), 1);
    EXPECT_EQ(panel->tally().gradeCount(Grade::five), 0);
}

TEST_F(FilterPanelTest, ChangesWithinThePauseLeadToOneCountOfTheFinalState)
{
    makeLibrary(6);
    rate(1, 4);
    makePanel();
    panel->count().setPause(FilterCount::pauseMs);
    const int started = panel->count().countsStarted();
    filters->setGrades({Grade::four});
    filters->setGrades({});
    filters->setFeature(Feature::blurry);
    filters->setFeature(Feature::any);
    waitForCount();
    // All within one pause: at most one count, of the final state.
    EXPECT_LE(panel->count().countsStarted(), started + 1);
    filters->setGrades({Grade::four});
    filters->setGrades({Grade::four, Grade::unrated});
    waitForCount();
    EXPECT_EQ(panel->count().countsStarted(), started + 2);
    EXPECT_EQ(panel->tally().total, 6);

    // Many changes, each one counted: only the latest count is ever shown.
    panel->count().setPause(0);
    for (int i = 0; i < 20; ++i) {
        filters->setGrades(i % 2 ? FilterChoice::Grades{Grade::four} : FilterChoice::Grades{Grade::unrated});
        QCoreApplication::processEvents();
    }
    waitForCount();
    EXPECT_EQ(panel->tally().total, 1);
}

TEST_F(FilterPanelTest, ConditionRowsChooseOneConditionAndCountIt)
{
    makeLibrary(6);
    analyse(0, 0.1, 0.9);
    analyse(1, 0.9, 0.1);
    analyse(2, 0.9, 0.9, 1);
    analyse(3, 0.9, 0.9, 0, true, {{Measure::all().front().code, 0.5f}});
    QCoro::waitFor(features.load(context));
    makePanel();

    ConditionRows* rows = panel->conditionRows();
    for (const Feature feature : FilterChoice::allFeatures()) {
        const qsizetype expected = shown([&](Filters& f) { f.setFeature(feature); });
        EXPECT_EQ(panel->tally().featureCount(feature), expected) << int(feature);
        EXPECT_EQ(rows->row(feature)->count(), std::optional<qint64>(expected));
    }
    EXPECT_TRUE(rows->row(Feature::any)->isOn());
    EXPECT_EQ(panel->featureNote()->text(), QStringLiteral("everything that passed the other conditions"));

    click(rows->row(Feature::eyes));
    EXPECT_EQ(filters->feature(), Feature::eyes);
    EXPECT_EQ(settings->stringValue(QStringLiteral("library.feature")), QStringLiteral("eyes"));
    EXPECT_TRUE(rows->row(Feature::eyes)->isOn());
    EXPECT_FALSE(rows->row(Feature::any)->isOn());
    EXPECT_FALSE(panel->thresholdBlock()->isVisible());
    // A second click keeps it on.
    click(rows->row(Feature::eyes));
    EXPECT_EQ(filters->feature(), Feature::eyes);

    // With a measure chosen no condition row is on; "no condition" drops the measure.
    filters->setMeasure(Measure::all().front().code);
    EXPECT_FALSE(rows->row(Feature::any)->isOn());
    click(rows->row(Feature::any));
    EXPECT_FALSE(filters->measure());
    EXPECT_TRUE(rows->row(Feature::any)->isOn());
    // A real condition drops it too.
    filters->setMeasure(Measure::all().front().code);
    click(rows->row(Feature::screenshots));
    EXPECT_FALSE(filters->measure());
    EXPECT_TRUE(rows->row(Feature::screenshots)->isOn());
    waitForCount();
    EXPECT_EQ(panel->tally().total, shown([](Filters& f) { f.setFeature(Feature::screenshots); }));
    EXPECT_EQ(panel->tally().total, 1);
}

TEST_F(FilterPanelTest, TheThresholdSliderWritesTheThresholdOfBlurryAndDark)
{
    makeLibrary(4);
    analyse(0, 0.3, 0.5);
    analyse(1, 0.6, 0.5);
    QCoro::waitFor(features.load(context));
    makePanel();
    EXPECT_FALSE(panel->thresholdBlock()->isVisible());
    click(panel->conditionRows()->row(Feature::blurry));
    ASSERT_TRUE(panel->thresholdBlock()->isVisible());
    QSlider* slider = panel->thresholdSlider();
    EXPECT_EQ(panel->thresholdText()->text(), QStringLiteral("below 0.70"));
    EXPECT_EQ(slider->value(), 700);

    const std::pair<int, const char*> ends[] = {{0, "below 0.10"}, {5000, "below 1.00"}, {500, "below 0.50"}};
    for (const auto& [position, text] : ends) {
        slider->setValue(position);
        EXPECT_EQ(panel->thresholdText()->text(), QString::fromUtf8(text));
    }
    EXPECT_DOUBLE_EQ(filters->threshold(), 0.5);
    EXPECT_DOUBLE_EQ(settings->doubleValue(QStringLiteral("library.threshold")), 0.5);
    waitForCount();
    EXPECT_EQ(panel->tally().featureCount(Feature::blurry), 1);
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(filters->threshold(), 0.6);

    // Away and back: shown again at the stored threshold.
    click(panel->conditionRows()->row(Feature::eyes));
    EXPECT_FALSE(panel->thresholdBlock()->isVisible());
    click(panel->conditionRows()->row(Feature::dark));
    EXPECT_TRUE(panel->thresholdBlock()->isVisible());
    EXPECT_EQ(slider->value(), 600);
}

TEST_F(FilterPanelTest, KnownMeasuresAreSeededOnceWhenMeasuresFirstArrive)
{
    const QString known = QStringLiteral("features.known");
    makeLibrary(3);
    makePanel();
    EXPECT_TRUE(settings->stringValue(known).isEmpty());

    const quint8 first = Measure::all()[0].code;
    const quint8 second = Measure::all()[1].code;
    analyse(0, 0.5, 0.5, 0, false, {{first, 0.2f}, {second, 0.4f}});
    analyse(1, 0.5, 0.5, 0, false, {{first, 0.8f}, {second, 0.6f}});
    QCoro::waitFor(features.load(context));
    processEvents();
    EXPECT_EQ(settings->stringValue(known), QStringLiteral("%1,%2").arg(first).arg(second));
    waitForCount();
    EXPECT_EQ(colourOf(panel->featureNote()), Appearance::sidebarLabel);

    // A later load with more measures leaves it alone.
    const quint8 third = Measure::all()[2].code;
    analyse(2, 0.5, 0.5, 0, false, {{third, 0.1f}});
    analyse(1, 0.5, 0.5, 0, false, {{first, 0.8f}, {third, 0.6f}});
    QCoro::waitFor(features.load(context));
    processEvents();
    EXPECT_EQ(settings->stringValue(known), QStringLiteral("%1,%2").arg(first).arg(second));
}

TEST_F(FilterPanelTest, TheSearchFieldWritesTheQueryAndClearsOnlyIt)
{
    makeLibrary(3);
    filters->setSearchDelay(std::chrono::milliseconds(1));
    makePanel();
    SearchField* field = panel->searchField();
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_FALSE(field->spinner()->isVisible());

    // A query of spaces shows the clear button.
    QTest::keyClicks(field->edit(), QStringLiteral("  "));
    EXPECT_EQ(filters->query(), QStringLiteral("  "));
    EXPECT_TRUE(field->clearButton()->isVisible());

    filters->setGrades({Grade::unrated});
    click(field->clearButton());
    EXPECT_TRUE(filters->query().isEmpty());
    EXPECT_TRUE(field->edit()->text().isEmpty());
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_EQ(filters->grades(), FilterChoice::Grades{Grade::unrated});

    // While a search runs the spinner takes the clear button's place.
    filters->adoptTerms(QHash<QString, QString>{{idOf(0).left(36), QStringLiteral("forest path")}});
    bool spinnerWhileSearching = false;
    bool clearWhileSearching = true;
    QObject::connect(filters.get(), &Filters::isSearchingChanged, panel.get(), [&] {
        if (filters->isSearching()) {
            spinnerWhileSearching = field->spinner()->isVisible();
            clearWhileSearching = field->clearButton()->isVisible();
        }
    });
    QTest::keyClicks(field->edit(), QStringLiteral("forest"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filters->matches().has_value() && !filters->isSearching(); }));
    EXPECT_TRUE(spinnerWhileSearching);
    EXPECT_FALSE(clearWhileSearching);
    EXPECT_TRUE(field->clearButton()->isVisible());
    EXPECT_FALSE(field->spinner()->isVisible());

    // A query set elsewhere (a chip of the metadata panel) shows in the field.
    filters->setQuery(QStringLiteral("Krak\u00F3w"));
    EXPECT_EQ(field->edit()->text(), QStringLiteral("Krak\u00F3w"));
    // Its note replaces the line on what the search looks at, in orange.
    ASSERT_TRUE(QTest::qWaitFor([&] { return filters->searchNote().has_value(); }));
    EXPECT_EQ(panel->searchNote()->text(), *filters->searchNote());
    EXPECT_EQ(colourOf(panel->searchNote()), orange);
}

TEST_F(FilterPanelTest, ALongQueryWithoutSpacesWrapsItsNoteInsideTheSidebar)
{
    makeLibrary(3);
    filters->setSearchDelay(std::chrono::milliseconds(1));
    makePanel();
    panel->resize(FilterPanel::narrowestWidth, 900);
    filters->adoptTerms(QHash<QString, QString>{{idOf(0).left(36), QStringLiteral("forest path")}});
    const QString query = QString(52, u'q');
    filters->setQuery(query);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filters->searchNote().has_value(); }));
    processEvents();
    ASSERT_EQ(*filters->searchNote(), QStringLiteral("Nothing matches: ") + query);

    // Never wider than the column, never cut: every letter of the query is on screen.
    EXPECT_LE(panel->minimumSizeHint().width(), FilterPanel::narrowestWidth + 40);
    QLabel* note = panel->searchNote();
    EXPECT_LE(note->mapTo(panel.get(), QPoint(note->width(), 0)).x(), panel->width());
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_EQ(note->text().remove(QChar(0x200B)), *filters->searchNote());
}

TEST_F(FilterPanelTest, YearPickersOfferTheYearsThatHoldPhotosAndWriteTheBounds)
{
    makeLibrary(6);
    makePanel();
    ASSERT_TRUE(panel->yearSection()->isVisible());
    QComboBox* from = panel->yearRange()->fromPicker();
    QComboBox* to = panel->yearRange()->toPicker();
    ASSERT_EQ(from->count(), 3);
    EXPECT_EQ(from->itemText(0), QStringLiteral("from the start"));
    EXPECT_EQ(from->itemText(1), QStringLiteral("2023  \u00B7  3"));
    EXPECT_EQ(from->itemText(2), QStringLiteral("2024  \u00B7  3"));
    ASSERT_EQ(to->count(), 3);
    EXPECT_EQ(to->itemText(0), QStringLiteral("to the end"));
    EXPECT_EQ(to->itemText(1), QStringLiteral("2024"));
    EXPECT_EQ(to->itemText(2), QStringLiteral("2023"));

    emit to->activated(2); // as a choice from the list
    EXPECT_EQ(filters->toYear(), 2023);
    EXPECT_EQ(settings->intValue(QStringLiteral("library.toYear")), 2023);
    waitForCount();
    EXPECT_EQ(panel->tally().total, 3);
    EXPECT_EQ(panel->footer()->matchingLabel()->text(), QStringLiteral("3"));

    // "from" after "to": the bounds swap.
    emit from->activated(2);
    EXPECT_EQ(filters->fromYear(), 2023);
    EXPECT_EQ(filters->toYear(), 2024);
    EXPECT_EQ(from->currentText(), QStringLiteral("2023  \u00B7  3"));
    EXPECT_EQ(to->currentText(), QStringLiteral("2024"));
}

TEST_F(FilterPanelTest, AStoredBoundWithoutPhotosStaysAChoiceWithNoPhotos)
{
    settings->setInt(QStringLiteral("library.fromYear"), 2019);
    Filters::forgetStoredYears();
    filters = std::make_unique<Filters>(*settings);
    makeLibrary(6);
    makePanel();
    QComboBox* from = panel->yearRange()->fromPicker();
    ASSERT_EQ(from->count(), 4);
    EXPECT_EQ(from->itemText(1), QStringLiteral("2019  \u00B7  0"));
    EXPECT_EQ(from->currentIndex(), 1);
    EXPECT_EQ(panel->yearRange()->toPicker()->itemText(3), QStringLiteral("2019"));
    // Back to the open start: the year without photos is no longer offered.
    emit from->activated(0);
    EXPECT_EQ(filters->fromYear(), Filters::openFromYear);
    EXPECT_EQ(from->count(), 3);

    // Even in a library without dates the bound shows, so it never filters out of sight.
    panel.reset();
    settings->setInt(QStringLiteral("library.toYear"), 2019);
    Filters::forgetStoredYears();
    MemoryPhotoService undatedService;
    PhotoLibrary undated{&undatedService};
    QCoro::waitFor(undated.start());
    Filters other(*settings);
    FilterPanel bare(undated, other, features, *settings, context);
    bare.show();
    EXPECT_TRUE(bare.yearSection()->isVisible());
}

TEST_F(FilterPanelTest, TheFooterCountsMatchesAndClears)
{
    makeLibrary(5);
    rate(0, 4);
    filters->setThreshold(0.4);
    makePanel();
    FilterFooter* footer = panel->footer();
    EXPECT_EQ(footer->matchingLabel()->text(), QStringLiteral("5"));
    EXPECT_EQ(footer->ofLabel()->text(), QStringLiteral("of 5"));
    EXPECT_NE(colourOf(footer->matchingLabel()), orange);
    // Threshold alone is no active filter.
    EXPECT_FALSE(footer->clearButton()->isEnabled());

    filters->setGrades({Grade::five});
    waitForCount();
    EXPECT_EQ(footer->matchingLabel()->text(), QStringLiteral("0"));
    EXPECT_EQ(colourOf(footer->matchingLabel()), orange);
    EXPECT_EQ(footer->ofLabel()->text(), QStringLiteral("of 5"));
    ASSERT_TRUE(footer->clearButton()->isEnabled());

    click(footer->clearButton());
    EXPECT_TRUE(filters->grades().empty());
    EXPECT_DOUBLE_EQ(filters->threshold(), 0.4);
    EXPECT_FALSE(footer->clearButton()->isEnabled());
    waitForCount();
    EXPECT_EQ(footer->matchingLabel()->text(), QStringLiteral("5"));
}

TEST_F(FilterPanelTest, AHiddenPanelDoesNotCountUntilShownAgain)
{
    makeLibrary(4);
    makePanel();
    panel->hide();
    panel->count().setPause(0);
    const int started = panel->count().countsStarted();
    filters->setGrades({Grade::unrated});
    processEvents();
    EXPECT_FALSE(panel->count().isCounting());
    EXPECT_EQ(panel->count().countsStarted(), started);
    panel->show();
    waitForCount();
    EXPECT_EQ(panel->count().countsStarted(), started + 1);
    EXPECT_EQ(panel->tally().total, 4);
}

} // namespace
} // namespace corvellane
