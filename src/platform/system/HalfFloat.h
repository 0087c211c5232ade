#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <span>
#include <vector>

namespace corvellane {

// IEEE 754 binary16 conversion. Fingerprint vectors only need about three
// significant digits, so storing them as halves halves the store's size.
// Packed form: two bytes per value, little-endian, no header.
class HalfFloat
{
public:
    HalfFloat() = delete;

    static quint16 encode(float value);
    static float decode(quint16 half);

    static QByteArray pack(std::span<const float> values);
    static QByteArray pack(const std::vector<float>& values);
    // A trailing odd byte is ignored.
    static std::vector<float> unpack(const QByteArray& bytes);
};

} // namespace corvellane
