#include "support/TestClock.h"
#include "ui/support/ProgramAppearance.h"
#include "ui/support/WindowTestSupport.h"

#include "app/RootView.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "photos/PhotoLibrary.h"
#include "ui/filters/FilterFooter.h"
#include "ui/grid/GridView.h"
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
#include <QTest>

#include <gtest/gtest.h>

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

    void settle()
    {
        test::TestClock::settle();
        QApplication::processEvents();
        if (QLayout* layout = window->layout())
            layout->activate();
        QApplication::processEvents();
    }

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
        settle();
        SCOPED_TRACE(state);
        EXPECT_EQ(window->size(), laptop);
        EXPECT_EQ(window->minimumSize(), startMinimum);
        EXPECT_LE(window->minimumSizeHint().width(), window->minimumWidth()) << "content wider than the minimum";
        EXPECT_LE(window->minimumSizeHint().height(), window->minimumHeight()) << "content taller than the minimum";
        // Columns change width only when the user drags them.
        if (window->isSidebarShown()) {
            EXPECT_EQ(window->sidebar()->width(), sidebarWidth);
        }
        if (window->isInspectorShown()) {
            EXPECT_EQ(window->focusedPreview()->width(), inspectorWidth);
        }
        const QRect inside = window->rect();
        StatusStrip* strip = window->statusStrip();
        EXPECT_TRUE(strip->isVisible());
        EXPECT_TRUE(inside.contains(QRect(strip->mapTo(window.get(), QPoint()), strip->size())));
        if (window->isSidebarShown()) {
            auto* footer = window->sidebar()->findChild<FilterFooter*>();
            ASSERT_TRUE(footer);
            EXPECT_TRUE(inside.contains(QRect(footer->mapTo(window.get(), QPoint()), footer->size())));
        }
    }

    // The group bar keeps its count and description whole; its buttons give
    // way first, and those it shows lie inside it.
    void expectWholeGroupBar()
    {
        QWidget* bar = window->grid()->groupBar();
        ASSERT_TRUE(bar->isVisible());
        for (QLabel* label : bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (label->isVisible()) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
        const QRect inside = bar->rect();
        for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->width() > 0) {
                EXPECT_TRUE(inside.contains(QRect(button->mapTo(bar, QPoint()), button->size())))
                    << button->text().toStdString();
            }
        }
    }

    const QSize laptop{1280, 720};
    QSize startMinimum;
    int sidebarWidth = 0;
    int inspectorWidth = 0;
    test::ProgramAppearance appearance;
};

TEST_F(WindowSizeTest, EveryScreenAndStateKeepsTheSizeAndMinimumAtLaptopSize)
{
    EXPECT_LE(startMinimum.width(), 900) << "both side columns shown";
    EXPECT_LE(startMinimum.height(), 600);
    expectSteady("start");

    root->focus().setID(QStringLiteral("A"));
    root->focus().setSelection({QStringLiteral("A")});
    expectSteady("one selected");
    root->focus().setSelection({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    expectSteady("three selected");
    expectWholeGroupBar();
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

TEST_F(WindowSizeTest, NarrowedTheSideColumnsGiveWayBeforeTheGridAndComeBackWidened)
{
    const int sidebar = window->sidebar()->width();
    const int inspector = window->focusedPreview()->width();
    window->resize(1000, 720);
    settle();
    EXPECT_EQ(window->sidebar()->width(), window->sidebar()->minimumWidth()) << "the sidebar at its narrowest";
    EXPECT_EQ(window->focusedPreview()->width(), window->focusedPreview()->minimumWidth())
        << "the inspector at its narrowest";
    EXPECT_GT(window->grid()->width(), 400) << "the grid keeps the rest";

    window->resize(laptop);
    settle();
    EXPECT_EQ(window->sidebar()->width(), sidebar);
    EXPECT_EQ(window->focusedPreview()->width(), inspector);
}

TEST(WindowStartingSize, FitsTheScreenBelowTheTitleBarAndNeverUnderTheMinimum)
{
    const struct
    {
        QSize available, expected;
    } cases[] = {
        {{1920, 1050}, {1280, 820}},
        {{1280, 773}, {1280, 733}}, // 1280 × 800 under a top panel
        {{1366, 738}, {1280, 698}}, // 1366 × 768
        {{800, 560}, MainWindow::minimumWindowSize},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::startingSize(c.available), c.expected)
            << c.available.width() << "×" << c.available.height();
}

TEST(WindowWording, TheTrashQuestionCountsInTheRightNumber)
{
    EXPECT_EQ(MainWindow::trashQuestion(1), QStringLiteral("Move 1 photo to the trash?"));
    EXPECT_EQ(MainWindow::trashQuestion(3), QStringLiteral("Move 3 photos to the trash?"));
}

TEST(WindowWording, TheSharedFolderChooserHasAShortTitleAndItsMessageInside)
{
    const std::unique_ptr<QFileDialog> dialog = SyncControl::makeChooserDialog(nullptr, QDir::tempPath());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose the shared folder"));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("chooserMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), SyncControl::chooserMessage);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
}

} // namespace
} // namespace corvellane
