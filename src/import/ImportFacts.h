#pragma once

#include "import/ImportItem.h"
#include "import/ImportScore.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace corvellane {

class ImportSession;

// The texts the import views show about a folder and one photo of it. They
// come from file names and numbers, so views show them as plain text.
namespace ImportFacts {

// "n to import · m left out · k in Photos".
QString counts(const ImportSession& session);
// The primary file's name, with " + " and the RAW partner's extension in upper case.
QString fileName(const ImportItem& item);
// "width×height".
QString pixelSize(const ImportItem& item);
// "aesthetics 0.50" with the locale's decimal separator.
QString aesthetics(const ImportScore& score, const QLocale& locale = QLocale());
// The text of a tile's kind badge: "RAW+JPG" for a file with a RAW partner,
// "RAW" for a lone RAW file, none otherwise.
std::optional<QString> kind(const ImportItem& item);
// Progress of "thumbnails " or "scoring ": "label done/total".
QString progress(const QString& label, int done, int total);
// The total a progress bar measures against: never 0.
int progressTotal(const ImportSession& session);

inline constexpr const char* keyHint = "1–5 rate · 0 clear · X leave out · ←/→ navigate · return full screen";

} // namespace ImportFacts

} // namespace corvellane
