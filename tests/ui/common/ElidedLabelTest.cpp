#include "ui/common/ElidedLabel.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// A label that may take two lines: it takes a second before it cuts, breaks
// a word only when one is longer than a line (a path), and ends the last line
// it may take in "…" when the text needs more.
TEST(ElidedLabel, TwoLinesWrapBeforeTheyCut)
{
    ElidedLabel label;
    label.setMaximumLines(2);
    const QFontMetrics metrics(label.font());
    const int width = metrics.horizontalAdvance(QStringLiteral("x")) * 40;
    const int line = metrics.lineSpacing();
    // No place to break between words.
    const QString path = QStringLiteral("Holiday_2023_").repeated(5) + QStringLiteral("IMG_0001.jpg.xmp");
    struct Case
    {
        const char* name;
        QString text;
        int lines; // taken at the width
        bool elided;
    };
    const Case cases[] = {
        {"short", QStringLiteral("3 photos"), 1, false},
        {"two lines of words", QStringLiteral("words of a note ").repeated(4).trimmed(), 2, false},
        {"a path longer than a line", path, 2, false},
        {"more than two lines", QStringLiteral("words of a note ").repeated(12).trimmed(), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label.setText(c.text);
        EXPECT_EQ(label.heightForWidth(width), c.lines * line);
        label.resize(width, label.heightForWidth(width));
        EXPECT_EQ(label.isElided(), c.elided) << label.shownText().toStdString();
        if (c.elided) {
            EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
            EXPECT_EQ(label.elidedTip(), c.text);
        } else {
            EXPECT_EQ(label.shownText(), c.text);
        }
    }
    EXPECT_GT(metrics.horizontalAdvance(path), width) << "the path needs a break inside it";
}

} // namespace
} // namespace corvellane
