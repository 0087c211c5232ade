/*
 * Drives the main window through its toolbar, columns, menus and full-window screens, and checks
 * what is shown, what is enabled and what reaches the settings. The fixture adds three photos;
 * each test then calls open(), after any change to the photo service or the disk that the window
 * has to meet at its start. From there a test acts through the widgets, with clicks and keys, or
 * through root, and compares the window with root's state and the stored settings. Effects that
 * come later are brought about by turn(), by moving the test clock, or by waiting in real time.
 */
#include "support/TestClock.h"
#include "ui/support/WindowTestSupport.h"

#include "app/CorvellaneApp.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFolder.h"
#include "ui/common/AssetImage.h"
#include "ui/common/BusyButton.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/MainWindow.h"
#include "ui/window/Permission.h"
#include "ui/window/PreviewInspector.h"
#include "ui/window/StatusStrip.h"
#include "ui/window/SyncControl.h"
#include "update/UpdateCheck.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// Converts for the comparison macros, so that a failed check prints readable text for strings that
// hold characters such as the ellipsis.
std::string text(const QString& s)
{
    return s.toStdString();
}

class MainWindowLayoutTest : public test::WindowFixture
{
protected:
    MainWindowLayoutTest()
        : WindowFixture(true)
    {
    }
    void SetUp() override
    {
        // The base is set up first, then the photos are added. No window is opened here, so a test
        // can still change the service before open(). The paths lead to no real files, and the
        // test that computes fingerprints over the library counts on that.
        WindowFixture::SetUp();
        addPhotos({"A", "B", "C"}, QStringLiteral("/nowhere"));
    }

    // A widget placed on a QToolBar is shown and hidden through the action that wraps it, so
    // visibility has to be asked of that action and not of the widget. The search compares
    // widgetForAction() for each action in turn. It returns null for a widget that is not on the
    // toolbar, so toolbar() may pass only widgets that are there.
    QAction* toolbarItem(QWidget* widget) const
    {
        for (QAction* action : window->findChild<QToolBar*>(QStringLiteral("toolbar"))->actions()) {
            if (window->findChild<QToolBar*>(QStringLiteral("toolbar"))->widgetForAction(action) == widget)
                return action;
        }
        return nullptr;
    }

    // What the toolbar offers now, by name.
    QStringList toolbar() const
    {
        // The names are added in the order of these checks, not in their order on screen, so a
        // test can compare whole lists. Such a comparison also proves absence: {"modes", "sync"}
        // would mean that the way back, the tile size, the preview button and the fingerprints are
        // all hidden.
        QStringList shown;
        if (toolbarItem(window->findChild<QWidget*>(QStringLiteral("modePicker")))->isVisible())
            shown << QStringLiteral("modes");
        if (window->command(QStringLiteral("back"))->isVisible())
            shown << QStringLiteral("back");
        if (toolbarItem(window->thumbSlider())->isVisible())
            shown << QStringLiteral("tile size");
        if (window->command(QStringLiteral("inspector"))->isVisible())
            shown << QStringLiteral("preview");
        if (toolbarItem(window->fingerprintButton())->isVisible())
            shown << QStringLiteral("fingerprints");
        if (toolbarItem(window->syncControl())->isVisible())
            shown << QStringLiteral("sync");
        return shown;
    }

    // Lets work that was put off to a later turn run. Checks made before and after it tell an
    // immediate effect from a deferred one.
    static void turn() { test::TestClock::settle(); }

    // Bound while the object is being constructed, before SetUp() runs, so the base's constructor
    // must already have made testClock. The reference owns nothing.
    test::TestClock& clock = *testClock;
};

TEST_F(MainWindowLayoutTest, FullScreenAndCompareReplaceTheWorkspaceAndHideItsColumns)
{
    open();
    const QStringList workspace{"modes", "tile size", "preview", "fingerprints", "sync"};
    EXPECT_EQ(window->detail(), MainWindow::Detail::workspace);
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::grid));
    EXPECT_TRUE(window->isSidebarShown());
    EXPECT_TRUE(window->isInspectorShown());
    EXPECT_EQ(toolbar(), workspace);

    // A double click on the inspector's preview opens the focused photo full screen.
    root->focus().setID(QStringLiteral("B"));
    QTest::mouseDClick(window->focusedPreview()->inspector()->image(), Qt::LeftButton);
    EXPECT_TRUE(root->fullScreen());
    EXPECT_EQ(window->detail(), MainWindow::Detail::cull);
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::cull));
    EXPECT_FALSE(window->isSidebarShown());
    EXPECT_EQ(toolbar(), (QStringList{"back", "fingerprints", "sync"}));
    EXPECT_TRUE(window->statusStrip()->isVisible());
    EXPECT_EQ(window->command(QStringLiteral("back"))->toolTip(), QStringLiteral("esc"));

    // Escape goes back; the sidebar setting was never written.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(root->fullScreen());
    EXPECT_TRUE(window->isSidebarShown());
    EXPECT_FALSE(settings.contains(RootView::sidebarKey));
    EXPECT_EQ(toolbar(), workspace);

    // Compare takes precedence over full screen and shows the order's name.
    root->filters().setOrder(Filters::Order::day);
    root->setFullScreen(true);
    // The first argument becomes the queue and the second the pair on show. Closing the comparison
    // later clears the pair alone, which is why the queue still holds its two assets then.
    root->setCompare({*root->library().asset(QStringLiteral("A")), *root->library().asset(QStringLiteral("C"))},
                     RootView::ComparePair{QStringLiteral("A"), QStringLiteral("C")});
    EXPECT_EQ(window->detail(), MainWindow::Detail::compare);
    EXPECT_EQ(window->currentScreen(), window->compareView());
    EXPECT_EQ(window->compareView()->findChild<QLabel*>(QStringLiteral("orderName"))->text(), QStringLiteral("by day"));
    EXPECT_FALSE(window->isSidebarShown());
    EXPECT_FALSE(window->isInspectorShown());
    // The full-screen state is still on under the comparison: its way back shows.
    EXPECT_EQ(toolbar(), (QStringList{"back", "fingerprints", "sync"}));
    // Closing the comparison leaves the full-screen view, whose Escape goes back.
    QTest::mouseClick(window->compareView()->findChild<QToolButton*>(QStringLiteral("closeCompare")), Qt::LeftButton);
    EXPECT_FALSE(root->comparePair());
    EXPECT_TRUE(root->fullScreen());
    // Two assets were queued above, A and C, and ending the comparison must not drop them.
    EXPECT_EQ(root->compareQueue().size(), 2u) << "the queue stays";
    EXPECT_EQ(window->detail(), MainWindow::Detail::cull);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(root->fullScreen());
    EXPECT_TRUE(window->isSidebarShown());
    EXPECT_TRUE(window->isInspectorShown());

    // Without the full-screen state a comparison keeps the mode picker; its
    // close button ends it.
    root->setCompare({*root->library().asset(QStringLiteral("A")), *root->library().asset(QStringLiteral("C"))},
                     RootView::ComparePair{QStringLiteral("A"), QStringLiteral("C")});
    // The way back is missing here because full screen is off. The tile size and the preview
    // button are gone all the same, since they belong to the grid and not to a comparison.
    EXPECT_EQ(toolbar(), (QStringList{"modes", "fingerprints", "sync"}));
    QTest::mouseClick(window->compareView()->findChild<QToolButton*>(QStringLiteral("closeCompare")), Qt::LeftButton);
    EXPECT_FALSE(root->comparePair());
    EXPECT_EQ(window->detail(), MainWindow::Detail::workspace);
}

TEST_F(MainWindowLayoutTest, PairModeHasNoTileSizeNoPreviewButtonAndNoInspector)
{
    open();
    const auto segment = window->findChild<QWidget*>(QStringLiteral("modePicker"))->findChildren<QToolButton*>();
    // Stops the test before the indexes 0 and 1 are used on a list that might be shorter. The
    // order matters as well: the grid's button comes first and the pair button second.
    ASSERT_EQ(segment.size(), 2);
    EXPECT_EQ(segment[0]->defaultAction()->objectName(), QStringLiteral("mode.grid"));
    EXPECT_EQ(segment[1]->toolTip(), QStringLiteral("pair up"));
    QTest::mouseClick(segment[1], Qt::LeftButton);
    EXPECT_EQ(root->mode(), RootView::Mode::pair);
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::pair));
    EXPECT_EQ(toolbar(), (QStringList{"modes", "fingerprints", "sync"}));
    EXPECT_FALSE(window->isInspectorShown());
    // The mode hides the inspector without touching the stored wish, and that is why it comes back
    // by itself when the grid is chosen again below.
    EXPECT_FALSE(settings.contains(RootView::inspectorKey));
    // A report from the inspector column outside the grid is not the user's choice.
    window->reportInspector(false);
    // A write would land one turn after the report. Without this turn the check below would pass
    // even if the report were about to be stored.
    turn();
    EXPECT_FALSE(settings.contains(RootView::inspectorKey));

    QTest::mouseClick(segment[0], Qt::LeftButton);
    EXPECT_TRUE(window->isInspectorShown());
}

TEST_F(MainWindowLayoutTest, ColumnReportsAndTheirButtonsWriteTheSettings)
{
    open();
    // The user hides the sidebar: written one turn later, not during the report.
    window->reportSidebar(false);
    EXPECT_FALSE(settings.contains(RootView::sidebarKey));
    turn();
    // The fallback given here is the opposite of the expected value, so the check fails if nothing
    // was stored. The later check for true passes false for the same reason.
    EXPECT_FALSE(settings.boolValue(RootView::sidebarKey, true));
    EXPECT_FALSE(window->isSidebarShown());
    window->command(QStringLiteral("sidebar"))->trigger();
    turn();
    EXPECT_TRUE(settings.boolValue(RootView::sidebarKey, false));
    EXPECT_TRUE(window->isSidebarShown());
    // In full screen a report changes nothing.
    root->setFullScreen(true);
    // The stored value is true at this point. In full screen the sidebar is hidden by the layout,
    // so a report of false says nothing about what the user wants and the value has to survive it.
    window->reportSidebar(false);
    turn();
    EXPECT_TRUE(settings.boolValue(RootView::sidebarKey, false));
    root->setFullScreen(false);

    window->reportInspector(false);
    // Still true straight after the report, because the change waits for the next turn. The
    // preview button further down is checked without a turn in between.
    EXPECT_TRUE(root->inspectorVisible());
    turn();
    EXPECT_FALSE(root->inspectorVisible());
    EXPECT_FALSE(window->isInspectorShown());
    // The preview button inverts at once.
    window->command(QStringLiteral("inspector"))->trigger();
    EXPECT_TRUE(root->inspectorVisible());
    EXPECT_TRUE(window->isInspectorShown());
    EXPECT_EQ(window->command(QStringLiteral("inspector"))->toolTip(), QStringLiteral("Preview and metadata"));
}

TEST_F(MainWindowLayoutTest, TheTileSliderWritesTheGridSettingAndFollowsIt)
{
    open();
    QSlider* slider = window->thumbSlider();
    EXPECT_EQ(slider->minimum(), 80);
    EXPECT_EQ(slider->maximum(), 280);
    EXPECT_EQ(slider->value(), 140);
    EXPECT_EQ(slider->toolTip(), QStringLiteral("tile size"));
    // The slider gets the key event directly, and End takes it from 140 to its maximum of 280.
    // That value must then be found in the settings, which covers the way from the slider to the
    // grid setting.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(settings.doubleValue(RootView::thumbKey, 0), 280);
    // The opposite way: a size set on root moves the slider. 100 lies within the range of 80 to
    // 280, so the slider can show it unchanged.
    root->setThumbSize(100);
    EXPECT_EQ(slider->value(), 100);
}

TEST_F(MainWindowLayoutTest, TheFingerprintButtonIsBusyWhileFingerprintsAreComputed)
{
    open();
    BusyButton* button = window->fingerprintButton();
    EXPECT_EQ(button->toolTip(), QStringLiteral("Computes visual fingerprints for the whole library"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("compute fingerprints"));
    int runs = 0;
    // The button's usual action is replaced by a counter, so a click starts no computation and
    // runs tells how often the button let a click through.
    window->setFingerprintAction([&] { ++runs; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // The busy state is set by hand instead of by a running computation. A disabled button ignores
    // the mouse, so the second click leaves runs at 1.
    root->similarity().setWorking(true);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->spinnerShown());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    root->similarity().setWorking(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->spinnerShown());
}

// Out of the box the button runs the computation over the whole library; these
// photos have no files, so each one counts as failed.
TEST_F(MainWindowLayoutTest, TheFingerprintButtonComputesOverTheLibrary)
{
    open();
    BusyButton* button = window->fingerprintButton();
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // Settles at most 50 times, until the work has ended and a note exists. The note is needed as
    // a second condition, because isWorking() can also be false before the work has begun. The
    // upper bound turns a computation that never ends into failed checks instead of a hanging
    // test.
    for (int i = 0; i < 50 && (root->similarity().isWorking() || !root->similarity().note()); ++i)
        test::TestClock::settle();
    EXPECT_FALSE(root->similarity().isWorking());
    EXPECT_EQ(root->similarity().total(), 3);
    EXPECT_EQ(root->similarity().noteText(), QStringLiteral("Computed 0 fingerprints (3 failed). Bursts: 0."));
}

TEST_F(MainWindowLayoutTest, TheSyncMenuChoosesTheFolderAndSyncsNow)
{
    open();
    SyncControl* control = window->syncControl();
    EXPECT_EQ(control->toolTip(), QStringLiteral("sync"));
    QStringList starts;
    QString answer;
    // Takes the place of the folder dialog. It records the folder the dialog would start at and
    // returns answer, which is captured by reference, so each step below sets answer before it
    // triggers the item. As long as answer is untouched, the choice counts as cancelled.
    control->setChooser([&](const QString& start) {
        starts << start;
        return answer;
    });
    // No menu is popped up here, so the test rebuilds it by hand before reading the items. Items
    // are looked up by name each time and not kept across a rebuild, since some exist only in
    // certain states: there is no folder item without a folder and no summary before an exchange.
    control->rebuildMenu();
    EXPECT_FALSE(control->item(QStringLiteral("syncNow"))->isEnabled());
    EXPECT_EQ(text(control->item(QStringLiteral("chooseFolder"))->text()),
              text(QStringLiteral("choose shared folder\u2026")));
    EXPECT_FALSE(control->item(QStringLiteral("folder")));
    EXPECT_FALSE(control->item(QStringLiteral("summary")));

    // Cancelled: nothing changes.
    control->item(QStringLiteral("chooseFolder"))->trigger();
    EXPECT_EQ(starts.size(), 1);
    EXPECT_FALSE(settings.contains(SyncFolder::bookmarkKey));

    // A folder that cannot be kept: said, and nothing stored.
    answer = QDir(home.path()).filePath(QStringLiteral("no-such-folder"));
    control->item(QStringLiteral("chooseFolder"))->trigger();
    auto* problem = window->findChild<QMessageBox*>(QStringLiteral("sharedFolderProblem"));
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->informativeText().contains(QStringLiteral("cannot be read")));
    EXPECT_FALSE(settings.contains(SyncFolder::bookmarkKey));
    problem->close();

    // Chosen: remembered, no exchange started.
    QTemporaryDir shared;
    answer = shared.path();
    control->item(QStringLiteral("chooseFolder"))->trigger();
    EXPECT_TRUE(settings.contains(SyncFolder::bookmarkKey));
    EXPECT_FALSE(root->sync().isWorking());
    control->rebuildMenu();
    EXPECT_TRUE(control->item(QStringLiteral("syncNow"))->isEnabled());
    EXPECT_EQ(text(control->item(QStringLiteral("chooseFolder"))->text()),
              text(QStringLiteral("change shared folder\u2026")));
    EXPECT_EQ(control->item(QStringLiteral("folder"))->text(),
              QStringLiteral("folder: ") + QDir(shared.path()).dirName());

    // Sync now: busy while the exchange runs, then the star albums are read.
    photos.addAlbum(QStringLiteral("corvellane \u2605") + QStringLiteral("4"), {QStringLiteral("C")});
    // The exchange is replaced by one that sleeps for 5 on the test clock and then hands back a
    // ready result. It cannot finish until the test moves the clock, which leaves room to look at
    // the busy state. The text in the result is what the summary item shows afterwards.
    root->sync().exchangeStep = [](LibrarySync::Exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
        auto nap = Clock::sleep(5);
        co_await nap;
        co_return LibrarySync::ExchangeResult{true, QStringLiteral("read 1 file\nmerged 3 ratings"), std::nullopt};
    };
    control->item(QStringLiteral("syncNow"))->trigger();
    // One turn lets the triggered exchange start and reach its sleep. The clock has not moved, so
    // the control is certain to be busy in the checks that follow.
    turn();
    EXPECT_TRUE(control->isBusy());
    EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(control->spinnerShown());
    // 6 is past the sleep of 5, so the exchange ends within this call and so does the busy state.
    clock.advance(6);
    EXPECT_FALSE(control->isBusy());
    EXPECT_TRUE(control->isEnabled());
    auto stored = root->context()->fetchWhere<Review>(Review::AssetID, QStringLiteral("C")).objects;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front()->stars(), 4);
    control->rebuildMenu();
    ASSERT_TRUE(control->item(QStringLiteral("summary")));
    EXPECT_EQ(control->item(QStringLiteral("summary"))->text(), QStringLiteral("read 1 file\nmerged 3 ratings"));
    // With answer emptied this choice is cancelled again, so the folder in use stays, and the only
    // thing looked at is the start folder passed to the chooser.
    answer.clear();
    control->item(QStringLiteral("chooseFolder"))->trigger();
    EXPECT_EQ(starts.last(), shared.path()) << "the chooser starts at the folder in use";
}

TEST_F(MainWindowLayoutTest, ThePermissionScreenLeadsToTheLibraryOrSaysWhyNot)
{
    // Both are set before open(), because the first screen depends on the status. The second value
    // is the reply the coming request will get, here a refusal.
    photos.status = PhotoAuthorization::notDetermined;
    photos.answerToRequest = PhotoAuthorization::denied;
    open();
    Permission* screen = window->permission();
    ASSERT_TRUE(screen);
    EXPECT_EQ(window->currentScreen(), screen);
    EXPECT_EQ(screen->title(), QStringLiteral("Photo library access"));
    EXPECT_FALSE(screen->message().contains(QStringLiteral("Nothing leaves this device")))
        << "the shared folder and the update check do send data, when asked";
    EXPECT_FALSE(window->findChild<QToolBar*>(QStringLiteral("toolbar"))->isVisible());
    ASSERT_TRUE(screen->button());
    EXPECT_EQ(screen->button()->text(), QStringLiteral("Request access"));

    QTest::mouseClick(screen->button(), Qt::LeftButton);
    turn();
    // Asked for again after the turn, as the refusal may have put another screen in place of the
    // first. The old pointer is not used from here on.
    screen = window->permission();
    EXPECT_EQ(window->currentScreen(), screen);
    EXPECT_EQ(screen->title(), QStringLiteral("No access"));
    ASSERT_TRUE(screen->button()) << "a folder that went away can be chosen again";

    // Granted: the library layout, loading until the first fetch is published.
    photos.answerToRequest = PhotoAuthorization::authorized;
    // Without the hold the first fetch could be finished by the end of the turn, and the loading
    // screen would be gone before it is checked.
    photos.holdFetches = true;
    QTest::mouseClick(screen->button(), Qt::LeftButton);
    turn();
    EXPECT_EQ(window->currentScreen(), window->loadingScreen());
    EXPECT_TRUE(window->findChild<QToolBar*>(QStringLiteral("toolbar"))->isVisible());
    photos.releaseFetch();
    // Once the fetch is released, the load ends in its own time. The wait keeps the event loop
    // running until the grid appears, for at most 5000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->currentScreen() == window->screen(RootView::Mode::grid); }, 5000));
}

TEST_F(MainWindowLayoutTest, AnEmptyLibrarySaysSoAndALimitedOneShowsTheLibrary)
{
    // Takes the fixture's photos out again before open(), so that the very first load finds
    // nothing.
    for (const char* id : {"A", "B", "C"})
        photos.removeAsset(QString::fromLatin1(id));
    photos.status = PhotoAuthorization::limited;
    open();
    EXPECT_EQ(window->currentScreen(), window->emptyScreen());
    EXPECT_EQ(window->emptyScreen()->findChild<QLabel*>(QStringLiteral("title"))->text(),
              QStringLiteral("No photos here"));
    EXPECT_TRUE(window->findChild<QToolBar*>(QStringLiteral("toolbar"))->isVisible());
    EXPECT_TRUE(window->statusStrip()->isVisible());

    Asset arrived;
    arrived.localIdentifier = QStringLiteral("D");
    arrived.path = QStringLiteral("/nowhere/D.jpg");
    // The photo arrives while the window is open, as a change the library has to notice by itself.
    // After the quiet spell the rebuild still needs time, so the count is waited for, up to 5000
    // ms, and the screen is checked only then.
    photos.userInserts(arrived);
    clock.advance(0.5); // the library's quiet spell before it rebuilds
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 1; }, 5000));
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::grid));
}

TEST_F(MainWindowLayoutTest, AStoreInMemoryIsToldInTheWindow)
{
    QDir().mkpath(CorvellaneApp::storeURL()); // a folder where the store file should be
    open();
    ASSERT_TRUE(app->storeInMemory());
    // open() leaves the banner hidden even though the store is in memory. The test passes the
    // application's finding on to the window itself, and only that call shows the banner.
    EXPECT_FALSE(window->storeBanner()->isVisible());
    window->setStoreProblem(app->storeProblem(), app->storeInMemory());
    EXPECT_TRUE(window->storeBanner()->isVisible());
    EXPECT_TRUE(window->storeBanner()
                    ->findChild<QLabel*>(QStringLiteral("storeBannerText"))
                    ->text()
                    .contains(QStringLiteral("in memory only")));
    QTest::mouseClick(window->storeBanner()->findChild<QToolButton*>(QStringLiteral("dismissBanner")), Qt::LeftButton);
    EXPECT_FALSE(window->storeBanner()->isVisible());
}

} // namespace
} // namespace corvellane
