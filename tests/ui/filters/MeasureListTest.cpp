/*
 * Drives a MeasureList through real widgets and compares what it shows with the pins, open state
 * and known list in the settings and with the measure set in the filters. A test adds photos with
 * measure values, calls load(), writes the settings it needs and only then builds the list, so the
 * list starts from that state. Clicks and menu picks follow, and rows are asked for again after a
 * change instead of being kept. Tests at the end cover the banner's HTML, the layout of a row's
 * name and an optional screenshot.
 */
#include "MeasureTestSupport.h"

#include "model/MeasureShelf.h"
#include "ui/common/Appearance.h"
#include "ui/filters/DisclosureHeader.h"
#include "ui/filters/MeasureList.h"
#include "ui/filters/MeasureRow.h"
#include "ui/filters/MeasureSlider.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvellane {
namespace {

// Keeps the order of the rows, so one comparison checks both which rows exist and where they
// stand.
QStringList titles(const std::vector<MeasureRow*>& rows)
{
    QStringList list;
    for (const MeasureRow* row : rows)
        list.append(row->title());
    return list;
}

// `list` stays null until makeList() runs, which leaves a test room to prepare photos and settings
// first. Touching the list before that call would dereference null.
class MeasureListTest : public test::MeasureWidgetTest
{
protected:
    MeasureList& makeList()
    {
        // Adding the list to the layout gives it a parent widget that deletes it, so the fixture
        // keeps a plain pointer. The stretch after it takes the spare height, which would
        // otherwise be shared out to the list.
        list = new MeasureList(*filters, features, *settings);
        hostLayout->addWidget(list);
        hostLayout->addStretch(1);
        host.show();
        return *list;
    }

    QString stored(const QString& key) const { return settings->stringValue(key); }

    // Right-clicks the row and picks the one item of its menu by the pointer.
    QString pickFromMenu(MeasureRow* row)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), row->mapToGlobal(QPoint(4, 4)));
        // sendEvent() returns only when the handler is done, so the menu has to open without
        // blocking. A handler that ran the menu with exec() would hold the test here, before
        // anything could click it.
        QApplication::sendEvent(row, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // ASSERT macros need a function returning void, so the failure is recorded by hand. The
        // empty text returned then also fails the caller's comparison.
        if (!menu || menu->actions().size() != 1) {
            ADD_FAILURE() << "no menu of one item";
            return {};
        }
        QAction* action = menu->actions().front();
        // Copied before the click, because picking the item changes the list and the menu with its
        // action may not outlive that.
        const QString text = action->text();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        // Lets queued work run before the caller looks at the rows or the settings again.
        QApplication::processEvents();
        return text;
    }

    MeasureList* list = nullptr;
};

TEST_F(MeasureListTest, WithoutMeasuresThereIsNothingAndNothingIsSeeded)
{
    load();
    makeList();
    EXPECT_TRUE(list->pinnedRows().empty());
    EXPECT_FALSE(list->hasLessUsed());
    EXPECT_FALSE(list->hasBanner());
    // The known list stays unset rather than being written as an empty one, as there is no measure
    // yet to put in it.
    EXPECT_EQ(stored(MeasureShelf::knownKey), QString());
}

// Follows five measures through both blocks. Pins keep the order in which they were made, while
// the less-used block keeps catalogue order whatever was pinned or unpinned before.
TEST_F(MeasureListTest, PinsInPinOrderAndTheContextMenuMovesRows)
{
    addSpread({1, 3, 10, 12, 40});
    load();
    settings->setString(MeasureShelf::pinnedKey, QStringLiteral("12,3"));
    settings->setBool(MeasureShelf::expandedKey, true);
    makeList();

    EXPECT_EQ(titles(list->pinnedRows()), (QStringList{"colour harmony", "iconic"}));
    // Five measures less the two pinned ones, 12 and 3, leave 1, 10 and 40.
    EXPECT_EQ(list->lessUsedHeader()->numberText(), "3");
    EXPECT_EQ(titles(list->lessUsedRows()), (QStringList{"overall aesthetics", "subject sharpness", "never viewed"}));

    // Pinning from the less-used block appends, and the header counts one fewer.
    EXPECT_EQ(pickFromMenu(list->lessUsedRows()[1]), "pin to top");
    // Row 1 of the less-used block was measure 10, so its code goes to the end of the stored pins
    // and not into numeric order.
    EXPECT_EQ(stored(MeasureShelf::pinnedKey), "12,3,10");
    EXPECT_EQ(titles(list->pinnedRows()), (QStringList{"colour harmony", "iconic", "subject sharpness"}));
    EXPECT_EQ(list->lessUsedHeader()->numberText(), "2");

    // Unpinning returns the measure to its group in catalogue order.
    EXPECT_EQ(pickFromMenu(list->pinnedRows()[1]), "unpin");
    // The pinned rows were 12, 3 and 10, so index 1 is measure 3. It comes back between 1 and 40,
    // not at the end.
    EXPECT_EQ(stored(MeasureShelf::pinnedKey), "12,10");
    EXPECT_EQ(titles(list->lessUsedRows()), (QStringList{"overall aesthetics", "iconic", "never viewed"}));
    EXPECT_EQ(list->groupHeadings(), (QStringList{"photo qualities", "archive status"}));

    // Every measure pinned: the block goes, header and all.
    for (const quint8 code : {1, 3, 40})
        list->togglePin(code);
    EXPECT_FALSE(list->hasLessUsed());
    // The pins are now 12 and 10 followed by 1, 3 and 40 from the loop.
    EXPECT_EQ(list->pinnedRows().size(), 5u);
}

TEST_F(MeasureListTest, HandEditedPinsAreReadOnceAndNormalisedByTheFirstWrite)
{
    addSpread({3, 5, 7, 10});
    load();
    // Eight entries, of which only 7 and 10 yield rows. "300" could not be a code in any case,
    // since codes are quint8 and end at 255, and the repeated 7 gives a single row at its first
    // place.
    settings->setString(MeasureShelf::pinnedKey, QStringLiteral(" 5,x,300,,7,7,10,7"));
    makeList();
    EXPECT_EQ(titles(list->pinnedRows()), (QStringList{"subject choice", "subject sharpness"}));

    // One "unpin" frees a code that was stored twice.
    EXPECT_EQ(pickFromMenu(list->pinnedRows()[0]), "unpin");
    // The write replaces the whole text with what was understood of it, so the entries that gave
    // no row vanish together with all three 7s.
    EXPECT_EQ(stored(MeasureShelf::pinnedKey), "10");
    EXPECT_EQ(titles(list->pinnedRows()), QStringList{"subject sharpness"});
}

// Starts with a feature filter set, to show that choosing a measure puts the feature back to
// `any`: the two do not stay chosen together.
TEST_F(MeasureListTest, ClickingARowChoosesAndUnchoosesItsMeasure)
{
    addSpread({1, 10});
    load();
    settings->setString(MeasureShelf::pinnedKey, QStringLiteral("1,10"));
    filters->setFeature(Filters::Feature::blurry);
    makeList();

    MeasureRow* sharpness = list->pinnedRows()[1];
    // Two pixels from the right edge, far from the name, to show that the row takes clicks over
    // its full width.
    QTest::mouseClick(sharpness, Qt::LeftButton, {}, QPoint(sharpness->width() - 2, sharpness->height() / 2));
    EXPECT_EQ(filters->measure(), quint8(10));
    EXPECT_EQ(filters->feature(), Filters::Feature::any);
    EXPECT_EQ(settings->intValue(QStringLiteral("library.measure")), 10);
    EXPECT_TRUE(list->pinnedRows()[1]->isOn());
    EXPECT_FALSE(list->pinnedRows()[0]->isOn());

    QTest::mouseClick(list->pinnedRows()[0], Qt::LeftButton);
    EXPECT_EQ(filters->measure(), quint8(1));
    EXPECT_FALSE(list->pinnedRows()[1]->isOn());

    // A second click on the chosen row lets it go.
    QTest::mouseClick(list->pinnedRows()[0], Qt::LeftButton);
    EXPECT_FALSE(filters->measure());
    // The setting holds -1 for no measure; codes are unsigned, so it cannot clash with one.
    EXPECT_EQ(settings->intValue(QStringLiteral("library.measure")), -1);
}

// No pins and no open state are stored, so all six measures land in a closed less-used block. A
// closed block has a count in its header but no rows.
TEST_F(MeasureListTest, LessUsedOpensAndSearchesByName)
{
    addSpread({1, 10, 13, 23, 41, 60});
    load();
    makeList();
    EXPECT_TRUE(list->hasLessUsed());
    EXPECT_FALSE(list->lessUsedHeader()->isOpen());
    EXPECT_TRUE(list->lessUsedRows().empty());
    EXPECT_EQ(list->lessUsedHeader()->numberText(), "6");

    QTest::mouseClick(list->lessUsedHeader(), Qt::LeftButton);
    EXPECT_TRUE(settings->boolValue(MeasureShelf::expandedKey));
    EXPECT_TRUE(list->lessUsedHeader()->isOpen());
    EXPECT_EQ(list->groupHeadings(), (QStringList{"photo qualities", "archive status", "technique"}));
    EXPECT_EQ(list->searchCountText(), "6 of 6");

    // The typed text has spaces around it and is in capitals, so a match needs it trimmed and
    // compared without regard to case.
    QTest::keyClicks(list->searchField(), QStringLiteral(" SHARP "));
    EXPECT_EQ(titles(list->lessUsedRows()), QStringList{"subject sharpness"});
    EXPECT_EQ(list->searchCountText(), "1 of 6");
    // Headings follow the rows that are left: a group without a match loses its heading too.
    EXPECT_EQ(list->groupHeadings(), QStringList{"photo qualities"});
    // The header counts the whole block, whatever the search holds.
    EXPECT_EQ(list->lessUsedHeader()->numberText(), "6");

    list->searchField()->setText(QStringLiteral("zebra"));
    EXPECT_TRUE(list->lessUsedRows().empty());
    EXPECT_TRUE(list->groupHeadings().isEmpty());
    EXPECT_EQ(list->searchCountText(), "0 of 6");

    // Closed and opened again, the search keeps its text.
    QTest::mouseClick(list->lessUsedHeader(), Qt::LeftButton);
    // Closing is stored at once, just as opening was, so the state can be picked up by a list
    // built later.
    EXPECT_FALSE(settings->boolValue(MeasureShelf::expandedKey));
    EXPECT_TRUE(list->lessUsedRows().empty());
    QTest::mouseClick(list->lessUsedHeader(), Qt::LeftButton);
    EXPECT_EQ(list->searchField()->text(), "zebra");
    EXPECT_EQ(list->searchCountText(), "0 of 6");
}

// Rows get their numbers from setTally(), not from the loaded photos: both measures have values
// here, yet they read 0 until a tally names them.
TEST_F(MeasureListTest, CountsComeFromTheTally)
{
    addSpread({1, 10});
    load();
    settings->setString(MeasureShelf::pinnedKey, QStringLiteral("10"));
    settings->setBool(MeasureShelf::expandedKey, true);
    makeList();
    EXPECT_EQ(list->pinnedRows()[0]->countText(), "0");

    FilterTally tally;
    tally.measures[10] = 12345;
    list->setTally(tally);
    EXPECT_EQ(list->pinnedRows()[0]->count(), 12345);
    // Formatted through the default locale, since the grouping of 12345 differs between machines.
    EXPECT_EQ(list->pinnedRows()[0]->countText(), QLocale().toString(12345));
    EXPECT_EQ(list->lessUsedRows()[0]->count(), 0) << "no entry reads 0";

    // Rows made later start from the last tally.
    list->togglePin(1);
    tally.measures[1] = 7;
    // Measure 1 is pinned while this tally arrives. The next toggle moves it back to the less-used
    // block, where its row must show 7 without another setTally() call.
    list->setTally(tally);
    list->togglePin(1);
    EXPECT_EQ(list->lessUsedRows()[0]->count(), 7);
}

// The banner announces measures missing from the known list, one at a time. Either answer adds the
// announced code to that list and brings up the next one.
TEST_F(MeasureListTest, NewcomerBannerShowsOnceAndAnswersRemember)
{
    addSpread({1, 2});
    load();
    makeList();
    // The first load with measures seeds the known list: nothing is new.
    EXPECT_EQ(stored(MeasureShelf::knownKey), "1,2");
    EXPECT_FALSE(list->hasBanner());

    // A later load brings two measures: the first is announced, with its count.
    addSpread({41, 40}, 4);
    // The list already exists, so it has to notice this load by itself. Measure 40 is announced
    // before 41 although it was added second.
    load();
    ASSERT_TRUE(list->hasBanner());
    EXPECT_EQ(list->bannerLabel()->textFormat(), Qt::RichText);
    EXPECT_EQ(list->bannerLabel()->text(), "the system started computing <b>never viewed</b> · 4 photos have a value");

    QTest::mouseClick(list->hideButton(), Qt::LeftButton);
    EXPECT_EQ(stored(MeasureShelf::knownKey), "1,2,40");
    // Hiding only records the answer; the filter stays as it was.
    EXPECT_FALSE(filters->measure());
    ASSERT_TRUE(list->hasBanner());
    EXPECT_TRUE(list->bannerLabel()->text().contains("<b>shared at some point</b>"));

    // "show" chooses it, even when it already is chosen, and remembers it.
    filters->setMeasure(41);
    // Measure 41 was chosen just before. A click on its row would now let it go, but "show" has to
    // leave it chosen.
    QTest::mouseClick(list->showButton(), Qt::LeftButton);
    EXPECT_EQ(filters->measure(), quint8(41));
    EXPECT_EQ(stored(MeasureShelf::knownKey), "1,2,40,41");
    EXPECT_FALSE(list->hasBanner());
}

TEST_F(MeasureListTest, UnreadableKnownListAnnouncesEveryMeasureInTurn)
{
    addSpread({1, 2});
    load();
    // Neither entry is a usable code: "x" is no number and 999 does not fit a quint8. The text is
    // not empty, though, so it counts as a set list and both measures are new.
    settings->setString(MeasureShelf::knownKey, QStringLiteral("x,999"));
    makeList();
    EXPECT_EQ(stored(MeasureShelf::knownKey), "x,999") << "a set list is never seeded again";
    ASSERT_TRUE(list->hasBanner());
    QTest::mouseClick(list->hideButton(), Qt::LeftButton);
    // The first answer writes only real codes, which drops "x,999" for good.
    EXPECT_EQ(stored(MeasureShelf::knownKey), "1");
    ASSERT_TRUE(list->hasBanner());
    QTest::mouseClick(list->showButton(), Qt::LeftButton);
    EXPECT_EQ(filters->measure(), quint8(2));
    EXPECT_FALSE(list->hasBanner());
}

// Checks the escaping on its own, without a list. The label shows rich text, so markup in a name
// or a translation would take effect if it got through.
TEST(MeasureListBannerTest, BoldComesOnlyFromTheTemplate)
{
    // The ** pair of the template turns bold while the pair inside the name stays as typed, so
    // bold has to be settled before the name goes in. The name's own tags come out as entities.
    EXPECT_EQ(
        MeasureList::bannerHtml(QStringLiteral("started **%@** · %lld photos"), QStringLiteral("<i>a</i> **b**"), 3),
        "started <b>&lt;i&gt;a&lt;/i&gt; **b**</b> · 3 photos");
    // A translation with markup of its own shows it as text; an unpaired ** stays.
    EXPECT_EQ(MeasureList::bannerHtml(QStringLiteral("<b>%@</b> & **x"), QStringLiteral("n"), 0),
              "&lt;b&gt;n&lt;/b&gt; &amp; **x");
    // A name holding a placeholder is not filled in again.
    EXPECT_EQ(MeasureList::bannerHtml(QStringLiteral("%@ %lld"), QStringLiteral("%lld"), 5), "%lld 5");
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

// A picture of the list with the slider in its place, for review; written
// only when scripts/screenshots (or a developer) names a folder.
TEST(MeasureRowTest, ANameSitsOnTheRowsFirstLineWhateverItsLength)
{
    // Owns the layout and the rows, so the raw pointers below need no delete.
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setSpacing(6);
    // One short name and two long ones, to cover names that fit on a line as well as names that
    // wrap.
    const QStringList names{QStringLiteral("Sharpness"),
                            QStringLiteral("Share of the frame the main subject covers, measured"),
                            QStringLiteral("Colourfulness of the whole photograph")};
    std::vector<MeasureRow*> rows;
    for (const QString& name : names) {
        rows.push_back(new MeasureRow(1, name, &host));
        rows.back()->setCount(1234);
        column->addWidget(rows.back());
    }
    column->addStretch(1);
    for (const int width : {200, 260, 340}) {
        host.resize(width, 400);
        host.show();
        // The layout must have run at the new width before heights are read; otherwise they belong
        // to the previous width.
        QApplication::processEvents();
        for (MeasureRow* row : rows) {
            QLabel* title = nullptr;
            for (QLabel* label : row->findChildren<QLabel*>()) {
                // The row may hold other labels, such as its count, so the title is found by its
                // text.
                if (label->text() == row->title())
                    title = label;
            }
            ASSERT_NE(title, nullptr);
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(row->title()).arg(width).toStdString());
            // As tall as its lines (two at most), so the text starts at the top, beside the mark.
            const int lines = std::min(title->heightForWidth(title->width()), title->maximumHeight());
            EXPECT_LE(title->height(), lines + 1) << "the name is centred in room it does not fill";
            EXPECT_GE(title->height(), lines) << "the name is cut";
            EXPECT_TRUE(title->alignment() & Qt::AlignTop);
        }
    }
}

// Sets up pins, open block, banner, tally and slider together so that one image shows them all.
// Without the environment variable it is skipped and writes nothing.
TEST_F(MeasureListTest, Picture)
{
    const QString out = qEnvironmentVariable("CORVELLANE_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CORVELLANE_SCREENSHOT_DIR names no folder";
    addSpread({1, 3, 10, 12, 23, 40, 60}, 60);
    load();
    settings->setString(MeasureShelf::pinnedKey, QStringLiteral("10,1"));
    settings->setBool(MeasureShelf::expandedKey, true);
    // Measures 40 and 60 are left out, so the banner has something to announce.
    settings->setString(MeasureShelf::knownKey, QStringLiteral("1,3,10,12,23"));
    filters->setMeasure(10);
    filters->setMeasureRanges({{10, {0.3, 0.8}}});
    makeList();
    auto* measureSlider = new MeasureSlider(*filters, features, *settings);
    list->setMeasureSlider(measureSlider);
    FilterTally tally;
    // Measure 12 has no entry and 60 has an explicit 0; both rows read 0.
    tally.measures = {{1, 6}, {3, 1200}, {10, 30}, {23, 6}, {40, 60}, {60, 0}};
    list->setTally(tally);
    host.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    host.setPalette(Appearance::darkPalette());
    // A style set on a widget does not reach its children, so each gets it directly. This has to
    // come after the list and slider exist.
    for (QWidget* child : host.findChildren<QWidget*>())
        child->setStyle(host.style());
    host.resize(240, 640);
    QApplication::processEvents();
    QDir().mkpath(out);
    EXPECT_TRUE(host.grab().save(QDir(out).filePath(QStringLiteral("measure-list.png"))));
}

} // namespace
} // namespace corvellane
