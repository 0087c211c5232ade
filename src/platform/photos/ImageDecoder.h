#pragma once

#include "platform/photos/ImageRequestOptions.h"

#include <QImage>
#include <QRect>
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
        QImage image; // null on failure
        QString error; // why there is no image
    };

    // The photo scaled down (never up) to fit or to fill `target`, its EXIF orientation
    // applied, its aspect ratio kept. An invalid `target` asks for the full size.
    // Images of more than `pixelLimit` pixels are refused before any pixel is decoded.
    // Results of at most `averagedSide` pixels a side (grid tiles, strips, the import's
    // thumbnails) are scaled from the JPEG decoder's shrunk image by area averaging,
    // larger ones (the cull and compare views, where sharpness is judged) with Lanczos.
    static Result thumbnail(const QString& path, QSize target, ImageContentMode mode, qint64 pixelLimit);
    static constexpr int averagedSide = 512;

    // The photo's size after its EXIF orientation, from the header alone; invalid when
    // the file cannot be read as an image (RAW files give their sensor's size).
    static QSize pixelSize(const QString& path);

    // The part `region` of the photo at full size, in the coordinates of the upright
    // photo (its EXIF orientation applied), clipped to the photo. Only that part is
    // handed over: files decoded in order (JPEG, PNG) are read down to the region's
    // last row and no further, tiled files only where the region lies, so neither
    // the whole photo nor its decode time is paid for a view of part of it. Regions
    // of more than `pixelLimit` pixels are refused. Not for RAW files.
    static Result region(const QString& path, QRect region, qint64 pixelLimit);
    // Where `region` of the upright photo lies in the stored pixels of a photo of
    // `stored` size written with EXIF orientation `orientation` (1 to 8).
    static QRect storedRegion(QRect region, QSize stored, int orientation);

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
