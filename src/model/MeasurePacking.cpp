/*
 * Turns packed measure records into a map and back, with forEachRecord doing the reading and pack
 * the writing.
 */
#include "model/MeasurePacking.h"

namespace corvellane {

std::map<quint8, float> MeasurePacking::unpack(const QByteArray& bytes)
{
    std::map<quint8, float> values;
    forEachRecord(bytes, [&values](quint8 code, float value) { values[code] = value; });
    return values;
}

QByteArray MeasurePacking::pack(const std::vector<std::pair<quint8, float>>& records)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(records.size()) * recordSize);
    for (const auto& [code, value] : records) {
        // Shifting out the bits lowest byte first fixes the byte order whatever the machine's own.
        // Code 3 with value 1.0 (bits 0x3f800000) becomes 03 00 00 80 3f.
        const auto bits = std::bit_cast<std::uint32_t>(value);
        bytes.append(char(code));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((bits >> shift) & 0xff));
    }
    return bytes;
}

} // namespace corvellane
