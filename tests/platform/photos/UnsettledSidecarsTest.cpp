#include "platform/photos/UnsettledSidecars.h"

#include "platform/photos/CatalogRow.h"
#include "platform/photos/FolderScanner.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

constexpr qint64 tick = FolderScanner::unsettledNanoseconds;
constexpr qint64 second = 1'000'000'000;

CatalogRow noted(const QString& id, qint64 at)
{
    CatalogRow row;
    row.id = id;
    row.sidecarNotedAt = at;
    return row;
}

// Due once their tick is past, the oldest first, a slice at a time; a photo
// noted again waits for its last note; one noted for good, or forgotten, is
// never due; one noted after a `now` its clock was set back to is due at once.
TEST(UnsettledSidecarsTest, WhatIsDueComesOutOnceTheOldestFirst)
{
    const qint64 start = 1'750'000'000 * second;
    UnsettledSidecars unsettled;
    EXPECT_FALSE(unsettled.soonest(start));
    EXPECT_FALSE(unsettled.hasDue(start));

    unsettled.note(noted(QStringLiteral("c"), start + 2 * second));
    unsettled.note(noted(QStringLiteral("a"), start));
    unsettled.note(noted(QStringLiteral("b"), start + second));
    unsettled.note(noted(QStringLiteral("gone"), start));
    unsettled.note(noted(QStringLiteral("settled"), start));
    unsettled.note(noted(QStringLiteral("again"), start));
    unsettled.forget(QStringLiteral("gone"));
    unsettled.note(noted(QStringLiteral("settled"), 0));
    unsettled.note(noted(QStringLiteral("again"), start + tick));
    unsettled.note(noted(QStringLiteral("again"), start + tick));
    unsettled.note(noted(QStringLiteral("unknown"), 0));
    EXPECT_EQ(unsettled.size(), 4);

    const qint64 now = start + tick + second / 2; // a's tick is past, b's and c's not
    EXPECT_TRUE(unsettled.hasDue(now));
    EXPECT_EQ(unsettled.soonest(now), second / 2); // b's
    EXPECT_EQ(unsettled.takeDue(now, 10), QStringList{QStringLiteral("a")});
    EXPECT_FALSE(unsettled.hasDue(now));
    EXPECT_TRUE(unsettled.takeDue(now, 10).isEmpty());

    const qint64 later = start + tick + 2 * second; // b's and c's too, not again's
    EXPECT_EQ(unsettled.takeDue(later, 1), QStringList{QStringLiteral("b")});
    EXPECT_TRUE(unsettled.hasDue(later));
    EXPECT_EQ(unsettled.takeDue(later, 1), QStringList{QStringLiteral("c")});
    EXPECT_EQ(unsettled.soonest(later), tick - 2 * second);

    // The clock set back before the last note: nothing tells how long ago it was.
    EXPECT_TRUE(unsettled.hasDue(start));
    EXPECT_FALSE(unsettled.soonest(start));
    EXPECT_EQ(unsettled.takeDue(start, 10), QStringList{QStringLiteral("again")});
    EXPECT_EQ(unsettled.size(), 0);
}

} // namespace
} // namespace corvellane
