#include "ui/support/CullViewTestSupport.h"

#include "ui/common/Thumbnail.h"
#include "ui/cull/FilmStrip.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>

using namespace corvellane;

namespace {

class FilmStripTest : public test::CullFixture
{
protected:
    void makeStrip(int count)
    {
        makeLibrary(count);
        strip = std::make_unique<FilmStrip>(&library, &monitor);
        strip->setSide(62);
        strip->resize(600, strip->height());
        strip->setAssets(filters->apply({}, features));
        strip->show();
        processEvents();
    }
    void waitForCentring()
    {
        QTest::qWait(FilmStrip::centreDelayMs + FilmStrip::centreAnimationMs + 60);
        // On a loaded machine the animation can run late: wait until the row stops moving.
        const QScrollBar* bar = strip->tileGrid()->horizontalScrollBar();
        QElapsedTimer waited;
        waited.start();
        for (int last = -1; bar->value() != last && waited.elapsed() < 3000;) {
            last = bar->value();
            QTest::qWait(60);
        }
        processEvents();
    }
    std::unique_ptr<FilmStrip> strip;
};

} // namespace

TEST_F(FilmStripTest, AnEmptyListKeepsTheFullHeightAndScrollsNowhere)
{
    makeStrip(0);
    EXPECT_EQ(strip->height(), 66);
    strip->setIndex(3);
    waitForCentring();
    EXPECT_EQ(strip->centrings(), 0);
}

TEST_F(FilmStripTest, AQuickRunOfStepsScrollsOnceToTheLast)
{
    makeStrip(200);
    // A new list centres its current tile too; on a slow machine that may already have run.
    waitForCentring();
    const int before = strip->centrings();
    for (int i = 1; i <= 10; ++i)
        strip->setIndex(100 + i);
    waitForCentring();
    EXPECT_EQ(strip->centrings(), before + 1);
    TileGrid* tiles = strip->tileGrid();
    const QRect current = tiles->tileRect(110);
    EXPECT_NEAR(current.center().x(), tiles->viewport()->width() / 2, tiles->tileLayout().side());
    // A position outside the list (a list shrinking under it) scrolls nowhere.
    strip->setIndex(500);
    waitForCentring();
    EXPECT_EQ(strip->centrings(), before + 1);
}

TEST_F(FilmStripTest, ClickingATilePicksItAndTilesDrawNoStars)
{
    makeStrip(20);
    rateElsewhere({idOf(2)}, 5);
    strip->setIndex(2);
    strip->setMarked({idOf(3)});
    QSignalSpy picked(strip.get(), &FilmStrip::picked);
    TileGrid* tiles = strip->tileGrid();
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, tiles->tileRect(2).center());
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, tiles->tileRect(4).center());
    ASSERT_EQ(picked.count(), 2);
    EXPECT_EQ(picked[0][0].value<qsizetype>(), 2);
    EXPECT_EQ(picked[1][0].value<qsizetype>(), 4);

    strip->grab(); // paints every tile on screen
    ASSERT_TRUE(strip->thumbnail(idOf(2)));
    EXPECT_EQ(strip->thumbnail(idOf(2))->lastLook().rating, 0);
    EXPECT_TRUE(strip->thumbnail(idOf(2))->lastLook().isFocus);
    EXPECT_TRUE(strip->thumbnail(idOf(3))->lastLook().isMarkedForDeletion);
    EXPECT_FALSE(strip->thumbnail(idOf(3))->lastLook().isFocus);
}

TEST_F(FilmStripTest, AHoveredTileShowsItsBadge)
{
    makeStrip(20);
    strip->setBadge([](const QString&) { return std::optional<QString>(QStringLiteral("0.42")); });
    strip->setIndex(0);
    TileGrid* tiles = strip->tileGrid();
    QTest::mouseMove(tiles->viewport(), tiles->tileRect(3).center());
    processEvents();
    EXPECT_EQ(tiles->hoveredTile(), 3);
    strip->grab();
    ASSERT_TRUE(strip->thumbnail(idOf(3)));
    EXPECT_TRUE(strip->thumbnail(idOf(3))->lastLook().hovering);
    EXPECT_FALSE(strip->thumbnail(idOf(4))->lastLook().hovering);
    EXPECT_EQ(strip->thumbnail(idOf(3))->lastLook().badge, QStringLiteral("0.42"));
}
