/*
 * Checks where the flow layout puts items and how high it becomes, first on bare sizes, then on
 * real labels in a host widget. The gap is 4 in both tests, between neighbours and between rows.
 */
#include "ui/metadata/FlowLayout.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace corvellane;
using Placement = FlowLayout::Placement;

// A placement holds the item's index, x, y and a height. An item stays in the row if it ends at
// the edge: 46 + 4 + 50 = 100 fits, while 46 + 4 + 51 = 101 wraps to y = 10 + 4 = 14.
TEST(FlowLayout, ArrangesRowsByTheStrictEdgeRule)
{
    struct Case
    {
        const char* name;
        std::vector<QSize> sizes;
        int width;
        std::vector<Placement> expected;
    };
    const Case cases[] = {
        {"nothing", {}, 100, {}},
        {"exactly to the edge stays", {{46, 10}, {50, 10}}, 100, {{0, 0, 0, 10}, {1, 50, 0, 10}}},
        {"one point more wraps", {{46, 10}, {51, 10}}, 100, {{0, 0, 0, 10}, {1, 0, 14, 10}}},
        {"too wide sits alone at 0",
         {{10, 10}, {300, 10}, {10, 10}},
         100,
         {{0, 0, 0, 10}, {1, 0, 14, 10}, {2, 0, 28, 10}}},
        {"first item never moves", {{300, 10}}, 100, {{0, 0, 0, 10}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlowLayout::arrange(c.sizes, c.width, 4), c.expected) << c.name;
}

TEST(FlowLayout, HeightForWidthIsTheBottomOfTheLastRowAndPlacesItems)
{
    QWidget host;
    auto* flow = new FlowLayout(4, &host);
    EXPECT_EQ(flow->heightForWidth(200), 0);
    EXPECT_EQ(flow->sizeHint().width(), FlowLayout::defaultWidth);

    QList<QLabel*> labels;
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(&host);
        label->setFixedSize(60, 20);
        flow->addWidget(label);
        labels.append(label);
    }
    EXPECT_EQ(flow->heightForWidth(200), 20); // 60 + 4 + 60 + 4 + 60 = 188
    // Two labels take 124 of the 150 points and a third would need 188, so the height is 20 + 4 +
    // 20 = 44.
    EXPECT_EQ(flow->heightForWidth(150), 44); // two rows
    flow->setGeometry(QRect(0, 0, 150, 44));
    EXPECT_EQ(labels[1]->geometry(), QRect(64, 0, 60, 20));
    EXPECT_EQ(labels[2]->geometry(), QRect(0, 24, 60, 20));
}
