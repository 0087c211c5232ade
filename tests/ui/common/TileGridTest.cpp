#include "ui/common/TileGrid.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

using namespace corvellane;

namespace {

class Recorder : public TileGrid::Delegate
{
public:
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override
    {
        painted.insert(index);
        painter.fillRect(rect, Qt::red);
    }
    void paintHeader(QPainter& painter, qsizetype section, const QRect& rect, bool) override
    {
        headers.push_back({section, rect});
        painter.fillRect(rect, Qt::blue);
    }
    void shownItemsChanged(qsizetype first, qsizetype end) override
    {
        shown = {first, end};
        ++shownChanges;
    }

    std::set<qsizetype> painted;
    std::vector<std::pair<qsizetype, QRect>> headers;
    std::pair<qsizetype, qsizetype> shown{-1, -1};
    int shownChanges = 0;
};

class TileGridTest : public ::testing::Test
{
protected:
    TileGridTest()
    {
        grid.setDelegate(&recorder);
        TileLayout::Params params;
        params.minSide = 100;
        params.headerHeight = 30;
        grid.setParams(params);
        grid.resize(430, 300);
    }
    void paint()
    {
        recorder.painted.clear();
        recorder.headers.clear();
        lastShot = grid.viewport()->grab().toImage();
        ASSERT_FALSE(recorder.painted.empty());
    }

    Recorder recorder;
    TileGrid grid;
    QImage lastShot;
};

} // namespace

TEST_F(TileGridTest, PaintsOnlyTheTilesOnScreenAndTellsWhichAreShown)
{
    grid.setItems(100000);
    grid.show();
    paint();
    const int columns = grid.tileLayout().columns();
    ASSERT_GE(columns, 3);
    EXPECT_EQ(*recorder.painted.begin(), 0);
    EXPECT_LT(*recorder.painted.rbegin(), qsizetype(columns * 4));
    EXPECT_EQ(recorder.shown.first, 0);

    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    paint();
    EXPECT_EQ(*recorder.painted.rbegin(), 99999);
    EXPECT_GT(*recorder.painted.begin(), 99999 - qsizetype(columns * 4));
    EXPECT_EQ(recorder.shown.second, 100000);

    // Hidden, nothing counts as shown.
    grid.hide();
    EXPECT_EQ(recorder.shown, std::make_pair(qsizetype(0), qsizetype(0)));
    grid.show();
    EXPECT_EQ(recorder.shown.second, 100000);
}

TEST_F(TileGridTest, ClicksAndDoubleClicksNameTheTileUnderThePointer)
{
    grid.setItems(20);
    grid.show();
    QSignalSpy clicked(&grid, &TileGrid::tileClicked);
    QSignalSpy doubled(&grid, &TileGrid::tileDoubleClicked);
    const QRect second = grid.tileRect(1);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, second.center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].value<qsizetype>(), 1);
    EXPECT_EQ(clicked[0][1].value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, grid.tileRect(2).center());
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled[0][0].value<qsizetype>(), 2);
    // The gap between tiles is nobody's.
    clicked.clear();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(second.left() - 2, second.center().y()));
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(TileGridTest, TheCurrentSectionsHeaderStaysPinnedAtTheTop)
{
    grid.setItems(40, {20, 20});
    grid.show();
    const auto& sections = grid.tileLayout().sections();
    grid.verticalScrollBar()->setValue(sections[0].rowsTop + 150);
    paint();
    ASSERT_FALSE(recorder.headers.empty());
    // Drawn last, over the tiles, at the very top.
    EXPECT_EQ(recorder.headers.back().first, 0);
    EXPECT_EQ(recorder.headers.back().second.top(), 0);
    EXPECT_EQ(lastShot.pixelColor(5, 5), QColor(Qt::blue));

    QSignalSpy header(&grid, &TileGrid::headerClicked);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_EQ(header.count(), 1);
    EXPECT_EQ(header[0][0].value<qsizetype>(), 0);
    EXPECT_EQ(header[0][1].toPoint(), QPoint(40, 10));
}

TEST_F(TileGridTest, CentresAnItemAndKeepsTheFirstRowAcrossANewTileSize)
{
    grid.setItems(1000);
    grid.show();
    grid.centreOn(500);
    const QRect rect = grid.tileRect(500);
    EXPECT_NEAR(rect.center().y(), grid.viewport()->height() / 2, 2);
    const qsizetype top = grid.tileLayout().itemsWithin(grid.scrollOffset(), INT_MAX).first;

    TileLayout::Params bigger = grid.params();
    bigger.minSide = 180;
    grid.setParams(bigger);
    const qsizetype after = grid.tileLayout().itemsWithin(grid.scrollOffset(), INT_MAX).first;
    EXPECT_LE(after, top);
    EXPECT_GT(after + grid.tileLayout().columns(), top);

    grid.centreOn(999, 50); // animated
    EXPECT_TRUE(grid.isAnimating());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid.isAnimating(); }, 2000));
    EXPECT_EQ(grid.scrollOffset(), grid.verticalScrollBar()->maximum());
}

TEST_F(TileGridTest, AKeyTheHandlerLeavesGoesOnToTheParent)
{
    QWidget parent;
    grid.setParent(&parent);
    int handled = 0;
    grid.keyHandler = [&](QKeyEvent* event) {
        if (event->key() == Qt::Key_A) {
            ++handled;
            return true;
        }
        return false;
    };
    parent.show();
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&grid, &a);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(a.isAccepted());
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(&grid, &b);
    EXPECT_FALSE(b.isAccepted());
    grid.setParent(nullptr);
}
