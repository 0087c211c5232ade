#include "platform/imaging/ShrinkOnLoad.h"

#include <cstring>

namespace corvellane {

using vips::VImage;

int ShrinkOnLoad::jpegFactor(QSize stored, QSize needed)
{
    if (stored.isEmpty() || needed.isEmpty())
        return 1;
    for (int factor : {8, 4, 2}) {
        // The decoder may drop a partial last block: round down.
        if (stored.width() / factor >= needed.width() && stored.height() / factor >= needed.height())
            return factor;
    }
    return 1;
}

std::optional<ShrinkOnLoad::Shrunk> ShrinkOnLoad::jpegShrunk(const std::string& file, const VImage& header, QSize size)
{
    VipsImage* head = header.get_image();
    const char* loader = nullptr;
    if (vips_image_get_typeof(head, VIPS_META_LOADER) == 0
        || vips_image_get_string(head, VIPS_META_LOADER, &loader) != 0 || !loader
        || std::strncmp(loader, "jpegload", 8) != 0)
        return std::nullopt;
    if (header.interpretation() == VIPS_INTERPRETATION_CMYK || header.bands() > 3 || size.isEmpty())
        return std::nullopt;
    const QSize full(header.width(), header.height());
    const QSize stored = vips_image_get_orientation_swap(head) ? size.transposed() : size;
    const int factor = jpegFactor(full, stored);
    VImage image = VImage::new_from_file(file.c_str(),
                                         VImage::option()
                                             ->set("shrink", factor)
                                             ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                             ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    const QSizeF covering(double(full.width()) / factor, double(full.height()) / factor);
    return Shrunk{std::move(image), stored, covering};
}

VImage ShrinkOnLoad::fitted(const Shrunk& shrunk)
{
    VImage image = shrunk.image;
    const QSize stored = shrunk.stored;
    if (QSize(image.width(), image.height()) != stored) {
        // Pixel u of the shrunk image is the mean of the photo's pixels factor·u
        // to factor·u + factor − 1: scaled from the photo's own size, not from the
        // shrunk one (rounded by a partial block), the grid is the whole photo's.
        const double hscale = stored.width() / shrunk.covering.width();
        const double vscale = stored.height() / shrunk.covering.height();
        image = image.resize(hscale, VImage::option()->set("vscale", vscale));
        if (QSize(image.width(), image.height()) != stored)
            image
                = image.embed(0, 0, stored.width(), stored.height(), VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    if (vips_image_get_orientation(image.get_image()) > 1)
        image = image.copy_memory().autorot(); // turning reads out of order
    return image;
}

std::optional<VImage> ShrinkOnLoad::jpegAt(const std::string& file, const VImage& header, QSize size)
{
    std::optional<Shrunk> shrunk = jpegShrunk(file, header, size);
    if (!shrunk)
        return std::nullopt;
    return fitted(*shrunk);
}

} // namespace corvellane
