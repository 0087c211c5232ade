/*
 * Checks how the available measures are split into pinned and less used ones, searched, grouped,
 * and compared with the list of known codes to find newcomers. The stored lists pass through
 * MeasureCodes, so the tests start from text where malformed or repeated codes matter. Results are
 * compared by code, in order.
 */
#include "model/MeasureShelf.h"
#include "model/MeasureCodes.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// Each code must be in the catalogue: byCode gives null for any other, and the result is
// dereferenced unchecked.
std::vector<Measure> measures(std::initializer_list<int> codes)
{
    std::vector<Measure> list;
    for (const int code : codes)
        list.push_back(*Measure::byCode(quint8(code)));
    return list;
}

// Codes widen to int so that a failed comparison prints numbers rather than characters.
std::vector<int> codesOf(const std::vector<Measure>& list)
{
    std::vector<int> codes;
    for (const Measure& m : list)
        codes.push_back(m.code);
    return codes;
}

TEST(MeasureShelfTest, PinnedInPinOrderAndTheRestLessUsed)
{
    const std::vector<Measure> available = measures({1, 3, 10, 12, 40, 60});
    struct Case
    {
        const char* name;
        QString pinned;
        std::vector<int> pinnedRows;
        std::vector<int> lessUsed;
    };
    const Case cases[] = {
        {"nothing pinned", QString(), {}, {1, 3, 10, 12, 40, 60}},
        {"pin order, not catalogue order", QStringLiteral("12,3"), {12, 3}, {1, 10, 40, 60}},
        {"a pinned code with no values yields no row", QStringLiteral("2,12"), {12}, {1, 3, 10, 40, 60}},
        {"every measure pinned leaves no less used", QStringLiteral("60,40,12,10,3,1"), {60, 40, 12, 10, 3, 1}, {}},
        {"a code twice shows one row", QStringLiteral("12,12"), {12}, {1, 3, 10, 40, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<quint8> pins = MeasureCodes::read(c.pinned);
        // Both calls take the same pins and split the available list between them: pinned follows
        // the pins, lessUsed keeps the order of the available measures.
        EXPECT_EQ(codesOf(MeasureShelf::pinned(available, pins)), c.pinnedRows);
        EXPECT_EQ(codesOf(MeasureShelf::lessUsed(available, pins)), c.lessUsed);
    }
}

TEST(MeasureShelfTest, SearchTrimsBlanksAndIgnoresCase)
{
    // The names searched are "overall aesthetics", "subject sharpness", "background blur", "low
    // light" and "shared at some point". An "l" stands in the first, third and fourth, hence 1, 13
    // and 23 below.
    const std::vector<Measure> rest = measures({1, 10, 13, 23, 41});
    EXPECT_EQ(codesOf(MeasureShelf::search(rest, QString())), (std::vector<int>{1, 10, 13, 23, 41}));
    EXPECT_EQ(codesOf(MeasureShelf::search(rest, QStringLiteral(" \tSHARP  "))), std::vector<int>{10});
    EXPECT_EQ(codesOf(MeasureShelf::search(rest, QStringLiteral("l"))), (std::vector<int>{1, 13, 23}));
    EXPECT_TRUE(MeasureShelf::search(rest, QStringLiteral("zebra")).empty());
    // Blanks inside the query are part of it.
    EXPECT_EQ(codesOf(MeasureShelf::search(rest, QStringLiteral("at some"))), std::vector<int>{41});
}

TEST(MeasureShelfTest, GroupsInSidebarOrderWithoutEmptyOnes)
{
    // The input mixes two groups and holds no archive measure, so two groups come back, photo
    // first although a technique measure leads the input.
    const auto groups = MeasureShelf::groups(measures({60, 1, 62, 10}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].group, Measure::Group::photo);
    EXPECT_EQ(codesOf(groups[0].members), (std::vector<int>{1, 10}));
    EXPECT_EQ(groups[1].group, Measure::Group::technique);
    EXPECT_EQ(codesOf(groups[1].members), (std::vector<int>{60, 62}));
    EXPECT_TRUE(MeasureShelf::groups({}).empty());
}

TEST(MeasureShelfTest, NewcomersWaitForTheSeedAndComeOneAtATime)
{
    const std::vector<Measure> available = measures({1, 2, 40, 41});
    // Before the seeding nothing is new.
    EXPECT_FALSE(MeasureShelf::newcomer(available, QString()));
    // With no list stored yet, the seed is every available code, so measures present at the start
    // are never announced.
    EXPECT_EQ(MeasureShelf::seededKnown(QString(), available), QStringLiteral("1,2,40,41"));
    // With nothing available there is no seed at all, rather than an empty one.
    EXPECT_FALSE(MeasureShelf::seededKnown(QString(), {}));
    EXPECT_FALSE(MeasureShelf::seededKnown(QStringLiteral("x"), available)) << "never rewrites a set list";

    EXPECT_FALSE(MeasureShelf::newcomer(available, QStringLiteral("1,2,40,41")));
    // Both 40 and 41 are unknown here and only the first is returned; once 40 is in the list, 41
    // follows, as the last case shows.
    EXPECT_EQ(MeasureShelf::newcomer(available, QStringLiteral("1,2"))->code, 40);
    // Unreadable but not empty: every measure is new, the first one first.
    EXPECT_EQ(MeasureShelf::newcomer(available, QStringLiteral("x"))->code, 1);
    // A known code whose measure has gone away does not matter.
    EXPECT_EQ(MeasureShelf::newcomer(available, QStringLiteral("1,2,40,99"))->code, 41);
}

TEST(MeasureShelfTest, PinningAndRemembering)
{
    // A new pin goes to the end; unpinning takes the code out and leaves the others in their
    // order.
    EXPECT_EQ(MeasureShelf::togglePin({7}, 3), (std::vector<quint8>{7, 3}));
    EXPECT_EQ(MeasureShelf::togglePin({7, 3, 9}, 3), (std::vector<quint8>{7, 9}));
    EXPECT_EQ(MeasureShelf::togglePin({}, 3), std::vector<quint8>{3});
    // Read from a hand-edited value, pinning normalises it.
    EXPECT_EQ(MeasureCodes::write(MeasureShelf::togglePin(MeasureCodes::read(QStringLiteral(" 5,x,300,,7")), 3)),
              QStringLiteral("7,3"));
    // A duplicated pin is freed by one unpin.
    EXPECT_TRUE(MeasureShelf::togglePin(MeasureCodes::read(QStringLiteral("12,12")), 12).empty());

    // Known codes are kept sorted, unlike pins, whose order is the user's: 40,1 with 2 added
    // becomes 1,2,40. Adding a code already there changes nothing.
    EXPECT_EQ(MeasureCodes::write(MeasureShelf::rememberKnown(MeasureCodes::read(QStringLiteral("40,1")), 2)),
              QStringLiteral("1,2,40"));
    EXPECT_EQ(MeasureShelf::rememberKnown({1, 2}, 2), (std::vector<quint8>{1, 2}));
}

} // namespace
} // namespace corvellane
