#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvellane {

struct GeoLocation {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude;

    bool operator==(const GeoLocation&) const = default;
};

// What the catalogue keeps of one photo file, read from its metadata without decoding pixels.
// Safe to call from several worker threads at once once ImagingLibraries::initialize has run.
struct PhotoFileFacts {
    // DateTimeOriginal, with OffsetTimeOriginal applied (Qt::OffsetFromUTC) when present and
    // local time without it; else DateTimeDigitized likewise; absent when neither is usable.
    std::optional<QDateTime> captureDate;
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
    std::optional<double> focalLength;  // millimetres
    std::optional<bool> flashFired;
    // A PNG without camera EXIF at a common screen size, or any photo whose EXIF/XMP
    // UserComment is "Screenshot" or whose Software names a screenshot tool.
    bool isScreenshot = false;

    // Reads the facts of one file. nullopt with a message when the file cannot be read as an
    // image; facts without the metadata part when the size is known but the metadata is broken.
    // Never throws.
    static std::optional<PhotoFileFacts> read(const QString& path, QString* error = nullptr);

    // By extension, case-insensitive.
    static bool isPhotoFile(const QString& fileName);
    static bool isRawFile(const QString& fileName);
};

} // namespace corvellane
