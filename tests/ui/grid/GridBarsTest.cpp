/*
 * Drives the order menu and the group bar of a real grid and checks their texts, their enabled
 * state and what they write to the store and the library. The tests change the filters, the order
 * or the selection, then mostly run processEvents() before reading the bar, because it catches up
 * through the event loop. Questions the bar asks are answered by the fixture: `answer` decides
 * them, `questions` records them, and `duringQuestion` runs while one is open.
 */
#include "ui/support/GridViewTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace corvellane;

namespace {

class GridBarsTest : public test::GridFixture
{
protected:
    // Goes by the order in which findChildren lists the labels: 0 is the count, 1 the description,
    // 2 the note on the last marking. A label added ahead of them shifts every check built on it.
    QLabel* label(int n) const { return grid->groupBar()->findChildren<QLabel*>()[n]; }
    QString count() const { return label(0)->text(); }
    QString description() const { return label(1)->text(); }
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : grid->groupBar()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // For a button whose text starts with a changing number, such as "3 to delete": only the tail
    // is fixed.
    QPushButton* buttonEnding(const QString& tail) const
    {
        for (QPushButton* b : grid->groupBar()->findChildren<QPushButton*>())
            if (b->text().endsWith(tail))
                return b;
        return nullptr;
    }
    // Relies on the bar's first tool button being the one with the rating menu. Its actions are
    // triggered directly, so the menu never has to open.
    QAction* rateItem(const QString& text) const
    {
        for (QAction* a : grid->groupBar()->findChild<QToolButton*>()->menu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // isVisibleTo() leaves out whether the grid itself is on screen. A null widget counts as not
    // shown, so callers can pass the result of a lookup straight in.
    bool shown(QWidget* w) const { return w && w->isVisibleTo(grid.get()); }
};

} // namespace

TEST_F(GridBarsTest, OrderMenuListsTheEightOrdersAndTheHintFollowsIt)
{
    makeLibrary(3);
    makeGrid();
    QComboBox* menu = grid->orderMenu();
    QStringList items;
    for (int i = 0; i < menu->count(); ++i)
        items << menu->itemText(i);
    EXPECT_EQ(items, (QStringList{"library", "day", "blurry", "dark", "eyes", "best", "worst", "measure"}));
    EXPECT_EQ(grid->orderHint()->text(), QStringLiteral("library order"));
    EXPECT_FALSE(shown(grid->groupBar())); // library order, no filter, no selection
    // Emits the signal a user's choice would give. The index counts from zero through the list
    // above, so 5 is "best".
    menu->activated(5);
    EXPECT_EQ(filters->order(), Filters::Order::best);
    processEvents();
    EXPECT_EQ(grid->orderHint()->text(), QStringLiteral("\u201Cnext\u201D follows the same queue"));
    EXPECT_TRUE(shown(grid->groupBar()));
    // Set past the menu this time: the menu has to follow the filters as well as lead them.
    filters->setOrder(Filters::Order::library);
    processEvents();
    EXPECT_EQ(menu->currentText(), QStringLiteral("library"));
}

TEST_F(GridBarsTest, ChoosingAnOrderLeavesTheKeysWithTheTiles)
{
    makeLibrary(3);
    makeGrid();
    grid->activateWindow();
    // Qt gives keyboard focus only to widgets of the active window, so the focus set below needs
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    grid->tileGrid()->setFocus();
    processEvents();
    QComboBox* menu = grid->orderMenu();
    QTest::mouseClick(menu, Qt::LeftButton);
    menu->hidePopup();
    menu->activated(1);
    processEvents();
    EXPECT_EQ(filters->order(), Filters::Order::day);
    // What the window gives the keys back to once the menu has closed.
    EXPECT_EQ(grid->focusWidget(), grid->tileGrid()) << "digits, x and c still reach the grid";
}

TEST_F(GridBarsTest, TheBarCountsTargetsOfTheFilterOrTheSelection)
{
    makeLibrary(120);
    makeGrid();
    // In library order, with no filter and no selection, the bar stays hidden. Another order
    // brings it up while all 120 photos remain its targets.
    filters->setOrder(Filters::Order::worst);
    processEvents();
    EXPECT_EQ(count(), QStringLiteral("120"));
    EXPECT_EQ(description(), QStringLiteral("photos in this filter"));
    EXPECT_FALSE(shown(button("deselect")));
    EXPECT_FALSE(shown(buttonEnding("to delete")));
    EXPECT_FALSE(shown(button("unmark")));

    focus.setSelection({idOf(1), idOf(2), idOf(3)});
    processEvents();
    EXPECT_EQ(count(), QStringLiteral("3"));
    EXPECT_EQ(description(), QStringLiteral("selected \u00B7 120 in this filter"));
    ASSERT_TRUE(shown(button("deselect")));
    button("deselect")->click();
    EXPECT_TRUE(focus.selection().isEmpty());

    filters->setOrder(Filters::Order::library);
    processEvents();
    EXPECT_FALSE(shown(grid->groupBar()));
    focus.setSelection({idOf(1)});
    // Read without processEvents(): a selection brings the bar up at once, even in library order.
    EXPECT_TRUE(shown(grid->groupBar()));
}

TEST_F(GridBarsTest, OnePhotoOrNoneVisibleDisablesWhatNeedsThem)
{
    makeLibrary(2);
    makeGrid();
    filters->setFromYear(2024);
    // Only the photo rated 5 below passes, one of two. That gives the singular "photo" and leaves
    // too few to compare.
    filters->setGrades({Filters::Grade::five});
    rate(idOf(0), 5);
    processEvents();
    EXPECT_EQ(count(), QStringLiteral("1"));
    EXPECT_EQ(description(), QStringLiteral("photo in this filter"));
    EXPECT_FALSE(button("compare selected")->isEnabled());
    // Nobody has four stars, so the list is empty: zero takes the plural again, and rating and
    // marking are disabled.
    filters->setGrades({Filters::Grade::four});
    processEvents();
    EXPECT_EQ(count(), QStringLiteral("0"));
    EXPECT_EQ(description(), QStringLiteral("photos in this filter"));
    EXPECT_FALSE(grid->groupBar()->findChild<QToolButton*>()->isEnabled());
    EXPECT_FALSE(button("mark for deletion")->isEnabled());
}

TEST_F(GridBarsTest, RatingAWholeFilterAsksFirstAndASelectionDoesNot)
{
    makeLibrary(120);
    makeGrid();
    filters->setOrder(Filters::Order::day);
    processEvents();

    answer = false;
    // The question is asked and answered within trigger(), so the checks can follow directly.
    // Refused, it leaves no pending rating and does not even create a review.
    rateItem(QStringLiteral("\u2605\u2605\u2605\u2605"))->trigger();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Rate all 120 photos in this filter 4?"));
    EXPECT_EQ(questions[0].accept, QStringLiteral("Rate"));
    EXPECT_TRUE(questions[0].message.isEmpty());
    EXPECT_FALSE(grid->pendingRating());
    EXPECT_FALSE(review(idOf(0)));

    answer = true;
    rateItem(QStringLiteral("0 \u2014 looked at, no good"))->trigger();
    EXPECT_EQ(questions.back().title, QStringLiteral("Rate all 120 photos in this filter 0?"));
    // 0 is a judgement like the others: the review counts as rated, unlike after "clear rating"
    // below.
    EXPECT_TRUE(review(idOf(119))->isRated());

    // Gives the photos stars to lose, as they stand at 0 after the step before.
    rateItem(QStringLiteral("\u2605\u2605\u2605"))->trigger();
    rateItem(QStringLiteral("clear rating"))->trigger();
    EXPECT_EQ(questions.back().title, QStringLiteral("Clear the rating of all 120 photos in this filter?"));
    EXPECT_EQ(questions.back().accept, QStringLiteral("Clear"));
    EXPECT_FALSE(review(idOf(7))->isRated());
    EXPECT_EQ(ratingsWritten()[idOf(7)], 0);

    const size_t asked = questions.size();
    focus.setSelection({idOf(3), idOf(4)});
    rateItem(QStringLiteral("\u2605\u2605"))->trigger();
    EXPECT_EQ(questions.size(), asked);
    EXPECT_EQ(review(idOf(3))->stars(), 2);
    EXPECT_EQ(review(idOf(4))->stars(), 2);
    EXPECT_FALSE(review(idOf(5))->isRated());
}

TEST_F(GridBarsTest, MarkingAsksWithTheCountAndActsOnThePhotosItCounted)
{
    makeLibrary(10);
    // Already marked before the bar is used, so the question will count 3 photos while only 2 are
    // newly marked.
    rate(idOf(2), 3, true);
    makeGrid();
    focus.setSelection({idOf(1), idOf(2), idOf(3)});
    processEvents();
    ASSERT_TRUE(shown(buttonEnding("to delete")));
    EXPECT_EQ(buttonEnding("to delete")->text(), QStringLiteral("1 to delete"));
    EXPECT_TRUE(shown(button("unmark")));

    // The selection changes while the question is open: the answer still marks the three it counted.
    duringQuestion = [&] {
        EXPECT_TRUE(grid->isConfirming());
        focus.setSelection({idOf(8)});
    };
    button("mark for deletion")->click();
    // Later clicks in this test ask again, and the hook would replace their selection too.
    duringQuestion = nullptr;
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Mark 3 photos for deletion?"));
    EXPECT_EQ(questions[0].accept, QStringLiteral("Mark 3"));
    EXPECT_EQ(questions[0].message,
              QStringLiteral("Nothing disappears yet. The photos go to the deletion review, "
                             "where you can unmark or delete them."));
    EXPECT_FALSE(grid->isConfirming());
    for (int n : {1, 2, 3})
        EXPECT_TRUE(review(idOf(n))->markedForDeletion()) << n;
    EXPECT_FALSE(review(idOf(8)));
    // Counts only photos whose mark changed: 1 and 3, since 2 had its mark already. The total to
    // delete below is still 3.
    EXPECT_EQ(grid->lastMarked(), 2);
    processEvents();
    EXPECT_EQ(label(2)->text(), QStringLiteral("marked 2"));
    EXPECT_EQ(buttonEnding("to delete")->text(), QStringLiteral("3 to delete"));

    // Again on the same photos: nothing new.
    focus.setSelection({idOf(1), idOf(2), idOf(3)});
    button("mark for deletion")->click();
    EXPECT_EQ(grid->lastMarked(), 0);
    // Cancelled: nothing happens.
    answer = false;
    focus.setSelection({idOf(5)});
    button("mark for deletion")->click();
    EXPECT_FALSE(review(idOf(5)));

    // Unmark asks nothing and leaves the last count.
    const size_t asked = questions.size();
    focus.setSelection({idOf(1), idOf(2), idOf(4)});
    processEvents();
    // Photo 4 was never marked and may be in the selection all the same. Photos 1 and 2 lose their
    // marks, which leaves photo 3 as the "1 to delete" further down.
    button("unmark")->click();
    EXPECT_EQ(questions.size(), asked);
    EXPECT_FALSE(review(idOf(1))->markedForDeletion());
    EXPECT_TRUE(review(idOf(3))->markedForDeletion());
    EXPECT_EQ(grid->lastMarked(), 0);
    const auto marks = marksWritten();
    EXPECT_FALSE(marks.at(idOf(1)));
    EXPECT_TRUE(marks.at(idOf(3)));

    // The count of photos to delete includes those the filter hides.
    filters->setGrades({Filters::Grade::five});
    processEvents();
    EXPECT_EQ(buttonEnding("to delete")->text(), QStringLiteral("1 to delete"));
    QSignalSpy opened(grid.get(), &GridView::deletionReviewRequested);
    buttonEnding("to delete")->click();
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(grid->isShowingDeletions());
}

TEST_F(GridBarsTest, DayOrderBuildsPinnedDaySectionsWhoseHeadersSelectTheirDay)
{
    makeLibrary(40, 20); // two days of twenty
    makeGrid(685);
    filters->setOrder(Filters::Order::day);
    processEvents();
    const auto& days = grid->days();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].count, 20);
    EXPECT_GT(days[0].key, days[1].key); // newest first
    EXPECT_TRUE(grid->tileGrid()->tileLayout().hasHeaders());

    focus.setSelection({idOf(0)});
    TileGrid* tiles = grid->tileGrid();
    tiles->setScrollOffset(0);
    const auto header = tiles->shownHeader(0);
    ASSERT_TRUE(header);
    QTest::mouseMove(tiles->viewport(), header->rect.center());
    processEvents();
    ASSERT_TRUE(grid->hoveredDay());
    EXPECT_EQ(*grid->hoveredDay(), days[0].key);
    const auto button = grid->dayButtonRect(0);
    // In viewport coordinates, like the header's own rectangle, so its centre can be clicked as it
    // is.
    ASSERT_TRUE(button);
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, button->center());
    processEvents();
    // The 20 photos of the newest day join the one selected before: 20 + 1 = 21. Photo 39 belongs
    // to that day, photo 0 to the older one.
    EXPECT_EQ(focus.selection().size(), 21); // the other day's photo stays
    EXPECT_TRUE(focus.selection().contains(idOf(39)));

    // Scrolled into the first day, its header is pinned at the top.
    tiles->setScrollOffset(tiles->tileLayout().sections()[0].rowsTop + 200);
    const auto pinned = tiles->shownHeader(0);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->rect.top(), 0);
    // Paints the grid once with the pinned header; the picture itself is not looked at.
    grid->grab();

    filters->setOrder(Filters::Order::library);
    processEvents();
    EXPECT_TRUE(grid->days().empty());
    EXPECT_FALSE(tiles->tileLayout().hasHeaders());
    EXPECT_EQ(GridView::days({}).size(), 0u);
}
