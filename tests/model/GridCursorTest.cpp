#include "model/GridCursor.h"

#include "model/Focus.h"
#include "model/PhotoListSupport.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using test::joined;
using test::photoList;
using Arrow = GridCursor::Arrow;

TEST(GridCursor, ArrowsMoveByOneOrARowClampedToTheListAndSelectOnlyTheTarget)
{
    // Ten photos in rows of four:  a b c d / e f g h / i j
    struct Case
    {
        const char* focus; // empty: no focus
        Arrow arrow;
        int columns;
        const char* expected;
    };
    const Case cases[] = {
        {"c", Arrow::right, 4, "d"}, {"c", Arrow::left, 4, "b"}, {"c", Arrow::down, 4, "g"},
        {"g", Arrow::up, 4, "c"},    {"b", Arrow::up, 4, "a"}, // above the first row: the first photo
        {"h", Arrow::down, 4, "j"}, // below the last full row: the last photo
        {"a", Arrow::left, 4, "a"}, // no wrapping at either end
        {"j", Arrow::right, 4, "j"}, {"", Arrow::right, 4, "b"}, // no focus: from the first photo
        {"z", Arrow::down, 4, "e"}, // focus filtered out: likewise
        {"c", Arrow::down, 0, "d"}, // a grid not laid out yet counts one column
    };
    for (const Case& c : cases) {
        Focus focus;
        GridCursor cursor(&focus);
        cursor.setList(photoList(QStringLiteral("abcdefghij")));
        focus.setID(QString::fromLatin1(c.focus));
        focus.setSelection({QStringLiteral("a"), QStringLiteral("i")});
        cursor.move(GridCursor::delta(c.arrow, c.columns));
        EXPECT_EQ(focus.id(), QString::fromLatin1(c.expected)) << c.focus << " by " << int(c.arrow);
        EXPECT_EQ(joined(focus.selection()), QString::fromLatin1(c.expected)) << c.focus;
    }
}

TEST(GridCursor, AnEmptyListHasNoCurrentPhotoAndMovesNothing)
{
    Focus focus;
    focus.setID(QStringLiteral("a"));
    focus.setSelection({QStringLiteral("a")});
    GridCursor cursor(&focus);
    EXPECT_FALSE(cursor.current());
    EXPECT_EQ(cursor.move(1), -1);
    EXPECT_EQ(focus.id(), QStringLiteral("a"));
    EXPECT_EQ(joined(focus.selection()), QStringLiteral("a"));
}

TEST(GridCursor, CurrentIsTheFocusedPhotoElseTheFirst)
{
    Focus focus;
    GridCursor cursor(&focus);
    cursor.setList(photoList(QStringLiteral("abc")));
    EXPECT_EQ(cursor.current()->localIdentifier, QStringLiteral("a"));
    focus.setID(QStringLiteral("c"));
    EXPECT_EQ(cursor.current()->localIdentifier, QStringLiteral("c"));
    focus.setID(QStringLiteral("gone"));
    EXPECT_EQ(cursor.current()->localIdentifier, QStringLiteral("a"));
}

TEST(GridCursor, PositionsFollowANewListNotTheRememberedOne)
{
    Focus focus;
    GridCursor cursor(&focus);
    cursor.setList(photoList(QStringLiteral("abcde")));
    focus.setID(QStringLiteral("c"));
    EXPECT_EQ(cursor.indexOf(QStringLiteral("c")), 2);
    // The same photos reordered: "c" moved, and a step goes from where it is now.
    cursor.setList(photoList(QStringLiteral("cabde")));
    EXPECT_EQ(cursor.indexOf(QStringLiteral("c")), 0);
    cursor.move(1);
    EXPECT_EQ(focus.id(), QStringLiteral("a"));
}

TEST(GridCursor, AMoveOverAnEarlierListStepsWithinThatList)
{
    // A rating key steps on in the list as it was when the key was pressed,
    // though the rating has since taken the photo out of the current list.
    Focus focus;
    GridCursor cursor(&focus);
    const auto before = photoList(QStringLiteral("abcd"));
    cursor.setList(before);
    focus.setID(QStringLiteral("b"));
    cursor.setList(photoList(QStringLiteral("acd")));
    EXPECT_EQ(cursor.moveIn(before, 1), 2);
    EXPECT_EQ(focus.id(), QStringLiteral("c"));
}

TEST(GridCursor, ClicksPickToggleAndExtend)
{
    struct Case
    {
        const char* name;
        const char* focus;
        const char* selection;
        char action; // p pick, t toggle, e extend
        const char* clicked;
        const char* expectedFocus;
        const char* expectedSelection;
    };
    const Case cases[] = {
        {"pick drops the selection", "b", "bd", 'p', "e", "e", "e"},
        {"toggle adds and focuses", "b", "b", 't', "d", "d", "bd"},
        {"toggle removes and keeps the focus", "d", "bd", 't', "d", "d", "b"},
        {"extend forwards keeps the rest", "b", "bf", 'e', "d", "b", "bcdf"},
        {"extend backwards", "e", "", 'e', "c", "e", "cde"},
        {"extend onto the focus", "c", "", 'e', "c", "c", "c"},
        {"extend without focus picks", "", "a", 'e', "d", "d", "d"},
        {"extend from a filtered-out focus picks", "z", "z", 'e', "d", "d", "d"},
        {"extend to a photo not listed picks it", "b", "b", 'e', "y", "y", "y"},
    };
    for (const Case& c : cases) {
        Focus focus;
        GridCursor cursor(&focus);
        cursor.setList(photoList(QStringLiteral("abcdef")));
        focus.setID(QString::fromLatin1(c.focus));
        QSet<QString> selection;
        for (const QChar ch : QString::fromLatin1(c.selection))
            selection.insert(QString(ch));
        focus.setSelection(selection);
        const QString clicked = QString::fromLatin1(c.clicked);
        if (c.action == 'p')
            cursor.pick(clicked);
        else if (c.action == 't')
            cursor.toggle(clicked);
        else
            cursor.extend(clicked);
        EXPECT_EQ(focus.id(), QString::fromLatin1(c.expectedFocus)) << c.name;
        EXPECT_EQ(joined(focus.selection()), QString::fromLatin1(c.expectedSelection)) << c.name;
    }
}

TEST(GridCursor, SelectAllRangesAndTargets)
{
    Focus focus;
    GridCursor cursor(&focus);
    cursor.setList(photoList(QStringLiteral("abcdef")));
    // No selection: the whole list, in its order.
    EXPECT_EQ(cursor.targets().join(QString()), QStringLiteral("abcdef"));
    focus.setSelection({QStringLiteral("a")});
    cursor.selectRange(3, 2);
    EXPECT_EQ(joined(focus.selection()), QStringLiteral("ade"));
    cursor.selectRange(4, 10); // a range past the end stops there
    EXPECT_EQ(joined(cursor.targets()), QStringLiteral("adef"));
    cursor.selectAll();
    EXPECT_EQ(joined(focus.selection()), QStringLiteral("abcdef"));
}

} // namespace
} // namespace corvellane
