#pragma once

namespace corvellane::LogCategory {

// Every category the program logs under, each named once. "timing" is the
// category of Trace's lines, "qt" that of Qt's own messages.
inline constexpr char app[] = "app";
inline constexpr char features[] = "features";
inline constexpr char filters[] = "filters";
inline constexpr char folderImport[] = "import";
inline constexpr char grid[] = "grid";
inline constexpr char judgements[] = "judgements";
inline constexpr char metadata[] = "metadata";
inline constexpr char photos[] = "photos";
inline constexpr char qt[] = "qt";
inline constexpr char settings[] = "settings";
inline constexpr char similarity[] = "similarity";
inline constexpr char store[] = "store";
inline constexpr char sync[] = "sync";
inline constexpr char timing[] = "timing";
inline constexpr char trash[] = "trash";
inline constexpr char ui[] = "ui";
inline constexpr char vips[] = "vips";

} // namespace corvellane::LogCategory
