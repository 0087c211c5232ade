#pragma once

#include <QString>

#include <array>
#include <optional>

namespace corvellane {

// How the folder import turns photos into HEIC files; no conversion at all is
// the absence of a mode, not a mode. Stored by its raw value.
enum class HEICMode { fromJPEG, fromRAW, keepRAW };

namespace heicmode {

inline constexpr const char* settingKey = "import.heicMode";
inline constexpr HEICMode defaultMode = HEICMode::fromJPEG;
// Every mode, in the order the import sheet offers them.
inline constexpr std::array<HEICMode, 3> all{HEICMode::fromJPEG, HEICMode::fromRAW, HEICMode::keepRAW};

QString rawValue(HEICMode mode);
// Exactly the three raw values, in their own letter case; anything else is no mode.
std::optional<HEICMode> fromRawValue(const QString& raw);
QString label(HEICMode mode);
QString explanation(HEICMode mode);

} // namespace heicmode
} // namespace corvellane
