/*
 * Holds the main window to a laptop's 1280 × 720 and to its own minimum, and checks that no state
 * makes it grow, moves its columns or pushes controls and texts out of sight. The fixture builds a
 * window with six photos and records its starting minimum and column widths. The tests then change
 * the state through RootView, Focus, Filters or key presses, and compare the settled geometry with
 * those records. Settling before each measurement is essential, because layouts and queued work
 * finish only when events run. Two groups of plain tests at the end cover the starting size and
 * some wording without that fixture.
 */
#include "support/TestClock.h"
#include "ui/support/ProgramAppearance.h"
#include "ui/support/WindowTestSupport.h"

#include "app/RootView.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/store/ModelContext.h"
#include "ui/common/ElidedLabel.h"
#include "ui/filters/FilterFooter.h"
#include "ui/grid/GridView.h"
#include "ui/pairs/PairHeader.h"
#include "ui/review/DeletionReview.h"
#include "ui/support/ClippedTexts.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "ui/window/StatusStrip.h"
#include "ui/window/SyncControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace corvellane {
namespace {

// The window on a laptop screen: shown at 1280 × 720, taken through every
// screen and state, it neither narrows its room nor widens itself.
class WindowSizeTest : public test::WindowFixture
{
protected:
    WindowSizeTest()
        : WindowFixture(true)
    {
    }
    // Order matters: the photos are added before the window is built, the views are installed and
    // the size is set before the start, and the reference sizes are taken last, once all six
    // photos are in and the layout has settled. Taken earlier, they would describe a window still
    // being laid out.
    void SetUp() override
    {
        WindowFixture::SetUp();
        addPhotos({"A", "B", "C", "D", "E", "F"}, QStringLiteral("/nowhere"));
        build();
        MainWindowViews::install(*window);
        window->resize(laptop);
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 6; }, 5000));
        settle();
        startMinimum = window->minimumSize();
        sidebarWidth = window->sidebar()->width();
        inspectorWidth = window->focusedPreview()->width();
    }

    // Brings the window to rest before it is measured. Work waiting on the test clock runs first,
    // then the events it queued; the layout is then activated, and a second round of events
    // delivers the resizes this caused.
    void settle()
    {
        test::TestClock::settle();
        QApplication::processEvents();
        if (QLayout* layout = window->layout())
            layout->activate();
        QApplication::processEvents();
    }

    // Hands the key straight to the grid, so it does not matter which widget has the focus. The
    // key code is unknown on purpose: the text alone selects the action.
    void gridKey(const QString& text)
    {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        window->grid()->handleKey(&event);
        settle();
    }

    // The window keeps its size and its minimum, the minimum fits a laptop,
    // and what must always show lies inside the window.
    void expectSteady(const char* state)
    {
        // Settling here means callers can change the state and check it at once.
        settle();
        SCOPED_TRACE(state);
        EXPECT_EQ(window->size(), laptop);
        EXPECT_EQ(window->minimumSize(), startMinimum);
        // The minimum stored on the window could stay the same while the content asks for more, so
        // the size hint is compared as well.
        EXPECT_LE(window->minimumSizeHint().width(), window->minimumWidth()) << "content wider than the minimum";
        EXPECT_LE(window->minimumSizeHint().height(), window->minimumHeight()) << "content taller than the minimum";
        // Columns change width only when the user drags them.
        if (window->isSidebarShown()) {
            // A hidden column has no meaningful width, so it is compared only while shown. After
            // hiding and showing again, this requires the starting width back.
            EXPECT_EQ(window->sidebar()->width(), sidebarWidth);
        }
        if (window->isInspectorShown()) {
            EXPECT_EQ(window->focusedPreview()->width(), inspectorWidth);
        }
        const QRect inside = window->rect();
        StatusStrip* strip = window->statusStrip();
        EXPECT_TRUE(strip->isVisible());
        // The strip's rectangle is mapped into window coordinates first; its own start at (0, 0)
        // and would pass wherever it lay.
        EXPECT_TRUE(inside.contains(QRect(strip->mapTo(window.get(), QPoint()), strip->size())));
        if (window->isSidebarShown()) {
            auto* footer = window->sidebar()->findChild<FilterFooter*>();
            ASSERT_TRUE(footer);
            EXPECT_TRUE(inside.contains(QRect(footer->mapTo(window.get(), QPoint()), footer->size())));
        }
    }

    // The group bar keeps its count whole; its buttons give way first, and
    // those it shows lie inside it.
    void expectWholeGroupBar()
    {
        QWidget* bar = window->grid()->groupBar();
        ASSERT_TRUE(bar->isVisible());
        // Only labels directly on the bar are looked at; labels nested inside other widgets are
        // left out.
        for (QLabel* label : bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            // The description may end in "…"; it says so in its tool tip.
            if (label->isVisible() && !qobject_cast<ElidedLabel*>(label)) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
        const QRect inside = bar->rect();
        for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
            // Width 0 marks a button that has given way. The remaining ones are mapped to the bar,
            // since they may sit in a nested widget.
            if (button->isVisible() && button->width() > 0) {
                EXPECT_TRUE(inside.contains(QRect(button->mapTo(bar, QPoint()), button->size())))
                    << button->text().toStdString();
            }
        }
    }

    const QSize laptop{1280, 720};
    // Reference sizes recorded at the end of SetUp and read by expectSteady(). A test that changes
    // the window's size on purpose must not call expectSteady() until the laptop size is back.
    QSize startMinimum;
    int sidebarWidth = 0;
    int inspectorWidth = 0;
    // Members are constructed before SetUp runs, so the window is built and measured under this
    // appearance.
    test::ProgramAppearance appearance;
};

// Walks one window through the states in sequence, so a leftover from one state shows up in the
// next. Each special screen is followed by a check back in the grid, except the pair screen, whose
// return is covered by the filter checks.
TEST_F(WindowSizeTest, EveryScreenAndStateKeepsTheSizeAndMinimumAtLaptopSize)
{
    // An absolute bound: the other checks only compare with the starting minimum and would accept
    // one that was too large from the outset.
    EXPECT_LE(startMinimum.width(), 900) << "both side columns shown";
    EXPECT_LE(startMinimum.height(), 600);
    expectSteady("start");

    root->focus().setID(QStringLiteral("A"));
    root->focus().setSelection({QStringLiteral("A")});
    expectSteady("one selected");
    root->focus().setSelection({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    expectSteady("three selected");
    expectWholeGroupBar();
    // Marks the three selected photos, which adds buttons to the group bar and leaves it less
    // room.
    gridKey(QStringLiteral("x"));
    expectSteady("marked for deletion");
    expectWholeGroupBar();
    root->focus().setSelection({});

    root->setFullScreen(true);
    expectSteady("cull");
    root->setFullScreen(false);
    expectSteady("back from cull");

    const auto* a = root->library().asset(QStringLiteral("A"));
    const auto* b = root->library().asset(QStringLiteral("B"));
    root->setCompare({*a, *b}, RootView::ComparePair{QStringLiteral("A"), QStringLiteral("B")});
    expectSteady("compare");
    root->setComparePair(std::nullopt);
    expectSteady("back from compare");

    root->setMode(RootView::Mode::pair);
    expectSteady("pair");
    root->setMode(RootView::Mode::grid);

    root->filters().setFeature(Filters::Feature::blurry);
    expectSteady("a condition");
    root->filters().setFeature(Filters::Feature::any);
    root->filters().setQuery(QStringLiteral("harbour"));
    expectSteady("a search");
    // 52 letters with no space offer no place to wrap, so a label that demanded its full width
    // would push the column wider.
    root->filters().setQuery(QString(52, u'q'));
    expectSteady("a long search without spaces");
    root->filters().setQuery(QString());

    root->setInspectorVisible(false);
    root->setSidebarVisible(false);
    expectSteady("both columns hidden");
    root->setInspectorVisible(true);
    root->setSidebarVisible(true);
    expectSteady("both columns back");
}

// The group bar's "to delete" button is the grid's only way into the
// deletion review: with both side columns shown and every button of the bar
// wanted, it stays, whole and clickable, at the laptop size and at the
// window's minimum; the other buttons give way before it.
TEST_F(WindowSizeTest, TheWayIntoTheDeletionReviewIsTheLastControlOfTheGroupBarToGo)
{
    // Both columns must be shown, or the bar would have more room than the case is about.
    ASSERT_TRUE(window->isSidebarShown());
    ASSERT_TRUE(window->isInspectorShown());
    root->focus().setID(QStringLiteral("A"));
    root->focus().setSelection({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    settle();
    gridKey(QStringLiteral("x")); // marks the three: "unmark" and "marked 3" join the bar
    GridView* grid = window->grid();
    ASSERT_EQ(grid->toDeleteCount(), 3);
    QWidget* bar = grid->groupBar();
    QPushButton* toDelete = nullptr;
    // The button is found by its text, which also confirms that the count of 3 has reached it.
    for (QPushButton* button : bar->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("3 to delete"))
            toDelete = button;
    }
    ASSERT_NE(toDelete, nullptr);

    // The laptop size comes first and the minimum last, so the click after the loop happens at the
    // narrowest size.
    for (const QSize size : {laptop, MainWindow::minimumWindowSize}) {
        SCOPED_TRACE(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        settle();
        // A resize below what the layout permits would be held back by Qt; the checks that follow
        // mean something only at the size asked for.
        ASSERT_EQ(window->size(), size);
        ASSERT_TRUE(bar->isVisible());
        EXPECT_TRUE(toDelete->isVisible());
        EXPECT_GE(toDelete->width(), toDelete->sizeHint().width()) << "the button is whole";
        const QRect inBar(toDelete->mapTo(bar, QPoint()), toDelete->size());
        EXPECT_TRUE(bar->rect().contains(inBar)) << "inside the bar";
        // Lying inside the bar is not enough: a bar laid out wider than the grid would contain the
        // button and still leave it out of view.
        EXPECT_TRUE(grid->rect().contains(QRect(toDelete->mapTo(grid, QPoint()), toDelete->size())))
            << "inside the grid's column";
        expectWholeGroupBar();
    }

    // A mouse event at the button's centre, rather than a call to click(), goes through the
    // widget's own event handling.
    QTest::mouseClick(toDelete, Qt::LeftButton);
    settle();
    EXPECT_TRUE(grid->isShowingDeletions());
    auto* review = window->findChild<DeletionReview*>();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->isVisible());
    review->close();
}

// At a laptop's size with both side columns shown, every item of the group
// bar stays within reach: whole on the bar, or in the "…" menu at its end,
// where it does what the bar's own does.
TEST_F(WindowSizeTest, AtLaptopSizeEveryItemOfTheGroupBarIsWithinReach)
{
    ASSERT_TRUE(window->isSidebarShown());
    ASSERT_TRUE(window->isInspectorShown());
    GridView* grid = window->grid();
    QWidget* bar = grid->groupBar();
    // Returns the button only if it can be used as it stands: visible, at least as wide as it asks
    // to be, and inside the bar. A squeezed or cut-off button counts as missing, and the overflow
    // menu then has to offer the item.
    const auto onBar = [&](const QString& text) -> QAbstractButton* {
        for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
            if (button->text() == text && button->isVisible() && button->width() >= button->sizeHint().width()
                && bar->rect().contains(QRect(button->mapTo(bar, QPoint()), button->size())))
                return button;
        }
        return nullptr;
    };
    // Null covers an absent or hidden overflow button, one without a menu, and a menu that does
    // not list the item.
    const auto inOverflow = [&](const QString& text) -> QAction* {
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("groupOverflow"));
        if (!more || !more->isVisible() || !more->menu())
            return nullptr;
        for (QAction* item : more->menu()->actions()) {
            if (item->text() == text && item->isVisible())
                return item;
        }
        return nullptr;
    };
    // Presses the item (for "rate", picks `rateItem` from its menu) where the user finds it.
    const auto press = [&](const QString& text, const QString& rateItem = {}) {
        QMenu* menu = nullptr;
        if (QAbstractButton* button = onBar(text)) {
            if (rateItem.isEmpty())
                button->click();
            else
                menu = qobject_cast<QToolButton*>(button)->menu();
        } else if (QAction* item = inOverflow(text)) {
            ASSERT_TRUE(item->isEnabled()) << text.toStdString();
            if (rateItem.isEmpty())
                item->trigger();
            else
                menu = item->menu();
        } else {
            FAIL() << text.toStdString() << " is out of reach";
        }
        if (menu) {
            for (QAction* item : menu->actions()) {
                if (item->text() == rateItem)
                    item->trigger();
            }
        }
        settle();
    };
    const auto expectWithinReach = [&](const char* state, const QStringList& items) {
        SCOPED_TRACE(state);
        expectSteady(state);
        expectWholeGroupBar();
        for (const QString& text : items) {
            EXPECT_TRUE(onBar(text) || inOverflow(text)) << text.toStdString() << " is out of reach";
        }
    };
    // No stored review and a review without a rating both give nullopt, so neither can pass for
    // three stars.
    const auto stars = [&](const QString& id) -> std::optional<qint64> {
        auto found = root->context()->fetchWhere<Review>(Review::AssetID, id);
        if (found.objects.empty() || !found.objects.front()->isRated())
            return std::nullopt;
        return found.objects.front()->stars();
    };

    root->focus().setID(QStringLiteral("B"));
    // With one photo selected, "compare selected" has to find a partner itself, as the checks
    // after the press show.
    root->focus().setSelection({QStringLiteral("B")});
    expectWithinReach("one selected", {"compare selected", "deselect", "rate", "mark for deletion"});
    press(QStringLiteral("compare selected"));
    ASSERT_TRUE(root->comparePair());
    EXPECT_EQ(root->comparePair()->a, QStringLiteral("B")) << "the selected photo and the next";
    EXPECT_NE(root->comparePair()->b, QStringLiteral("B"));
    root->setComparePair(std::nullopt);
    settle();

    // The selection is cleared first so that the key marks only the focused photo A.
    root->focus().setSelection({});
    root->focus().setID(QStringLiteral("A"));
    gridKey(QStringLiteral("x"));
    ASSERT_EQ(grid->toDeleteCount(), 1);
    // One of the six is marked and five are not, so the bar has to offer "unmark" and "mark for
    // deletion" together, along with "1 to delete". That makes it a crowded case.
    grid->selectAllPhotos();
    expectWithinReach("all selected, one marked",
                      {"1 to delete", "compare selected", "deselect", "rate", "unmark", "mark for deletion"});
    press(QStringLiteral("rate"), QStringLiteral("\u2605\u2605\u2605"));
    const QStringList all{"A", "B", "C", "D", "E", "F"};
    // A bulk rating is stored a slice a turn.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll settles the clock and the events, which gives the next slice its turn. The
            // condition holds only when all six photos read back three stars.
            settle();
            return std::all_of(all.begin(), all.end(), [&](const QString& id) { return stars(id) == 3; });
        },
        5000))
        << "every selected photo has three stars";
    press(QStringLiteral("deselect"));
    EXPECT_TRUE(root->focus().selection().isEmpty());
}

// At the window's minimum with the sidebar shown, the pair header and
// the status strip cut no text off: what does not fit ends in "…" and says
// the whole in its tool tip.
TEST_F(WindowSizeTest, AtTheMinimumThePairHeaderAndTheStatusStripCutNoTextOff)
{
    // The context takes ownership of the series. With all six photos in it, the pair header has a
    // group to show, and its size label later reads "6 photos".
    root->context()->insert(
        std::make_unique<Series>(QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                             QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F")}));
    // An empty result means the save succeeded, hence ASSERT_FALSE.
    ASSERT_FALSE(root->context()->save());
    // Longer than two lines of the strip at the minimum.
    const QString note = FolderPhotoService::owedSidecarNote(
        QStringLiteral("2024/Summer holiday in the mountains/IMG_20240812_184501.jpg.xmp"),
        QStringLiteral("cannot write: the file system is read-only"), 1200);
    window->statusStrip()->setLibraryNote(note);
    // The mode and the note are set before the window shrinks, so the layout has to fit content
    // that is already there.
    root->setMode(RootView::Mode::pair);
    window->resize(MainWindow::minimumWindowSize);
    settle();
    ASSERT_EQ(window->size(), MainWindow::minimumWindowSize);
    ASSERT_TRUE(window->isSidebarShown()); // the pair screen has no inspector
    auto* header = window->findChild<PairHeader*>();
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->isVisible());
    ASSERT_EQ(header->sizeLabel()->text(), QStringLiteral("6 photos"));

    StatusStrip* strip = window->statusStrip();
    for (QWidget* part : std::initializer_list<QWidget*>{header, strip}) {
        SCOPED_TRACE(part->objectName().toStdString());
        // Findings of both helpers are joined into one list, so a failure names each text
        // concerned.
        const QStringList cut = test::cutTexts(part) + test::clippedTexts(part);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        // Catches a part whose content needs more width than it was given, even where no single
        // text is cut.
        EXPECT_LE(part->minimumSizeHint().width(), part->width()) << "nothing laid out beyond the edge";
        // Shortening is allowed on two conditions: the visible text ends in the ellipsis U+2026,
        // and the tool tip begins with the full text. A label that fits is not tested here.
        for (ElidedLabel* label : part->findChildren<ElidedLabel*>()) {
            if (label->isVisible() && label->isElided()) {
                EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
                EXPECT_TRUE(label->elidedTip().startsWith(label->text())) << label->text().toStdString();
            }
        }
    }
    auto* title = strip->findChild<ElidedLabel*>(QStringLiteral("progressTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), note);
    // Makes sure the note really is shortened; if it fitted, the loop above would have proved
    // nothing about the strip.
    EXPECT_TRUE(title->isElided()) << "the note is longer than the strip at the minimum";
}

// At a laptop's size the standing note of the library is read whole, its end
// too: it takes a second line of the strip rather than end in "…".
TEST_F(WindowSizeTest, AtLaptopSizeTheLibraryNoteIsReadWhole)
{
    const QString note
        = FolderPhotoService::owedSidecarNote(QStringLiteral("2023/Summer holiday/IMG_20230812_184501.jpg.xmp"),
                                              QStringLiteral("cannot write: No space left on device"), 1000);
    // Raised as the photo service's signal rather than set on the strip, so the path from the
    // service to the strip is tested too.
    emit photos.ratingsNotMirrored(note);
    // Settles the window and also shows that the second line of the strip takes its room from
    // inside the window and does not enlarge it.
    expectSteady("a long note of the library");
    StatusStrip* strip = window->statusStrip();
    auto* title = strip->findChild<ElidedLabel*>(QStringLiteral("progressTitle"));
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->text(), note);
    // At this width the note must fit on the strip's lines, in contrast to the test at the
    // minimum, where shortening is expected.
    EXPECT_FALSE(title->isElided()) << title->shownText().toStdString();
    const QStringList cut = test::clippedTexts(strip);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    // Even an unshortened title could hang over the strip's edge, so its mapped rectangle is
    // checked as well.
    EXPECT_TRUE(strip->rect().contains(QRect(title->mapTo(strip, QPoint()), title->size())));
}

TEST_F(WindowSizeTest, NarrowedTheSideColumnsGiveWayBeforeTheGridAndComeBackWidened)
{
    const int sidebar = window->sidebar()->width();
    const int inspector = window->focusedPreview()->width();
    // 280 pixels fewer than the laptop width. Both side columns must have shrunk to their minimum
    // widths, with the grid still above 400.
    window->resize(1000, 720);
    settle();
    EXPECT_EQ(window->sidebar()->width(), window->sidebar()->minimumWidth()) << "the sidebar at its narrowest";
    EXPECT_EQ(window->focusedPreview()->width(), window->focusedPreview()->minimumWidth())
        << "the inspector at its narrowest";
    EXPECT_GT(window->grid()->width(), 400) << "the grid keeps the rest";

    window->resize(laptop);
    settle();
    // The earlier widths return exactly, so being squeezed must not overwrite the width a column
    // had before.
    EXPECT_EQ(window->sidebar()->width(), sidebar);
    EXPECT_EQ(window->focusedPreview()->width(), inspector);
}

TEST(WindowStartingSize, FitsTheScreenBelowTheTitleBarAndNeverUnderTheMinimum)
{
    // The expected sizes are the available area less 8 in width and 40 in height, capped at 1280 ×
    // 820 and never below the minimum. For 1366 × 738 that is 1358 × 698, with the width capped to
    // 1280. For 800 × 560 it would be 792 × 520, so the minimum is used instead.
    const struct
    {
        QSize available, expected;
    } cases[] = {
        {{1920, 1050}, {1280, 820}},
        {{1280, 773}, {1272, 733}}, // 1280 × 800 under a top panel: its borders too
        {{1366, 738}, {1280, 698}}, // 1366 × 768
        {{800, 560}, MainWindow::minimumWindowSize},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::startingSize(c.available), c.expected)
            << c.available.width() << "×" << c.available.height();
}

TEST(WindowWording, TheTrashQuestionCountsInTheRightNumber)
{
    // One photo takes the singular; 3 stands for the plural.
    EXPECT_EQ(MainWindow::trashQuestion(1), QStringLiteral("Move 1 photo to the trash?"));
    EXPECT_EQ(MainWindow::trashQuestion(3), QStringLiteral("Move 3 photos to the trash?"));
}

TEST(WindowWording, TheSharedFolderChooserHasAShortTitleAndItsMessageInside)
{
    // The dialog is built but not run, so its title, message and mode can be read without blocking
    // on a user.
    const std::unique_ptr<QFileDialog> dialog = SyncControl::makeChooserDialog(nullptr, QDir::tempPath());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose the shared folder"));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("chooserMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), SyncControl::chooserMessage);
    // Directory mode makes the dialog return a folder, not a file.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
}

} // namespace
} // namespace corvellane
