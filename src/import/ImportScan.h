#pragma once

#include "import/ImportItem.h"

#include "platform/photos/PhotoFileFacts.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvellane {

// The folder scan of the import: which files of a folder are photos, how RAW
// files pair with ordinary ones, and what is read of each photo. Every function
// touches only the file system and may run on any thread.
class ImportScan
{
public:
    struct File
    {
        QString path;
        bool isRaw = false;
    };

    struct Listing
    {
        std::vector<File> files; // in walk order
        int skippedNames = 0; // names that are not valid UTF-8
        int unreadableFolders = 0; // folders that could not be listed
        // Each of those, below the folder, with why, as the user reads it: a
        // user must never empty a card believing everything was shown.
        QStringList leftOut;
    };

    // One photo as found on disk: the file that stands for it and its RAW partner.
    struct Frame
    {
        QString primary;
        std::optional<QString> raw;
        bool operator==(const Frame&) const = default;
    };

    // Every image file below `folder` at any depth, typed by name and content.
    // Hidden entries are left out, links (to folders or files) are not followed,
    // and folders that cannot be listed are skipped with a log line.
    static Listing imageFiles(const QString& folder);

    // Pairs each RAW file with the first ordinary file of the same name in the same
    // folder (the name without its last extension, letter case ignored); every other
    // file stands alone. Frames come in the order their first file was met.
    static std::vector<Frame> frames(const std::vector<File>& files);
    static std::vector<Frame> frames(const QString& folder);

    // The item of a frame, or none when its primary file is no readable image.
    static std::optional<ImportItem> item(const Frame& frame, const QString& folder);

    // The capture date from EXIF texts: the first of DateTimeOriginal, DateTimeDigitized
    // and the TIFF DateTime, in the OffsetTimeOriginal offset when one is given, else
    // as clock time in the local zone. Only "yyyy:MM:dd HH:mm:ss" is a date. The
    // sub-seconds of the text taken (SubSecTimeOriginal, SubSecTimeDigitized, SubSecTime:
    // digits of a decimal fraction) add their milliseconds when given.
    // The same from the texts a file's reader found: every format, JPEG, HEIC
    // or any other, gets its capture date by these rules alone.
    static std::optional<QDateTime> captureDate(const PhotoFileFacts::ExifDates& texts);
    static std::optional<QDateTime> captureDate(const QString& original, const QString& digitized,
                                                const QString& tiffDateTime, const QString& offsetOriginal,
                                                const QString& subSecOriginal = {}, const QString& subSecDigitized = {},
                                                const QString& subSecTiff = {});

    // The capture date as the file writes it, read by the same rules but in no
    // time zone: "2024-01-01T10:00:10.000", with "+02:00" when the file gives its
    // offset. The same text whatever zone the computer is in; empty when none.
    static QString capturedAs(const PhotoFileFacts::ExifDates& texts);

    // Dated items first, by date; then by id in natural file-name order; ties keep their order.
    static void sort(std::vector<ImportItem>& items);
};

} // namespace corvellane
