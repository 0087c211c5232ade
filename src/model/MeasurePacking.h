#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace corvellane {

// The packed form of a photo's measure values (`Review.measures`): a plain
// sequence of 5-byte records, no header, no count. Each record is the measure
// code (one unsigned byte) and the value as an IEEE single, little-endian.
// The sync copies blobs whole, so the reader has to accept anything.
class MeasurePacking
{
public:
    MeasurePacking() = delete;

    static constexpr qsizetype recordSize = 5;

    // Code to value; a later record of the same code wins. Every bit pattern is
    // a value, NaN included; a trailing piece shorter than a record is ignored.
    static std::map<quint8, float> unpack(const QByteArray& bytes);

    // Calls visit(code, value) for each whole record in order, without
    // allocating; returns the number of trailing bytes left over.
    template<class Visit>
    static qsizetype forEachRecord(QByteArrayView bytes, Visit&& visit)
    {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        const qsizetype size = bytes.size();
        qsizetype offset = 0;
        for (; offset + recordSize <= size; offset += recordSize)
            visit(quint8(data[offset]), readFloat(data + offset + 1));
        return size - offset;
    }

    // Records in the given order. The program itself never writes blobs (they
    // come from the exporter); this serves tests and tools.
    static QByteArray pack(const std::vector<std::pair<quint8, float>>& records);

private:
    static float readFloat(const unsigned char* p)
    {
        const std::uint32_t bits
            = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        return std::bit_cast<float>(bits);
    }
};

} // namespace corvellane
