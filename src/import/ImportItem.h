#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvellane {

// One photo of a folder under review, as the scan found it. `id`, the primary
// file's path below the folder, keys the decisions and the scores.
struct ImportItem
{
    QString id;
    QString url; // absolute path of the primary file
    std::optional<QDateTime> date; // capture date
    int pixelWidth = 0; // upright size; 0 when unknown
    int pixelHeight = 0;
    qint64 bytes = 0; // size of the primary file alone
    std::optional<QString> raw; // the RAW partner of an ordinary primary file
    qint64 modified = 0; // the primary file's modification time, ns since the epoch; 0 when unknown
    // The capture date as written in the file (ImportScan::capturedAs): unlike
    // `date`, the same in every time zone, so it can name the photo lastingly.
    QString capturedAs = QString();

    bool operator==(const ImportItem&) const = default;

    // Whether the primary file itself is a camera RAW file (by content and name);
    // an ordinary file with a RAW partner is not.
    bool isRaw() const;
    static bool isRawType(const QString& path);
};

} // namespace corvellane
