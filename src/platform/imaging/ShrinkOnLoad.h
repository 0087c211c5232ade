#pragma once

// glib's headers use the word "signals", which Qt defines as a keyword: include this first.
#include <vips/vips8>

#include <QSize>
#include <QSizeF>

#include <optional>
#include <string>

namespace corvellane {

// The JPEG decoder scales by 1/2, 1/4 or 1/8 as it decodes, far cheaper than
// decoding in full and resizing after. libvips's own thumbnail keeps a factor
// of two in hand for its resize and so decodes a 24 MP photo for a grid tile
// or a fingerprint at 1/4; here the factor is the largest that still gives
// the pixels the result needs, and the resize does the rest.
class ShrinkOnLoad
{
public:
    // The largest factor (8, 4, 2 or 1) that shrinks `stored` to no less than `needed` either way.
    static int jpegFactor(QSize stored, QSize needed);

    // A JPEG decoded at jpegFactor(), still in its stored orientation.
    struct Shrunk
    {
        vips::VImage image;
        // The size asked for, in the stored orientation.
        QSize stored;
        // The part of `image` that covers the photo exactly: `image` may hold one
        // more column or row, the decoder's average of a partial last block.
        QSizeF covering;
    };

    // `file`, opened as `header`, decoded at the factor that gives `size` in the
    // upright frame. None for other formats, and for CMYK JPEGs, whose colours
    // libvips's thumbnail converts.
    static std::optional<Shrunk> jpegShrunk(const std::string& file, const vips::VImage& header, QSize size);
    // `shrunk` at exactly its stored size, resized on the same pixel grid as a
    // resize of the whole photo, so the result lines up with libvips's thumbnail
    // of it; then turned upright.
    static vips::VImage fitted(const Shrunk& shrunk);
    // jpegShrunk(), then fitted(). None where jpegShrunk() gives none.
    static std::optional<vips::VImage> jpegAt(const std::string& file, const vips::VImage& header, QSize size);
};

} // namespace corvellane
