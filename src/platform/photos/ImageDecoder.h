#pragma once

#include "platform/photos/ImageRequestOptions.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace corvellane {

// Decodes photo files into QImages with libvips, off the GUI thread. Every function
// is safe to call from several worker threads once ImagingLibraries::initialize ran.
class ImageDecoder
{
public:
    struct Result
    {
        QImage image;   // null on failure
        QString error;  // why there is no image
    };

    // The photo scaled down (never up) to fit or to fill `target`, its EXIF orientation
    // applied, its aspect ratio kept. An invalid `target` asks for the full size.
    // Images of more than `pixelLimit` pixels are refused before any pixel is decoded.
    static Result thumbnail(const QString& path, QSize target, ImageContentMode mode, qint64 pixelLimit);

    // A preview the file carries (a HEIF thumbnail, a TIFF's or a RAW file's preview) when its long side
    // reaches `minLongSide`, scaled to fit `target`; null when there is none or it is too small.
    static QImage embeddedPreview(const QString& path, QSize target, ImageContentMode mode, int minLongSide);

    // Camera RAW files: their largest embedded preview where it fills the size asked
    // for, else the sensor image developed with LibRaw (half size when that is enough).
    static bool isRaw(const QString& path);
    // Files whose shrink-on-load decode is fast enough that a preview would not come sooner.
    static bool decodesQuickly(const QString& path);

    // The size that fits or fills `target` with an image of `source`'s aspect ratio,
    // never larger than `source`; `source` itself for an invalid target.
    static QSize scaledSize(QSize source, QSize target, ImageContentMode mode);
};

} // namespace corvellane
