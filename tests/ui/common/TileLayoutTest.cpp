#include "ui/common/TileLayout.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvellane;

namespace {

TileLayout::Params gridParams(int side, int header = 0)
{
    TileLayout::Params p;
    p.minSide = side;
    p.headerHeight = header;
    return p;
}

// The slow, obvious answers the layout's searches must agree with.
std::pair<qsizetype, qsizetype> scanWithin(const TileLayout& layout, int from, int to)
{
    qsizetype first = -1, end = -1;
    if (to <= from)
        return {0, 0};
    const bool row = layout.params().flow == TileLayout::Flow::row;
    for (qsizetype i = 0; i < layout.count(); ++i) {
        const QRect r = layout.itemRect(i);
        const int lo = row ? r.left() : r.top();
        const int hi = lo + layout.side();
        if (hi > from && lo < to) {
            if (first < 0)
                first = i;
            end = i + 1;
        }
    }
    return first < 0 ? std::pair<qsizetype, qsizetype>(0, 0) : std::pair(first, end);
}

} // namespace

TEST(TileLayoutTest, ColumnsFollowWidthAndTileSize)
{
    struct Case
    {
        int width;
        int side;
        int columns;
    };
    const Case cases[]
        = {{600, 140, 4}, {600, 280, 2}, {100, 140, 1}, {0, 140, 1}, {-5, 140, 1}, {289, 140, 2}, {288, 140, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(TileLayout::columnsFor(c.width, c.side, 3, 3), c.columns) << c.width << " " << c.side;
        EXPECT_EQ(TileLayout(gridParams(c.side), 10, {}, c.width).columns(), c.columns) << c.width << " " << c.side;
    }
}

TEST(TileLayoutTest, TilesFillTheirColumnsAsSquaresInsideTheMargins)
{
    const TileLayout layout(gridParams(140), 10, {}, 600);
    ASSERT_EQ(layout.columns(), 4);
    EXPECT_EQ(layout.side(), (600 - 6 - 9) / 4);
    const QRect first = layout.itemRect(0);
    const QRect fifth = layout.itemRect(4);
    EXPECT_EQ(first.width(), first.height());
    EXPECT_GE(first.left(), 3);
    EXPECT_EQ(first.top(), 3);
    EXPECT_EQ(fifth.left(), first.left());
    EXPECT_EQ(fifth.top(), first.bottom() + 1 + 3);
    EXPECT_LE(layout.itemRect(3).right(), 600 - 3);
    EXPECT_EQ(layout.contentSize().height(), 3 * layout.side() + 2 * 3 + 2 * 3);
    EXPECT_TRUE(layout.itemRect(10).isNull());
    EXPECT_TRUE(layout.itemRect(-1).isNull());
}

TEST(TileLayoutTest, SearchesAgreeWithAPlainScanForGridsSectionsAndRows)
{
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        TileLayout::Params params = gridParams(20 + int(random() % 60), int(random() % 30));
        std::vector<qsizetype> sections;
        qsizetype count = 0;
        if (round % 3 == 1) {
            const int n = 1 + int(random() % 6);
            for (int s = 0; s < n; ++s) {
                sections.push_back(qsizetype(random() % 9)); // empty sections too
                count += sections.back();
            }
        } else {
            count = qsizetype(random() % 40);
        }
        if (round % 3 == 2)
            params.flow = TileLayout::Flow::row;
        const TileLayout layout(params, count, sections, 80 + int(random() % 400));
        const int length = layout.params().flow == TileLayout::Flow::row ? layout.contentSize().width()
                                                                         : layout.contentSize().height();
        for (int probe = 0; probe < 40; ++probe) {
            const int from = int(random() % unsigned(length + 20)) - 10;
            const int to = from + int(random() % 200);
            EXPECT_EQ(layout.itemsWithin(from, to), scanWithin(layout, from, to))
                << "round " << round << " from " << from << " to " << to;
        }
        for (qsizetype i = 0; i < layout.count(); ++i) {
            const QRect r = layout.itemRect(i);
            const TileLayout::Hit hit = layout.hit(r.center(), -1000);
            EXPECT_EQ(hit.kind, TileLayout::Hit::Kind::tile);
            EXPECT_EQ(hit.index, i);
            if (i > 0) {
                EXPECT_FALSE(r.intersects(layout.itemRect(i - 1)));
            }
        }
        // The spacing between tiles hits nothing.
        if (layout.count() > 1 && params.flow == TileLayout::Flow::grid && layout.columns() > 1) {
            const QRect r = layout.itemRect(0);
            EXPECT_EQ(layout.hit(QPoint(r.right() + 2, r.center().y()), -1000).kind, TileLayout::Hit::Kind::none);
        }
    }
}

TEST(TileLayoutTest, SectionsStackHeadersAboveTheirRowsAndPinTheCurrentOne)
{
    // Three days of 5, 2 and 9 photos in a grid of 4 columns, headers 30 high.
    const TileLayout layout(gridParams(140, 30), 16, {5, 2, 9}, 600);
    ASSERT_EQ(layout.columns(), 4);
    const int stride = layout.side() + 3;
    const auto& s = layout.sections();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].top, 3);
    EXPECT_EQ(s[0].rowsTop, 3 + 30 + 3);
    EXPECT_EQ(s[0].rows, 2);
    EXPECT_EQ(s[1].top, s[0].rowsTop + 2 * stride);
    EXPECT_EQ(layout.itemRect(5).top(), s[1].rowsTop); // a new day starts a new row
    EXPECT_EQ(layout.itemRect(5).left(), layout.itemRect(0).left());
    EXPECT_EQ(layout.sectionOf(6), 1);
    EXPECT_EQ(layout.sectionOf(7), 2);
    EXPECT_EQ(layout.hit(QPoint(10, s[1].top + 5)).kind, TileLayout::Hit::Kind::header);
    EXPECT_EQ(layout.hit(QPoint(10, s[1].top + 5)).index, 1);

    // Scrolled into the first day's second row: its header is pinned at the top edge.
    const int offset = s[0].rowsTop + stride + 10;
    auto headers = layout.visibleHeaders(offset, 400);
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0].section, 0);
    EXPECT_EQ(headers[0].rect.top(), offset);
    EXPECT_EQ(headers[1].section, 1);
    // The pinned header covers the tiles under it for the pointer too.
    EXPECT_EQ(layout.hit(QPoint(10, offset + 5), offset).kind, TileLayout::Hit::Kind::header);

    // Just before the second header reaches the top, it pushes the first one up.
    const int pushing = s[1].top - 10;
    headers = layout.visibleHeaders(pushing, 400);
    EXPECT_EQ(headers[0].section, 0);
    EXPECT_EQ(headers[0].rect.top(), s[1].top - 30);
    headers = layout.visibleHeaders(s[2].top + 50, 400);
    EXPECT_EQ(headers[0].section, 2);
    EXPECT_EQ(headers.size(), 1u);
}

TEST(TileLayoutTest, ARowLaysTilesSideBySideAtTheirOwnSize)
{
    TileLayout::Params params;
    params.flow = TileLayout::Flow::row;
    params.minSide = 62;
    const TileLayout layout(params, 5, {}, 80);
    EXPECT_EQ(layout.side(), 62);
    EXPECT_EQ(layout.itemRect(0), QRect(3, 3, 62, 62));
    EXPECT_EQ(layout.itemRect(2), QRect(3 + 2 * 65, 3, 62, 62));
    EXPECT_EQ(layout.contentSize(), QSize(6 + 5 * 65 - 3, 68));
    const std::pair<qsizetype, qsizetype> firstTwo(0, 2);
    EXPECT_EQ(layout.itemsWithin(0, 100), firstTwo);
    EXPECT_EQ(layout.centringOffset(4, 100), layout.contentSize().width() - 100);
}

TEST(TileLayoutTest, AHundredThousandItemsLayOutWithoutOverflow)
{
    std::vector<qsizetype> days(1000, 100);
    const TileLayout layout(gridParams(140, 30), 100000, days, 1200);
    const QRect last = layout.itemRect(99999);
    EXPECT_EQ(last.bottom() + 1 + 3, layout.contentSize().height());
    const auto [first, end] = layout.itemsWithin(last.top() - 10, last.top() + 10);
    EXPECT_LE(first, 99999);
    EXPECT_EQ(end, 100000);
    EXPECT_EQ(layout.centringOffset(0, 800), 0);
}
