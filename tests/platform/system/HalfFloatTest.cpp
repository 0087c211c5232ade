/*
 * Checks conversion between floats and 16-bit halves, singly through encode and decode and in bulk
 * through pack and unpack. The expected rounding is to nearest with ties to even for normal
 * halves, and truncation for subnormal ones. A table fixes the edge cases, a loop covers the
 * non-NaN bit patterns, and a random sweep compares pack and unpack with a separate rounding
 * function.
 */
#include "platform/system/HalfFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using corvellane::HalfFloat;

namespace {

struct EncodeCase
{
    const char* name;
    float value;
    quint16 half;
};

constexpr float Inf = std::numeric_limits<float>::infinity();

TEST(HalfFloat, EncodesToExpectedBits)
{
    const float minSubnormal = std::ldexp(1.0f, -24);
    // Halves just above 1 are 2^-10 apart: 1.00048828125 lies midway and goes to the even 0x3C00,
    // while 1.000732421875 is three quarters of a step up and so rounds to 0x3C01. At the top,
    // 65520 is midway between 65504 and 65536 and becomes infinity. NaN is encoded as infinity
    // with its sign kept.
    const EncodeCase cases[] = {
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"half", 0.5f, 0x3800},
        {"tenth rounds down", 0.1f, 0x2E66},
        {"largest half", 65504.0f, 0x7BFF},
        {"just below the overflow tie", 65519.0f, 0x7BFF},
        {"overflow tie", 65520.0f, 0x7C00},
        {"beyond half range", 1.0e6f, 0x7C00},
        {"plus infinity", Inf, 0x7C00},
        {"minus infinity", -Inf, 0xFC00},
        {"nan", std::numeric_limits<float>::quiet_NaN(), 0x7C00},
        {"negative nan", -std::numeric_limits<float>::quiet_NaN(), 0xFC00},
        {"tie to even stays", 1.00048828125f, 0x3C00},
        {"tie to even goes up", 1.000732421875f, 0x3C01},
        {"just above a tie rounds up", std::nextafter(1.00048828125f, 2.0f), 0x3C01},
        {"mantissa carries into exponent", 1.99976f, 0x4000},
        {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"largest subnormal", std::ldexp(1023.0f, -24), 0x03FF},
        {"smallest subnormal", minSubnormal, 0x0001},
        {"subnormal truncates", 1.5f * minSubnormal, 0x0001},
        {"below smallest subnormal", std::ldexp(1.0f, -25), 0x0000},
        {"tiny negative", -1.0e-10f, 0x8000},
        {"negative zero", -0.0f, 0x8000},
        {"zero", 0.0f, 0x0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HalfFloat::encode(c.value), c.half) << c.name;
}

TEST(HalfFloat, DecodesSpecialAndSubnormalPatterns)
{
    EXPECT_EQ(HalfFloat::decode(0x3C00), 1.0f);
    EXPECT_EQ(HalfFloat::decode(0x0001), std::ldexp(1.0f, -24));
    EXPECT_FLOAT_EQ(HalfFloat::decode(0x03FF), 6.0975552e-5f);
    EXPECT_TRUE(std::isnan(HalfFloat::decode(0x7E00)));
    EXPECT_EQ(HalfFloat::decode(0xFC00), -Inf);
    // -0.0f == 0.0f is true, so only the bits show that the sign survived.
    EXPECT_EQ(std::bit_cast<quint32>(HalfFloat::decode(0x8000)), 0x80000000u);
}

TEST(HalfFloat, EveryNonNanPatternRoundTrips)
{
    // A 16-bit counter would wrap at 0xFFFF and never end the loop.
    for (quint32 bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = static_cast<quint16>(bits);
        // NaN patterns cannot round-trip, since encode turns NaN into infinity.
        const bool isNan = (half & 0x7C00) == 0x7C00 && (half & 0x03FF) != 0;
        if (isNan)
            continue;
        ASSERT_EQ(HalfFloat::encode(HalfFloat::decode(half)), half) << std::hex << bits;
    }
}

TEST(HalfFloat, PacksLowByteFirst)
{
    const std::vector<float> values = {1.0f, -2.0f};
    EXPECT_EQ(HalfFloat::pack(values), QByteArray::fromHex("003c00c0"));
    EXPECT_TRUE(HalfFloat::pack(std::vector<float>{}).isEmpty());
}

TEST(HalfFloat, UnpackIgnoresTrailingOddByte)
{
    EXPECT_EQ(HalfFloat::unpack(QByteArray::fromHex("003c7f")), std::vector<float>{1.0f});
    EXPECT_TRUE(HalfFloat::unpack(QByteArray::fromHex("3c")).empty());
    EXPECT_TRUE(HalfFloat::unpack(QByteArray()).empty());
}

// Independent of the bit manipulation: round the significand to 11 bits with
// the FPU's own ties-to-even.
float roundTo11Bits(float value)
{
    int exponent = 0;
    // frexp gives a magnitude in [0.5, 1), so scaling by 2^11 puts 11 bits before the point. For
    // 1.00048828125 that is 1024.5, which nearbyint takes to 1024, and scaling back gives 1.0.
    const double significand = std::frexp(static_cast<double>(value), &exponent);
    return static_cast<float>(std::ldexp(std::nearbyint(std::ldexp(significand, 11)), exponent - 11));
}

TEST(HalfFloat, PackUnpackRoundsNormalValuesTo11SignificantBits)
{
    std::mt19937 random(20240601);
    std::uniform_real_distribution<float> significand(1.0f, 2.0f);
    // Only the exponents of normal halves: smaller values would be truncated, which roundTo11Bits
    // does not model.
    std::uniform_int_distribution<int> exponent(-14, 15);
    std::bernoulli_distribution negative(0.5);

    std::vector<float> values = {1.0f, 0.1f, -0.333333f, 65504.0f, std::ldexp(1.0f, -14), 3.14159265f};
    for (int i = 0; i < 5000; ++i) {
        const float value = std::ldexp(significand(random), exponent(random));
        // 65530 rounds to 65536 here but to infinity in encode, so such values are left out.
        if (std::abs(roundTo11Bits(value)) > 65504.0f)
            continue;
        values.push_back(negative(random) ? -value : value);
    }

    const std::vector<float> unpacked = HalfFloat::unpack(HalfFloat::pack(values));
    ASSERT_EQ(unpacked.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(unpacked[i], roundTo11Bits(values[i])) << "value " << values[i];
}

} // namespace
