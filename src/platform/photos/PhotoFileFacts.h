#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvellane {

struct GeoLocation
{
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude;

    bool operator==(const GeoLocation&) const = default;
};

// What the catalogue keeps of one photo file, read from its metadata without decoding pixels.
// Safe to call from several worker threads at once once ImagingLibraries::initialize has run.
struct PhotoFileFacts
{
    // DateTimeOriginal, with OffsetTimeOriginal applied (Qt::OffsetFromUTC) when present and
    // local time without it; else DateTimeDigitized likewise; absent when neither is usable.
    std::optional<QDateTime> captureDate;
    // The EXIF date texts as the file has them, for readers with rules of
    // their own (the folder import's): empty when absent.
    struct ExifDates
    {
        QString original, digitized, dateTime; // DateTimeOriginal, DateTimeDigitized, TIFF DateTime
        QString offsetOriginal; // OffsetTimeOriginal
        QString subSecOriginal, subSecDigitized, subSecTime; // SubSecTimeOriginal, SubSecTimeDigitized, SubSecTime
        bool operator==(const ExifDates&) const = default;
    };
    ExifDates exifDates;
    // The size as the photo is shown: swapped for the EXIF orientations 5–8.
    int pixelWidth = 0;
    int pixelHeight = 0;
    // EXIF orientation 1–8 still to apply to the decoded pixels. Always 1 for HEIF: libheif
    // applies the file's own rotation and mirroring while decoding and reports its size after
    // them, and the HEIF format makes those properties, not the EXIF tag, authoritative.
    int orientation = 1;
    std::optional<GeoLocation> location;
    QString cameraMake;
    QString cameraModel;
    QString lensModel;
    std::optional<double> iso;
    std::optional<double> fNumber;
    std::optional<double> exposureTime; // seconds
    std::optional<double> focalLength; // millimetres
    std::optional<bool> flashFired;
    // A PNG without camera EXIF at a common screen size, or any photo whose EXIF/XMP
    // UserComment is "Screenshot" or whose Software names a screenshot tool.
    bool isScreenshot = false;
    // What the file says of how it was taken. Panorama: the XMP GPano namespace
    // (ProjectionType, UsePanoramaViewer), EXIF CustomRendered 6 as Apple's camera
    // writes it, or a landscape of at least 2:1 that is no screenshot. HDR: an
    // Adobe/Ultra HDR gain map (XMP hdrgm:Version) or EXIF CustomRendered 2, 3 or 7
    // (Apple's HDR values).
    bool isPanorama = false;
    bool isHDR = false;

    // Raised whenever read() learns a fact it did not read before, so a catalogue
    // can read its unchanged files once more.
    static constexpr int version = 1;

    // Reads the facts of one file. nullopt with a message when the file cannot be read as an
    // image; facts without the metadata part when the size is known but the metadata is broken.
    // Never throws.
    static std::optional<PhotoFileFacts> read(const QString& path, QString* error = nullptr);

    // By extension, case-insensitive.
    static bool isPhotoFile(const QString& fileName);
    static bool isRawFile(const QString& fileName);
};

} // namespace corvellane
