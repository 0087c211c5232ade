#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace corvellane {

// The stored lists of measure codes ("features.pinned", "features.known"):
// decimal codes joined by "," and nothing else, so 3, 12 and 40 read 3,12,40.
class MeasureCodes
{
public:
    MeasureCodes() = delete;

    // The codes of `text` in stored order. Empty pieces and pieces that are no
    // plain decimal number from 0 to 255 (a sign, a space, letters, 300) are
    // skipped: a number past 255 names no measure and must not wrap into one.
    // A code met twice counts once, where it first stands, so one "unpin"
    // always frees the measure.
    static std::vector<quint8> read(const QString& text);
    // The stored form: "" for no codes.
    static QString write(const std::vector<quint8>& codes);
};

} // namespace corvellane
