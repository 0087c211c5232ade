/*
 * Converts between the stored comma-separated text and a list of codes. Reading filters out bad
 * pieces and repeats, while writing joins what it is given unchanged, so a repeat passed to write
 * lasts until the next read.
 */
#include "model/MeasureCodes.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace corvellane {

std::vector<quint8> MeasureCodes::read(const QString& text)
{
    std::vector<quint8> codes;
    std::array<bool, 256> seen{};
    for (const QStringView piece : QStringView(text).split(u',', Qt::SkipEmptyParts)) {
        int value = 0;
        bool ok = true;
        for (const QChar c : piece) {
            if (c < u'0' || c > u'9') {
                ok = false;
                break;
            }
            // The limit is tested after each digit, so value is at most 255 before it is
            // multiplied and the int can't overflow, however long the piece. For "300" it goes 3,
            // 30, 300 and stops there. Leading zeros pass: "012" reads as 12.
            value = value * 10 + (c.unicode() - u'0');
            if (value > 255) {
                ok = false;
                break;
            }
        }
        if (!ok || seen[size_t(value)])
            continue;
        seen[size_t(value)] = true;
        codes.push_back(quint8(value));
    }
    return codes;
}

QString MeasureCodes::write(const std::vector<quint8>& codes)
{
    QStringList pieces;
    pieces.reserve(qsizetype(codes.size()));
    for (const quint8 code : codes)
        pieces.append(QString::number(code));
    return pieces.join(u',');
}

} // namespace corvellane
