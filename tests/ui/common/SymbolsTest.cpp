#include "ui/common/Symbols.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace corvellane;

namespace {

int inkIn(const QImage& image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 100;
    return ink;
}

QImage drawn(const QString& name)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Symbols::draw(painter, name, QRectF(0, 0, 32, 32), Qt::white);
    return image;
}

} // namespace

TEST(SymbolsTest, EveryNameTheViewsUseHasAGlyphInTheFont)
{
    ASSERT_TRUE(Symbols::isAvailable());
    // Every symbol name the screens of this program draw.
    const QStringList used = {"arrow.left.arrow.right",
                              "arrow.triangle.2.circlepath",
                              "arrow.uturn.backward",
                              "arrow.uturn.backward.circle.fill",
                              "bolt.fill",
                              "checkmark.circle",
                              "checkmark.circle.fill",
                              "chevron.down",
                              "chevron.left",
                              "chevron.right",
                              "circle",
                              "circle.slash",
                              "circle.slash.fill",
                              "ellipsis.circle",
                              "exclamationmark.triangle.fill",
                              "folder",
                              "folder.badge.plus",
                              "heart.fill",
                              "hourglass",
                              "icloud.and.arrow.down",
                              "icloud.slash",
                              "largecircle.fill.circle",
                              "line.3.horizontal.decrease.circle",
                              "lock.fill",
                              "magnifyingglass",
                              "photo.on.rectangle",
                              "photo.on.rectangle.angled",
                              "rectangle.on.rectangle",
                              "scope",
                              "sidebar.trailing",
                              "square.and.arrow.down",
                              "square.grid.2x2",
                              "square.on.square.dashed",
                              "square.stack.3d.down.right",
                              "square.stack.3d.down.right.fill",
                              "star",
                              "star.fill",
                              "star.slash",
                              "star.slash.fill",
                              "trash",
                              "trash.fill",
                              "wand.and.stars",
                              "xmark.circle.fill"};
    EXPECT_EQ(Symbols::names(), [&] {
        QStringList s = used;
        s.sort();
        return s;
    }());
    const QFontMetrics metrics(Symbols::font(24));
    for (const QString& name : used) {
        const auto glyph = Symbols::glyph(name);
        ASSERT_TRUE(glyph) << name.toStdString();
        EXPECT_TRUE(metrics.inFontUcs4(glyph->codePoint)) << name.toStdString();
        EXPECT_GT(inkIn(drawn(name)), 20) << name.toStdString();
    }
}

TEST(SymbolsTest, ASlashedFormDiffersFromThePlainOneAndUnknownNamesDrawNothing)
{
    EXPECT_NE(drawn("star.slash"), drawn("star"));
    EXPECT_EQ(inkIn(drawn("no.such.symbol")), 0);
    EXPECT_TRUE(Symbols::icon(u"no.such.symbol", Qt::white).isNull());
    const QIcon icon = Symbols::icon(u"trash.fill", Qt::red, 16);
    ASSERT_FALSE(icon.isNull());
    const QImage normal = icon.pixmap(16, QIcon::Normal).toImage();
    EXPECT_GT(inkIn(normal), 10);
}
