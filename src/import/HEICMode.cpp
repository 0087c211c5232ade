/*
 * Turns a HEIC mode into its stored text and back, and into the translated name and explanation
 * shown for it, keeping the stored text apart from the wording so that a translation can't alter a
 * saved value.
 */
#include "import/HEICMode.h"

#include <QCoreApplication>

namespace corvellane::heicmode {

QString rawValue(HEICMode mode)
{
    switch (mode) {
    case HEICMode::fromJPEG:
        return QStringLiteral("fromJPEG");
    case HEICMode::fromRAW:
        return QStringLiteral("fromRAW");
    case HEICMode::keepRAW:
        return QStringLiteral("keepRAW");
    }
    return {};
}

// Compares `raw` with what rawValue() gives for each entry of `all`, so the two directions can't
// drift apart; a mode missing from `all` would still be written but never read back. "fromjpeg"
// matches nothing and gives no value.
std::optional<HEICMode> fromRawValue(const QString& raw)
{
    for (HEICMode mode : all)
        if (raw == rawValue(mode))
            return mode;
    return std::nullopt;
}

QString label(HEICMode mode)
{
    switch (mode) {
    case HEICMode::fromJPEG:
        return QCoreApplication::translate("HEICMode", "JPEG → HEIC");
    case HEICMode::fromRAW:
        return QCoreApplication::translate("HEICMode", "RAW → HEIC");
    case HEICMode::keepRAW:
        return QCoreApplication::translate("HEICMode", "RAW + HEIC");
    }
    return {};
}

QString explanation(HEICMode mode)
{
    switch (mode) {
    case HEICMode::fromJPEG:
        return QCoreApplication::translate("HEICMode", "HEIC made from the camera JPEG. RAW files stay on the disk.");
    case HEICMode::fromRAW:
        return QCoreApplication::translate("HEICMode",
                                           "HEIC developed from the RAW file. Camera JPEGs stay on the disk.");
    case HEICMode::keepRAW:
        return QCoreApplication::translate(
            "HEICMode", "HEIC made from the camera JPEG, with the RAW file kept alongside it in the library.");
    }
    return {};
}

} // namespace corvellane::heicmode
