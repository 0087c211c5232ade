/*
 * Checks the packed form of measure values: five bytes a record, the code first and then the
 * float, with no header or count. Unpacking gives a map by code, so a repeated code keeps one
 * value, and a piece too short for a record at the end is ignored.
 */
#include "model/MeasurePacking.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using Records = std::vector<std::pair<quint8, float>>;
using Values = std::map<quint8, float>;

TEST(MeasurePackingTest, RecordIsCodeThenLittleEndianSingle)
{
    const QByteArray bytes = MeasurePacking::pack({{7, 1.0f}, {200, -2.5f}});
    // 1.0f has the bits 3f800000, stored lowest byte first as 00 00 80 3f after code 07; -2.5f is
    // c0200000 after c8, which is 200.
    EXPECT_EQ(bytes,
              QByteArray::fromHex("070000803f"
                                  "c8000020c0"));
    EXPECT_EQ(MeasurePacking::unpack(bytes), (Values{{7, 1.0f}, {200, -2.5f}}));
}

TEST(MeasurePackingTest, MalformedBlobsDecodeAsFarAsSound)
{
    // Three records make 15 bytes, so the cuts below at 12 and 14 both leave two whole records.
    const QByteArray three = MeasurePacking::pack({{1, 0.25f}, {2, 0.5f}, {5, 0.75f}});
    struct Case
    {
        const char* name;
        QByteArray bytes;
        Values expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"shorter than a record", three.left(4), {}},
        {"one whole record", three.left(5), {{1, 0.25f}}},
        {"12 bytes: two records and a piece", three.left(12), {{1, 0.25f}, {2, 0.5f}}},
        {"14 bytes", three.left(14), {{1, 0.25f}, {2, 0.5f}}},
        {"later record of a code wins",
         MeasurePacking::pack({{5, 0.1f}, {9, 0.2f}, {5, 0.3f}}),
         {{5, 0.3f}, {9, 0.2f}}},
        {"uncatalogued code is still read", MeasurePacking::pack({{30, 4.0f}}), {{30, 4.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeasurePacking::unpack(c.bytes), c.expected);
    }
}

TEST(MeasurePackingTest, EveryBitPatternIsAValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QByteArray bytes = MeasurePacking::pack({{1, nan}, {2, inf}, {3, -inf}, {4, -0.0f}});
    bytes.append(QByteArray::fromHex("05ffffffff")); // a NaN with every payload bit set
    const Values values = MeasurePacking::unpack(bytes);
    ASSERT_EQ(values.size(), 5u);
    // NaN equals nothing, itself included, so it needs isnan.
    EXPECT_TRUE(std::isnan(values.at(1)));
    EXPECT_EQ(values.at(2), inf);
    EXPECT_EQ(values.at(3), -inf);
    // -0.0f == 0.0f holds, so only the sign bit shows that the sign survived.
    EXPECT_TRUE(std::signbit(values.at(4)));
    EXPECT_TRUE(std::isnan(values.at(5)));
    // isnan accepts any payload; comparing the bits proves that this one came through unchanged.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values.at(5)), 0xffffffffu);
}

} // namespace
} // namespace corvellane
