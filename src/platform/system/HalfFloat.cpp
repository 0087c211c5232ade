#include "platform/system/HalfFloat.h"

#include <bit>

namespace corvellane {

quint16 HalfFloat::encode(float value)
{
    const auto bits = std::bit_cast<quint32>(value);
    const auto sign = static_cast<quint16>((bits >> 16) & 0x8000u);
    const quint32 exponent = (bits >> 23) & 0xFFu;
    const quint32 mantissa = bits & 0x7FFFFFu;

    // Too large for a half, infinite or NaN. A NaN in a fingerprint is
    // meaningless anyway; infinity keeps it out of any distance comparison.
    if (exponent >= 143)
        return static_cast<quint16>(sign | 0x7C00u);

    if (exponent >= 113) {
        // Round to nearest, ties to even: add just under half an ulp, plus
        // one more when the kept part is odd.
        const quint32 rounded = mantissa + ((bits >> 13) & 1u) + 0xFFFu;
        if (rounded < 0x800000u)
            return static_cast<quint16>(sign | ((exponent - 112) << 10) | ((rounded >> 13) & 0x3FFu));
        // The mantissa carried into the exponent; at the top this is infinity.
        return static_cast<quint16>(sign | ((exponent - 111) << 10));
    }

    // Subnormal half: shift the implicit one in and truncate.
    if (exponent >= 102)
        return static_cast<quint16>(sign | ((mantissa | 0x800000u) >> (126 - exponent)));

    return sign;
}

float HalfFloat::decode(quint16 half)
{
    const quint32 sign = static_cast<quint32>(half & 0x8000u) << 16;
    const quint32 exponent = (half >> 10) & 0x1Fu;
    const quint32 fraction = half & 0x3FFu;

    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13));

    if (exponent == 0) {
        if (fraction == 0)
            return std::bit_cast<float>(sign);
        // Every half subnormal is a normal float: renormalise around the top bit.
        const auto top = static_cast<quint32>(std::bit_width(fraction) - 1);
        return std::bit_cast<float>(sign | ((103 + top) << 23) | ((fraction & ~(1u << top)) << (23 - top)));
    }

    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (fraction << 13));
}

QByteArray HalfFloat::pack(std::span<const float> values)
{
    QByteArray bytes(static_cast<qsizetype>(values.size() * 2), Qt::Uninitialized);
    qsizetype at = 0;
    for (const float value : values) {
        const quint16 half = encode(value);
        bytes[at++] = static_cast<char>(half & 0xFFu);
        bytes[at++] = static_cast<char>(half >> 8);
    }
    return bytes;
}

QByteArray HalfFloat::pack(const std::vector<float>& values)
{
    return pack(std::span<const float>(values));
}

std::vector<float> HalfFloat::unpack(const QByteArray& bytes)
{
    const qsizetype count = bytes.size() / 2;
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const auto low = static_cast<quint8>(bytes[2 * i]);
        const auto high = static_cast<quint8>(bytes[2 * i + 1]);
        values.push_back(decode(static_cast<quint16>(low | (high << 8))));
    }
    return values;
}

} // namespace corvellane
