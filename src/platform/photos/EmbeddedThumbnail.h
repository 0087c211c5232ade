#pragma once

#include "platform/photos/ImageRequestOptions.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace corvellane {

// The small picture a camera stores inside the photo file (a JPEG's EXIF
// thumbnail, a RAW file's smallest preview): read in a millisecond or two, so a
// tile can show something long before the photo itself is decoded. Safe to call
// from several threads.
class EmbeddedThumbnail
{
public:
    // Larger embedded pictures are left to the decoders: reading one would no longer be quick.
    static constexpr qint64 maximumBytes = 512 * 1024;
    static constexpr int maximumSide = 1024;

    // The file's smallest embedded JPEG picture, turned upright as the photo is,
    // trimmed to the photo's shape (cameras pad a 3:2 photo's 4:3 thumbnail with
    // black bars) and scaled down to fit or fill `target`; null when the file has
    // none, is of a kind that carries none, or the picture is damaged or implausible.
    static QImage read(const QString& path, QSize target, ImageContentMode mode);
    // Whether files of this kind may carry one (JPEG, TIFF and camera RAW files).
    static bool mayCarry(const QString& path);
    // `image` as shown for EXIF orientation `orientation` (1 to 8; others leave it as it is).
    static QImage upright(const QImage& image, int orientation);
};

} // namespace corvellane
