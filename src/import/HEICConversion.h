#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

namespace corvellane {

// The two encoders of the folder import. A RAW file is developed at 16 bits per
// component (LibRaw), taken into Display P3 (lcms2) and written as HEIC with that
// profile; a JPEG is decoded, turned upright and written as HEIC with its own
// profile (sRGB when it names none). Both carry the EXIF and GPS tags over and
// write upright pixels with orientation 1. Each call leaves exactly one new file
// in `directory` on success and none on failure. Safe to call from several
// worker threads at once; `cancelled`, when given, stops the work early.
class HEICConversion
{
public:
    // The lossy quality of every HEIC file made here, on libheif's x265 scale of
    // 1–100. Its 80 is near-lossless and comes out larger than a camera JPEG; 65
    // keeps a photo's detail at about half to two-thirds of the JPEG's size.
    static constexpr int quality = 65;
    // The most pixels converted: what the thumbnails refuse (ImageManager's
    // pixel limit) is refused here too, from the file's header, before any
    // pixel is decoded; a developed RAW's output likewise. The caller imports
    // such a photo as it is.
    static constexpr qint64 pixelLimit = 200'000'000;
    // About what converting one pixel holds in memory at its peak (decoded
    // image, encoder's planes and x265's frames): 400 MP took 6.2 GB.
    static constexpr qint64 bytesPerPixel = 16;

    static std::optional<QString> develop(const QString& rawPath, const QString& directory,
                                          const std::atomic_bool* cancelled = nullptr, QString* error = nullptr,
                                          qint64 maxPixels = pixelLimit);
    static std::optional<QString> recompress(const QString& path, const QString& directory,
                                             const std::atomic_bool* cancelled = nullptr, QString* error = nullptr,
                                             qint64 maxPixels = pixelLimit);

    // "import-" with a new upper-case UUID and ".heic" in `directory`; creates nothing.
    static QString temporaryPath(const QString& directory);
    static bool isJPEG(const QString& path);
    // The file's size in bytes; 0 when it cannot be read.
    static qint64 size(const QString& path);

    // The Display P3 profile written into developed files.
    static QByteArray displayP3Profile();
};

} // namespace corvellane
