/*
 * Checks the text form of a list of measure codes, read from a table of strings and written back
 * as comma-separated decimals. Reading judges each piece between commas alone: one that is not a
 * plain decimal from 0 to 255 is dropped and its neighbours still count. The codes keep the order
 * of the text.
 */
#include "model/MeasureCodes.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

TEST(MeasureCodesTest, ReadsPlainCodesAndSkipsTheRest)
{
    struct Case
    {
        const char* name;
        QString text;
        std::vector<quint8> codes;
    };
    const Case cases[] = {
        {"empty", QString(), {}},
        {"stored order kept", QStringLiteral("12,3,40"), {12, 3, 40}},
        {"a space, letters, past 255 and an empty piece skipped", QStringLiteral(" 5,x,300,,7"), {7}},
        {"trailing and leading separators", QStringLiteral(",1,2,"), {1, 2}},
        {"255 is a code, 256 none (it must not wrap to 0)", QStringLiteral("255,256,0"), {255, 0}},
        {"a long number past 255 never overflows into a code", QStringLiteral("4294967303,18446744073709551623"), {}},
        {"leading zeros still a decimal number", QStringLiteral("007"), {7}},
        {"signs are no part of a code", QStringLiteral("-1,+2"), {}},
        {"a repeated code is read once, where it first stands", QStringLiteral("12,3,12,3,5"), {12, 3, 5}},
        {"non-ASCII digits are no code", QStringLiteral("\u0664\u0662"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeasureCodes::read(c.text), c.codes);
    }
}

TEST(MeasureCodesTest, WritesCommaSeparatedDecimals)
{
    EXPECT_EQ(MeasureCodes::write({}), QString());
    EXPECT_EQ(MeasureCodes::write({3, 12, 40}), QStringLiteral("3,12,40"));
    // 0 and 255 are the two ends of quint8, and 7 after 255 shows that the round trip does not
    // sort.
    EXPECT_EQ(MeasureCodes::read(MeasureCodes::write({0, 255, 7})), (std::vector<quint8>{0, 255, 7}));
}

} // namespace
} // namespace corvellane
