#include "support/TestClock.h"
#include "ui/support/QuitKeys.h"
#include "ui/support/WindowTestSupport.h"

#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Settings.h"
#include "support/RawSqlite.h"
#include "ui/compare/CompareView.h"
#include "ui/cull/CullView.h"
#include "ui/filters/FilterFooter.h"
#include "ui/filters/FilterPanel.h"
#include "ui/filters/FilterRow.h"
#include "ui/filters/YearRange.h"
#include "ui/grid/GridView.h"
#include "ui/import/ImportWindow.h"
#include "ui/pairs/PairView.h"
#include "ui/review/DeletionReview.h"
#include "ui/update/UpdateSheet.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "ui/window/StatusStrip.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// The real views in the window's places, driven as the program drives them.
class MainWindowViewsTest : public test::WindowFixture
{
protected:
    MainWindowViewsTest()
        : WindowFixture(true)
    {
    }
    void SetUp() override
    {
        WindowFixture::SetUp();
        addPhotos({"A", "B", "C"}, QStringLiteral("/nowhere"));
        build();
        views = MainWindowViews::install(*window);
        start();
    }

    void waitForLibrary()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 3; }, 5000));
    }

    bool gridKey(const QString& text)
    {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        const bool handled = window->grid()->handleKey(&event);
        test::TestClock::settle();
        return handled;
    }

    // Runs SQL on the window's store file, as another program would.
    void storeSql(const char* sql) const
    {
        const QString path = home.filePath(QStringLiteral("xq.ardune.corvellane/corvellane.store"));
        test::RawSqlite(path, test::RawSqlite::Mode::readWrite).exec(sql);
    }

    // Answers the next message box of the window with Cancel, keeping what it asked.
    struct Asked
    {
        QString title, text, informative;
    };
    // The next message box the window opens is answered with Cancel; what it asked is kept.
    void cancelNextBox()
    {
        asked.reset();
        QTimer::singleShot(0, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = Asked{box->windowTitle(), box->text(), box->informativeText()};
                box->reject();
            }
        });
    }
    std::optional<Asked> asked;

    MainWindowViews* views = nullptr;
};

TEST_F(MainWindowViewsTest, CullCompareAndDeletionReviewTakeTheirPlaces)
{
    ASSERT_TRUE(views);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 3; }, 5000));

    // Full screen shows the cull view; its way out returns to the grid.
    root->focus().setID(QStringLiteral("B"));
    root->setFullScreen(true);
    EXPECT_EQ(window->currentScreen(), views->cull());
    ASSERT_TRUE(views->cull()->hasExit());
    QTest::keyClick(views->cull(), Qt::Key_Escape);
    EXPECT_FALSE(root->fullScreen());

    // A comparison makes a compare view over its queue; the view's own close ends it.
    const auto* a = root->library().asset(QStringLiteral("A"));
    const auto* c = root->library().asset(QStringLiteral("C"));
    root->setCompare({*a, *c}, RootView::ComparePair{QStringLiteral("A"), QStringLiteral("C")});
    ASSERT_TRUE(views->compare());
    EXPECT_EQ(window->detail(), MainWindow::Detail::compare);
    EXPECT_EQ(views->compare()->queue().size(), 2u);
    root->setComparePair(RootView::ComparePair{QStringLiteral("C"), QStringLiteral("A")});
    ASSERT_TRUE(views->compare()->pair());
    EXPECT_EQ(views->compare()->pair()->a, QStringLiteral("C")) << "the same queue keeps its view";
    emit views->compare()->closeRequested();
    EXPECT_FALSE(root->comparePair());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !views->compare(); }, 1000));

    // The grid's request opens the deletion review once; closing it ends the grid's deletion mode.
    Review::mark({QStringLiteral("B")}, true, root->context());
    test::TestClock::settle();
    emit window->grid()->deletionReviewRequested();
    emit window->grid()->deletionReviewRequested();
    ASSERT_TRUE(views->deletionReview());
    EXPECT_TRUE(views->deletionReview()->isVisible());
    EXPECT_EQ(window->findChildren<DeletionReview*>().size(), 1);
    views->deletionReview()->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !views->deletionReview(); }, 1000));
}

// Ctrl+Q quits whichever of the program's windows has the keyboard, not only
// the one whose menu lists Quit, and each time the same way: every window closes.
TEST_F(MainWindowViewsTest, CtrlQQuitsFromEveryWindow)
{
    waitForLibrary();
    // A plain http manifest is refused before any request: the sheet shows at once.
    updates.setManifest(QUrl(QStringLiteral("http://127.0.0.1/wersja.json")));
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> windows{
        {"main window", [&] { return static_cast<QWidget*>(window.get()); }},
        {"import window", [&] { return static_cast<QWidget*>(window->openImportWindow()); }},
        {"deletion review",
         [&] {
             emit window->grid()->deletionReviewRequested();
             return static_cast<QWidget*>(views->deletionReview());
         }},
        {"update sheet",
         [&] {
             window->command(QStringLiteral("checkForUpdates"))->trigger();
             return static_cast<QWidget*>(window->findChild<UpdateSheet*>());
         }},
        {"loupe",
         [&] {
             root->focus().setID(QStringLiteral("B"));
             root->setFullScreen(true);
             views->cull()->setShowingLoupe(true);
             return static_cast<QWidget*>(views->cull()->loupe());
         }},
    };
    for (const auto& [name, open] : windows) {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << name;
        QWidget* shown = open();
        ASSERT_TRUE(shown && shown->isVisible()) << name;
        EXPECT_TRUE(test::quitsOnCtrlQ(shown)) << name;
        EXPECT_FALSE(window->isVisible()) << name;
        EXPECT_FALSE(window->importWindow() && window->importWindow()->isVisible()) << name;
        test::TestClock::settle();
    }
}

TEST_F(MainWindowViewsTest, TheGroupBarNeitherWidensTheWindowNorSqueezesTheSidebar)
{
    waitForLibrary();
    test::TestClock::settle();
    const int windowWidth = window->width();
    const int sidebarWidth = window->sidebar()->width();

    // Every button of the bar at once: a selection, and a photo marked.
    Review::mark({QStringLiteral("B")}, true, root->context());
    root->focus().setID(QStringLiteral("A"));
    root->focus().setSelection({QStringLiteral("A"), QStringLiteral("B")});
    test::TestClock::settle();
    ASSERT_TRUE(window->grid()->groupBar()->isVisible());
    EXPECT_EQ(window->width(), windowWidth);
    EXPECT_EQ(window->sidebar()->width(), sidebarWidth);
    auto* footer = window->findChild<FilterFooter*>();
    ASSERT_NE(footer, nullptr);
    EXPECT_GE(footer->width(), footer->minimumSizeHint().width()) << "the match count is not cut off";
}

TEST_F(MainWindowViewsTest, ANarrowWindowKeepsTheMatchCountWhole)
{
    waitForLibrary();
    test::TestClock::settle();
    auto* footer = window->findChild<FilterFooter*>();
    ASSERT_NE(footer, nullptr);
    window->resize(800, 600);
    test::TestClock::settle();
    EXPECT_GE(footer->width(), footer->minimumSizeHint().width());
    EXPECT_GE(window->sidebar()->width(), 190);
}

TEST_F(MainWindowViewsTest, PhotosThatLeaveTheLibraryLeaveTheSelection)
{
    waitForLibrary();
    root->focus().setID(QStringLiteral("A"));
    root->focus().setSelection({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    test::TestClock::settle();

    // Deleted elsewhere: the bar counts and acts on the photos that are left.
    photos.removeAsset(QStringLiteral("B"));
    root->reloadLibrary();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 2; }, 5000));
    test::TestClock::settle();
    EXPECT_EQ(root->focus().selection(), (QSet<QString>{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(window->grid()->groupBar()->findChildren<QLabel*>().value(0)->text(), QStringLiteral("2"));
    EXPECT_EQ(root->focus().id(), QStringLiteral("A"));
}

TEST_F(MainWindowViewsTest, TheTileSliderLeavesTheKeysWithTheGrid)
{
    waitForLibrary();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->grid()->tileGrid()->setFocus();
    test::TestClock::settle();
    QSlider* slider = window->thumbSlider();
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 4, slider->height() / 2));
    test::TestClock::settle();
    EXPECT_GT(slider->value(), 140) << "the click moved the slider";
    EXPECT_EQ(window->focusWidget(), window->grid()->tileGrid()) << "digits, x and c still reach the grid";
}

TEST_F(MainWindowViewsTest, AFilterClickLeavesTheKeysWithTheGrid)
{
    waitForLibrary();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->grid()->tileGrid()->setFocus();
    test::TestClock::settle();
    auto* row = window->sidebar()->findChild<FilterRow*>(QStringLiteral("condition-blurry"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    test::TestClock::settle();
    EXPECT_EQ(root->filters().feature(), Filters::Feature::blurry) << "the click chose a condition";
    EXPECT_EQ(window->focusWidget(), window->grid()->tileGrid()) << "digits, x and c still reach the grid";
}

TEST_F(MainWindowViewsTest, TheSidebarsPickersAndSliderLeaveTheKeysWithTheGridAndIgnoreTheWheel)
{
    waitForLibrary();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* panel = qobject_cast<FilterPanel*>(window->sidebar());
    ASSERT_NE(panel, nullptr);
    root->filters().setFeature(Filters::Feature::blurry);
    test::TestClock::settle();
    const double threshold = root->filters().threshold();
    QSlider* slider = panel->thresholdSlider();
    QComboBox* from = panel->yearRange()->findChild<QComboBox*>(QStringLiteral("fromYear"));
    ASSERT_TRUE(slider->isVisible());
    ASSERT_TRUE(from && from->isVisible() && from->count() > 1);

    // One wheel notch over each, as when the sidebar is scrolled past them.
    for (QWidget* control : {static_cast<QWidget*>(slider), static_cast<QWidget*>(from)}) {
        const QPointF at = QPointF(control->rect().center());
        QWheelEvent notch(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &notch);
        test::TestClock::settle();
    }
    EXPECT_EQ(root->filters().threshold(), threshold);
    EXPECT_EQ(root->filters().fromYear(), Filters::openFromYear) << "no year bound set by scrolling";

    // A click on either leaves the keyboard with the grid, so its arrows move
    // the grid's cursor, not the year or the threshold.
    window->grid()->tileGrid()->setFocus();
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
    test::TestClock::settle();
    EXPECT_EQ(window->focusWidget(), window->grid()->tileGrid());
    QTest::mouseClick(from, Qt::LeftButton);
    from->hidePopup();
    test::TestClock::settle();
    EXPECT_EQ(window->focusWidget(), window->grid()->tileGrid());
    const double clicked = root->filters().threshold();
    QTest::keyClick(window->focusWidget(), Qt::Key_Down);
    test::TestClock::settle();
    EXPECT_EQ(root->filters().fromYear(), Filters::openFromYear);
    EXPECT_EQ(root->filters().threshold(), clicked);
}

TEST_F(MainWindowViewsTest, ThePairModeShowsThePairReviewOverTheStoredBursts)
{
    ASSERT_TRUE(views);
    waitForLibrary();
    root->context()->insert(std::make_unique<Series>(QStringList{"A", "B", "C"}));
    ASSERT_FALSE(root->context()->save());
    test::TestClock::settle();

    root->setMode(RootView::Mode::pair);
    test::TestClock::settle();
    ASSERT_EQ(window->currentScreen(), views->pair());
    EXPECT_EQ(views->pair()->page(), PairView::Page::duel);
    EXPECT_EQ(root->focus().id(), QStringLiteral("A")) << "entering the mode focuses the champion";
    QTest::keyClick(views->pair(), Qt::Key_Right);
    test::TestClock::settle();
    EXPECT_EQ(root->focus().id(), QStringLiteral("B"));

    // Back in the grid, the review leaves the focus alone.
    root->setMode(RootView::Mode::grid);
    root->focus().setID(QStringLiteral("C"));
    test::TestClock::settle();
    EXPECT_EQ(root->focus().id(), QStringLiteral("C"));
}

TEST_F(MainWindowViewsTest, BulkConfirmationsAskTheirQuestionAsTheDialogsText)
{
    waitForLibrary();
    GridView* grid = window->grid();
    ASSERT_TRUE(grid);
    const QStringList all{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};

    cancelNextBox();
    grid->requestRating(4.0, all);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text, QStringLiteral("Rate all 3 photos in this filter 4?"));
    EXPECT_TRUE(asked->informative.isEmpty());
    EXPECT_NE(asked->title, asked->text);
    EXPECT_FALSE(grid->reviewsByID().contains(QStringLiteral("A"))) << "Cancel rates nothing";

    cancelNextBox();
    grid->markTargets();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text, QStringLiteral("Mark 3 photos for deletion?"));
    EXPECT_EQ(asked->informative,
              QStringLiteral("Nothing disappears yet. The photos go to the deletion review, "
                             "where you can unmark or delete them."));
}

TEST_F(MainWindowViewsTest, AJudgementTheStoreRefusesIsToldInTheStatusStrip)
{
    waitForLibrary();
    storeSql("CREATE TRIGGER refuseInsert BEFORE INSERT ON Review BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    root->focus().setID(QStringLiteral("A"));
    EXPECT_TRUE(gridKey(QStringLiteral("4")));
    EXPECT_FALSE(window->statusStrip()->noteText().isEmpty());
    EXPECT_FALSE(root->context()->hasChanges());
    EXPECT_TRUE(root->library().intendedRatings().isEmpty());

    storeSql("DROP TRIGGER refuseInsert;");
    root->focus().setID(QStringLiteral("B"));
    EXPECT_TRUE(gridKey(QStringLiteral("2")));
    EXPECT_TRUE(window->statusStrip()->noteText().isEmpty()) << "a stored judgement clears the note";
}

TEST_F(MainWindowViewsTest, TheCullViewLeftBehindNeverMovesTheGridsFocus)
{
    waitForLibrary();
    root->focus().setID(QStringLiteral("B"));
    root->setFullScreen(true);
    test::TestClock::settle();
    views->cull()->step(1);
    test::TestClock::settle();
    ASSERT_EQ(root->focus().id(), QStringLiteral("C")) << "while shown, the cull view writes the focus";
    QTest::keyClick(views->cull(), Qt::Key_Escape);
    ASSERT_FALSE(root->fullScreen());

    // A new order starts the cull view at its first photo, but only once it is shown again.
    root->focus().setID(QStringLiteral("B"));
    root->filters().setOrder(Filters::Order::worst);
    test::TestClock::settle();
    EXPECT_EQ(root->focus().id(), QStringLiteral("B"));
    root->filters().setOrder(Filters::Order::library);
    test::TestClock::settle();
    EXPECT_EQ(root->focus().id(), QStringLiteral("B"));

    // Rating under the "unrated" grade takes photos out of the list under the cull view too.
    root->filters().setGrades({Filters::Grade::unrated});
    test::TestClock::settle();
    root->focus().setID(QStringLiteral("A"));
    for (const QString& digit : {QStringLiteral("3"), QStringLiteral("5")}) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, digit);
        const QString before = root->focus().id();
        ASSERT_TRUE(window->grid()->handleKey(&event));
        const QString chosen = root->focus().id();
        EXPECT_NE(chosen, before) << "the grid moves on to the next photo";
        test::TestClock::settle();
        EXPECT_EQ(root->focus().id(), chosen) << "after " << digit.toStdString();
    }
}

} // namespace
} // namespace corvellane
