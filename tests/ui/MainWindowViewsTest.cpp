#include "TestClock.h"

#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "ui/CompareView.h"
#include "ui/CullView.h"
#include "ui/DeletionReview.h"
#include "ui/GridView.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowViews.h"
#include "update/UpdateCheck.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// The real views in the window's places, driven as the program drives them.
class MainWindowViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        for (const char* id : {"A", "B", "C"}) {
            Asset asset;
            asset.localIdentifier = QString::fromLatin1(id);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(asset.localIdentifier);
            asset.creationDate = 1'600'000'000.0;
            photos.addAsset(asset);
        }
        app = std::make_unique<CorvellaneApp>();
        root = std::make_unique<RootView>(app->container(), &photos, settings);
        window = std::make_unique<MainWindow>(*root, updates);
        views = MainWindowViews::install(*window);
        window->show();
        root->start();
        test::TestClock::settle();
    }
    void TearDown() override
    {
        window.reset();
        root.reset();
        app.reset();
        test::TestClock::settle();
        qputenv("XDG_DATA_HOME", previous);
    }

    test::TestClock clock;
    QTemporaryDir home;
    QByteArray previous;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryPhotoService photos;
    UpdateCheck updates;
    std::unique_ptr<CorvellaneApp> app;
    std::unique_ptr<RootView> root;
    std::unique_ptr<MainWindow> window;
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

} // namespace
} // namespace corvellane
