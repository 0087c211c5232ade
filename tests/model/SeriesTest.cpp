#include "model/Series.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

TEST(SeriesKey, IsTheDigestOfTheSortedIdentifiers)
{
    const auto sha = [](const QByteArray& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    };
    EXPECT_EQ(Series::key({}), sha(""));
    EXPECT_EQ(Series::key({QStringLiteral("b"), QStringLiteral("a")}), sha("a\nb"));
    EXPECT_EQ(Series::key({QStringLiteral("a"), QStringLiteral("b")}),
              Series::key({QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(Series::key({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("a")}), sha("a\na\nb"));
    // Code point order: U+FF21 comes before U+1F600, although its UTF-16 unit is larger.
    EXPECT_EQ(Series::key({QStringLiteral("😀"), QStringLiteral("Ａ")}), sha("Ａ\n😀"));
}

} // namespace
} // namespace corvellane
