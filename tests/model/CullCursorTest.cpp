/*
 * Moves a cursor through short lists of one-letter photos and checks two things it holds: an index
 * into the list and an anchor, the identifier of the photo it belongs to. Steps and picks set both
 * together. When the list changes, realign() uses the anchor, the base stamp and a library test to
 * decide whether to follow the photo, take a neighbour or go back to the start. The cursor does
 * not keep its place by itself: a test hands it the current list with each call.
 */
#include "model/CullCursor.h"

#include "model/PhotoListSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using test::photoList;

// Says that no photo has left the library, so one missing from a list counts as merely filtered
// out.
const CullCursor::InLibrary everywhere = [](const QString&) { return true; };

// Names the photo under the cursor. "none" cannot be mistaken for a photo, as the lists here use
// single letters.
QString shown(const CullCursor& cursor, const VisibleList::Photos& list)
{
    const auto photo = cursor.current(list);
    return photo ? photo->localIdentifier : QStringLiteral("none");
}

TEST(CullCursor, StepsClampToTheListAndAnchorWhereTheyLand)
{
    struct Case
    {
        qsizetype from;
        int delta;
        qsizetype expected;
    };
    // Start, step and landing place in a list of five. From 1 by 10 would be 11 and is held at 4;
    // from 3 by -10 would be -7 and is held at 0. A step of 0 is valid as well.
    const Case cases[] = {{0, 1, 1}, {2, -1, 1}, {0, -1, 0}, {4, 1, 4}, {1, 10, 4}, {3, -10, 0}, {2, 0, 2}};
    const auto list = photoList(QStringLiteral("abcde"));
    for (const Case& c : cases) {
        CullCursor cursor;
        cursor.setIndex(c.from);
        EXPECT_TRUE(cursor.step(list, c.delta));
        EXPECT_EQ(cursor.index(), c.expected) << c.from << " by " << c.delta;
        // Also at either end: the photo stayed on is anchored again.
        EXPECT_EQ(cursor.anchorID(), list[c.expected].localIdentifier);
    }
}

TEST(CullCursor, StepPickAndMoveToLeaveAnEmptyOrForeignTargetAlone)
{
    CullCursor cursor;
    const auto list = photoList(QStringLiteral("abc"));
    EXPECT_FALSE(cursor.step(photoList(QString()), 1));
    // The list has three photos, so 3 is the first position past its end.
    EXPECT_FALSE(cursor.pick(list, 3));
    EXPECT_FALSE(cursor.pick(list, -1));
    EXPECT_FALSE(cursor.moveTo(list, QStringLiteral("z")));
    EXPECT_EQ(cursor.index(), 0);
    EXPECT_TRUE(cursor.anchorID().isEmpty());

    EXPECT_TRUE(cursor.pick(list, 2));
    EXPECT_EQ(cursor.anchorID(), QStringLiteral("c"));
    EXPECT_TRUE(cursor.moveTo(list, QStringLiteral("b")));
    EXPECT_EQ(cursor.index(), 1);
    EXPECT_EQ(cursor.anchorID(), QStringLiteral("b"));
    cursor.reset();
    EXPECT_EQ(cursor.index(), 0);
    EXPECT_TRUE(cursor.anchorID().isEmpty());
}

TEST(CullCursor, IndexChangedOnlyWhenTheIndexMoves)
{
    CullCursor cursor;
    QSignalSpy changed(&cursor, &CullCursor::indexChanged);
    const auto list = photoList(QStringLiteral("abc"));
    cursor.step(list, -1); // at the start already
    EXPECT_EQ(changed.count(), 0);
    cursor.step(list, 1);
    cursor.step(list, 1);
    // Three steps forward from 0 give 1, 2 and 2 again, hence two signals in all.
    cursor.step(list, 1); // at the end already
    EXPECT_EQ(changed.count(), 2);
}

// The list changing under the view: each case starts on "c" of "abcde",
// anchored there, and reads a new list.
TEST(CullCursor, KeepsItsPlaceWhenTheListChanges)
{
    struct Case
    {
        const char* name;
        const char* after;
        bool baseChanged;
        bool stillInLibrary;
        const char* expectedPhoto;
        const char* expectedAnchor;
    };
    // In "abde" without a new base, index 2 now holds "d", while the anchor stays "c" because that
    // photo still exists. In "abe" with "c" gone from the library, its old successor "d" is not
    // listed either, so the cursor takes "e" and anchors there.
    const Case cases[] = {
        {"reordered with a new base: follows the photo", "ecabd", true, true, "c", "c"},
        {"photos added before it: follows the photo", "xyabcde", true, true, "c", "c"},
        {"a rating takes another photo out: follows the photo", "acde", false, true, "c", "c"},
        {"a rating takes it out: the next photo takes its place", "abde", false, true, "d", "c"},
        {"it left the library: the next one still listed", "abe", true, false, "e", "e"},
        {"a search hides it: the start, unanchored", "abde", true, true, "a", ""},
        {"the list emptied", "", true, true, "none", ""},
    };
    for (const Case& c : cases) {
        CullCursor cursor;
        const auto before = photoList(QStringLiteral("abcde"));
        // The first call makes the old order and stamp 5 known, which the second call is compared
        // with.
        cursor.realign(before, 5, everywhere);
        cursor.pick(before, 2);
        const auto after = photoList(QString::fromLatin1(c.after));
        const CullCursor::InLibrary inLibrary
            = [&c](const QString& id) { return c.stillInLibrary || id != QStringLiteral("c"); };
        // Stamp 5 again means the base is the same and only a filter changed; 4 stands for a new
        // base.
        cursor.realign(after, c.baseChanged ? 4 : 5, inLibrary);
        EXPECT_EQ(shown(cursor, after), QString::fromLatin1(c.expectedPhoto)) << c.name;
        EXPECT_EQ(cursor.anchorID(), QString::fromLatin1(c.expectedAnchor)) << c.name;
    }
}

TEST(CullCursor, ALastPhotoThatLeavesGoesToTheOneBefore)
{
    CullCursor cursor;
    const auto before = photoList(QStringLiteral("abcde"));
    cursor.realign(before, 5, everywhere);
    cursor.pick(before, 4);
    const auto after = photoList(QStringLiteral("abcd"));
    // Nothing followed "e" in the old list, so the search for a neighbour turns back to "d".
    cursor.realign(after, 4, [](const QString& id) { return id != QStringLiteral("e"); });
    EXPECT_EQ(shown(cursor, after), QStringLiteral("d"));
    EXPECT_EQ(cursor.anchorID(), QStringLiteral("d"));

    // Without an anchor a shorter list keeps the index in range.
    cursor.reset();
    // Index 3 does not exist in the list of two below and is brought back to 1, the "b".
    cursor.setIndex(3);
    const auto shorter = photoList(QStringLiteral("ab"));
    cursor.realign(shorter, 4, everywhere);
    EXPECT_EQ(shown(cursor, shorter), QStringLiteral("b"));
}

TEST(CullCursor, AppearingGoesToTheFocusedPhotoWhenListed)
{
    const auto list = photoList(QStringLiteral("abcde"));
    CullCursor cursor;
    cursor.setIndex(1);
    cursor.appear(list, QStringLiteral("d"), 5);
    EXPECT_EQ(cursor.index(), 3);
    EXPECT_EQ(cursor.anchorID(), QStringLiteral("d"));
    // The list as it was when shown is taken as read: no realignment follows.
    cursor.realign(list, 5, everywhere);
    EXPECT_EQ(cursor.index(), 3);

    CullCursor elsewhere;
    elsewhere.setIndex(2);
    elsewhere.appear(list, QStringLiteral("z"), 5);
    EXPECT_EQ(elsewhere.index(), 2);
    // The unlisted photo becomes the anchor although the index stays where it was.
    EXPECT_EQ(elsewhere.anchorID(), QStringLiteral("z"));
}

} // namespace
} // namespace corvellane
