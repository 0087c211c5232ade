#include "ui/common/Appearance.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace corvellane;

TEST(Appearance, ChipsSitInsetAtTheirCornerAndMakeRoomForASymbol)
{
    QImage canvas(400, 300, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const QRect area = canvas.rect();

    Appearance::Chip plain;
    plain.text = QStringLiteral("fetching from iCloud");
    const QRect topLeft = Appearance::drawChip(painter, area, Qt::AlignTop | Qt::AlignLeft, plain);
    EXPECT_EQ(topLeft.topLeft(), QPoint(10, 10));

    Appearance::Chip withSymbol = plain;
    withSymbol.symbol = QStringLiteral("icloud.and.arrow.down");
    const QRect bottomRight = Appearance::drawChip(painter, area, Qt::AlignBottom | Qt::AlignRight, withSymbol);
    EXPECT_EQ(bottomRight.bottomRight(), QPoint(area.right() - 10, area.bottom() - 10));

    // Same caption font for both: same height; the symbol adds a glyph and a gap.
    const QFontMetrics metrics(Appearance::chipFont(painter.font(), plain));
    EXPECT_EQ(bottomRight.height(), topLeft.height());
    EXPECT_EQ(bottomRight.width(), topLeft.width() + metrics.height() + 4);
    EXPECT_LT(Appearance::chipFont(painter.font(), plain).pointSizeF(), painter.font().pointSizeF());
}

TEST(Appearance, StyleSheetColoursCarryTheAlphaOutOf255)
{
    // A style sheet reads rgba's fourth value as 0–255: the secondary text is 60 %.
    EXPECT_EQ(Appearance::css(Appearance::secondaryText()), QStringLiteral("rgba(235, 235, 245, 153)"));
    EXPECT_EQ(Appearance::css(Appearance::brightText), QStringLiteral("rgba(235, 235, 235, 255)"));
}
