#include "ui/common/Appearance.h"
#include "ui/support/ContrastCheck.h"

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

// Every colour named for text reads at 4.5:1 or better on each ground the program
// draws text on, so a role can be retuned without a screen losing its words.
TEST(Appearance, TextRolesReadOnEveryGround)
{
    const QPalette palette = Appearance::darkPalette();
    const std::pair<const char*, QColor> grounds[] = {
        {"window", palette.color(QPalette::Window)}, {"base", palette.color(QPalette::Base)},
        {"raised", Appearance::raisedFill},          {"bar", Appearance::barFill},
        {"toolbar", Appearance::toolbarFill},        {"status strip", Appearance::statusFill},
    };
    const std::pair<const char*, QColor> inks[] = {
        {"primaryText", Appearance::primaryText},
        {"brightText", Appearance::brightText},
        {"chromeText", Appearance::chromeText},
        {"chromeSecondary", Appearance::chromeSecondary},
        {"chromeNote", Appearance::chromeNote},
        {"detailText", Appearance::detailText},
        {"placeholderText", Appearance::placeholderText},
        {"primaryLabel", Appearance::primaryLabel},
        {"secondaryLabel", Appearance::secondaryLabel},
        {"sidebarLabel", Appearance::sidebarLabel},
        {"secondaryText", Appearance::secondaryText()},
        {"tertiaryLabel", Appearance::tertiaryLabel},
        {"redText", Appearance::redText},
        {"accentText", Appearance::accentText},
        {"orange", Appearance::orange},
        {"yellow", Appearance::yellow},
        {"warningText", Appearance::warningText},
    };
    for (const auto& [groundName, ground] : grounds) {
        for (const auto& [inkName, ink] : inks)
            EXPECT_GE(test::contrastRatio(test::over(ink, ground), ground), 4.5) << inkName << " on the " << groundName;
    }
}
