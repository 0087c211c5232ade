#include "platform/photos/OwedPairSidecars.h"

#include "platform/photos/CatalogRow.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

CatalogRow owing(const QString& id, int owed = CatalogRow::photoSidecarOwed)
{
    CatalogRow row;
    row.id = id;
    row.relativePath = id + QStringLiteral(".jpg");
    row.rawRelativePath = id + QStringLiteral(".dng");
    row.owedSidecars = owed;
    return row;
}

// A round looks at what came or changed, in the order it came, a slice at a
// time; a photo that waits for its folder is looked at again only once it
// changes or, at a retry, once its folder can be written; one tried again is
// looked at by every retry; one that owes nothing, or is forgotten, never.
TEST(OwedPairSidecarsTest, ARoundLooksAtWhatChangedAndARetryAtWhatMayBeWrittenNow)
{
    OwedPairSidecars owed;
    for (const char* id : {"c", "a", "b", "d", "paid"})
        owed.note(owing(QString::fromLatin1(id)));
    owed.note(owing(QStringLiteral("paid"), 0));
    owed.note(owing(QStringLiteral("never"), 0));
    EXPECT_EQ(owed.size(), 4);
    EXPECT_EQ(owed.take(2), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_EQ(owed.take(10), (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_FALSE(owed.hasQueued());

    owed.wait(QStringLiteral("c"), QStringLiteral("/locked"));
    owed.wait(QStringLiteral("a"), QStringLiteral("/locked"));
    owed.wait(QStringLiteral("b"), QStringLiteral("/other"));
    owed.tryAgain(QStringLiteral("d"));
    // Unchanged, as a scan finds it: not looked at; changed: looked at.
    const CatalogRow a = owing(QStringLiteral("a"));
    owed.note(a, &a);
    EXPECT_FALSE(owed.hasQueued());
    CatalogRow moved = owing(QStringLiteral("c"));
    moved.relativePath = QStringLiteral("elsewhere/c.jpg");
    const CatalogRow c = owing(QStringLiteral("c"));
    owed.note(moved, &c);
    EXPECT_EQ(owed.take(10), QStringList{QStringLiteral("c")});
    owed.wait(QStringLiteral("c"), QStringLiteral("/elsewhere"));

    int asked = 0;
    owed.retry([&asked](const QString& folder) {
        ++asked;
        return folder == QStringLiteral("/locked");
    });
    EXPECT_EQ(asked, 3); // once a folder
    EXPECT_EQ(owed.take(10), (QStringList{QStringLiteral("d"), QStringLiteral("a")}));
    EXPECT_EQ(owed.waiting(), 2); // b and c

    owed.forget(QStringLiteral("b"));
    owed.note(owing(QStringLiteral("c"), 0)); // paid
    EXPECT_EQ(owed.waiting(), 0);
    owed.retry([](const QString&) { return true; });
    EXPECT_TRUE(owed.take(10).isEmpty());
    EXPECT_EQ(owed.size(), 2); // a and d, still being looked at

    // Forgotten while queued, then owing again: looked at once.
    owed.note(owing(QStringLiteral("e")));
    owed.forget(QStringLiteral("e"));
    owed.note(owing(QStringLiteral("e")));
    EXPECT_EQ(owed.take(10), QStringList{QStringLiteral("e")});
    EXPECT_FALSE(owed.hasQueued());
}

} // namespace
} // namespace corvellane
