// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips8>

#include "platform/imaging/ShrinkOnLoad.h"

#include "platform/vision/FingerprintImage.h"

#include "platform/photos/ImageDecoder.h"
#include "platform/vision/VisualFingerprint.h"

#include <QImage>

#include <cstring>
#include <memory>

namespace corvellane {

namespace {

using vips::VImage;
constexpr int side = VisualFingerprint::side;

FingerprintImage::Result failure(const QString& why)
{
    return {{}, why};
}

// 8-bit sRGB, three bands, alpha flattened.
VImage normalised(VImage image)
{
    // Alpha is merged first, while the image still marks that band as alpha.
    if (image.has_alpha())
        image = image.flatten();
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() != 3)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    // One byte a band is what the size check in fromVips counts on.
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() > 3)
        image = image.extract_band(0, VImage::option()->set("n", 3));
    return image;
}

// Takes an image already cropped to 320 × 320 and copies it out as packed RGB. Another size is a
// failure, because the fingerprint code reads a fixed square without checking the length.
FingerprintImage::Result fromVips(VImage image)
{
    image = normalised(image);
    if (image.width() != side || image.height() != side || image.bands() != 3)
        return failure(QStringLiteral("the thumbnail came out %1×%2").arg(image.width()).arg(image.height()));
    size_t size = 0;
    // libvips works lazily, so the pixels are decoded during this call and a damaged file throws
    // from here, to be caught in load. The buffer belongs to the caller and needs g_free, which
    // the smart pointer also runs on the early return.
    std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
    if (!memory || size != size_t(side) * side * 3)
        return failure(QStringLiteral("the thumbnail could not be read"));
    FingerprintImage::Result result;
    const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
    result.pixels.assign(bytes, bytes + size);
    return result;
}

// RAW files: the embedded preview filling the square, then its centre.
FingerprintImage::Result fromPreview(const QString& path)
{
    ImageDecoder::Result decoded
        = ImageDecoder::thumbnail(path, QSize(side, side), ImageContentMode::aspectFill, FingerprintImage::pixelLimit);
    if (decoded.image.isNull())
        return failure(decoded.error);
    QImage image = decoded.image;
    // A small preview is enlarged until its shorter side fits: 240 × 160 becomes 480 × 320, and
    // the crop below then starts at x = 80.
    if (image.width() < side || image.height() < side)
        image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side)
                .convertToFormat(QImage::Format_RGB888);
    // QImage reports a failed allocation as a null image, which has size 0 and is caught here
    // before its lines are read.
    if (image.width() != side || image.height() != side)
        return failure(QStringLiteral("the preview could not be cropped"));
    FingerprintImage::Result result;
    result.pixels.resize(size_t(side) * side * 3);
    // Copied line by line, so padding at the end of a QImage scan line cannot slip into the packed
    // result.
    for (int y = 0; y < side; ++y)
        std::memcpy(result.pixels.data() + size_t(y) * side * 3, image.constScanLine(y), size_t(side) * 3);
    return result;
}

} // namespace

// RAW files go to the embedded preview. Other files have their header checked, then try the JPEG
// shrink path, and fall back to the general libvips thumbnail when that path does not apply or
// yields nothing.
FingerprintImage::Result FingerprintImage::load(const QString& path)
{
    if (ImageDecoder::isRaw(path))
        return fromPreview(path);
    try {
        const std::string file = path.toStdString();
        // The header alone: a photo too large to decode safely is refused first.
        VImage header = VImage::new_from_file(file.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (header.width() <= 0 || header.height() <= 0)
            return failure(QStringLiteral("the image has no pixels"));
        // Widened to 64 bits before multiplying, since the product can exceed an int. Exactly
        // 200,000,000 pixels, such as 20000 × 10000, still pass.
        if (std::int64_t(header.width()) * header.height() > pixelLimit)
            return failure(
                QStringLiteral("the image has too many pixels (%1×%2)").arg(header.width()).arg(header.height()));
        // Shrink-on-load, the orientation applied, scaled to fill and cropped at the centre.
        QSize upright(header.width(), header.height());
        // The header gives the size as stored. An orientation that turns the photo by a quarter
        // swaps the sides, so a stored 4000 × 3000 has to be fitted as 3000 × 4000.
        if (vips_image_get_orientation_swap(header.get_image()))
            upright.transpose();
        const QSize fill = ImageDecoder::scaledSize(upright, QSize(side, side), ImageContentMode::aspectFill);
        std::optional<VImage> filled;
        if (fill.width() >= side && fill.height() >= side) // else enlarged, as libvips does
            filled = ShrinkOnLoad::jpegAt(file, header, fill);
        // The centre square: with a fill of 320 × 427 the crop starts at 0, 53.
        if (filled)
            return fromVips(filled->crop((fill.width() - side) / 2, (fill.height() - side) / 2, side, side));
        // This path applies the orientation itself, and fail_on makes a file that is cut short an
        // error, not a partly blank picture.
        VImage thumb = VImage::thumbnail(file.c_str(), side,
                                         VImage::option()
                                             ->set("height", side)
                                             ->set("crop", VIPS_INTERESTING_CENTRE)
                                             ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        return fromVips(thumb);
    } catch (const vips::VError& error) {
        // libvips keeps one error buffer for the whole process: with decodes
        // running side by side it may hold another file's complaint.
        QString message = QString::fromUtf8(error.what()).trimmed();
        // libvips appends to its error buffer, so without clearing, this text would turn up again
        // in later messages.
        vips_error_clear();
        const qsizetype newline = message.indexOf(QLatin1Char('\n'));
        if (newline > 0)
            message = message.left(newline);
        // A message that does not name this file cannot be tied to it, so a general one takes its
        // place.
        if (!message.contains(path))
            message = QStringLiteral("libvips cannot decode the file");
        return failure(message);
    } catch (const std::bad_alloc&) {
        return failure(QStringLiteral("out of memory"));
    }
}

} // namespace corvellane
