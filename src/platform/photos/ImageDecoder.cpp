// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>
#include <vips/vips8>

#include "platform/imaging/ShrinkOnLoad.h"

#include "platform/photos/ImageDecoder.h"

#include "platform/photos/EmbeddedThumbnail.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace corvellane {

namespace {

using vips::VImage;

// libvips keeps one error buffer for the whole process: while several decodes run,
// what it holds may be another file's complaint. The message is built from the file
// in hand and the step that failed; of the buffer only a line naming this very file
// is kept as detail.
QString failureOf(const QString& path, const char* step, const vips::VError& error)
{
    QString message = QStringLiteral("%1 of %2 failed").arg(QLatin1String(step), QFileInfo(path).fileName());
    const QStringList lines = QString::fromUtf8(error.what()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.contains(path)) {
            message += QStringLiteral(": ") + line.trimmed();
            break;
        }
    vips_error_clear(); // housekeeping only: the buffer would grow without end
    return message;
}

QString suffixOf(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

// Hands the pixels to Qt: 8-bit sRGB with three or four bands, copied row by row so
// the QImage owns its memory and the vips buffer is freed at once.
QImage toQImage(VImage image)
{
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB && image.interpretation() != VIPS_INTERPRETATION_B_W)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    // The static join: called on an image, a braced list would join only the listed images.
    if (image.bands() == 1) {
        image = VImage::bandjoin({image, image, image});
    } else if (image.bands() == 2) {
        const VImage grey = image.extract_band(0);
        image = VImage::bandjoin({grey, grey, grey, image.extract_band(1)});
    } else if (image.bands() > 4)
        image = image.extract_band(0, VImage::option()->set("n", 4));

    const int width = image.width();
    const int height = image.height();
    const int bands = image.bands();
    size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> pixels(image.write_to_memory(&size), &g_free);
    const size_t rowBytes = size_t(width) * size_t(bands);
    if (!pixels || size < rowBytes * size_t(height))
        return {};
    QImage result(width, height, bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (result.isNull())
        return {};
    const auto* source = static_cast<const uchar*>(pixels.get());
    for (int y = 0; y < height; ++y)
        std::memcpy(result.scanLine(y), source + size_t(y) * rowBytes, rowBytes);
    return bands == 4 ? result.convertToFormat(QImage::Format_ARGB32_Premultiplied) : result;
}

QSize orientedSize(const VImage& header)
{
    QSize size(header.width(), header.height());
    if (vips_image_get_orientation_swap(header.get_image()))
        size.transpose();
    return size;
}

// The largest preview a RAW (or TIFF) file carries, with the file's orientation.
struct Preview
{
    Exiv2::DataBuf data;
    int orientation = 1;
    QSize size;
};

std::unique_ptr<Preview> largestPreview(const QString& path)
{
    auto image = std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(path.toStdString()).release());
    if (!image)
        return {};
    image->readMetadata();
    Exiv2::PreviewManager manager(*image);
    const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
    if (list.empty())
        return {};
    const auto largest = std::max_element(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return quint64(a.width_) * a.height_ < quint64(b.width_) * b.height_;
    });
    auto preview = std::make_unique<Preview>();
    const Exiv2::PreviewImage found = manager.getPreviewImage(*largest);
    preview->data = found.copy();
    preview->size = QSize(int(largest->width_), int(largest->height_));
    const Exiv2::ExifData& exif = image->exifData();
    const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (tag != exif.end() && tag->count() > 0) {
        const long value = tag->toLong();
        if (value >= 1 && value <= 8)
            preview->orientation = int(value);
    }
    return preview;
}

VImage shrink(const VImage& image, QSize target, ImageContentMode mode)
{
    const QSize box = ImageDecoder::scaledSize(QSize(image.width(), image.height()), target, mode);
    if (box == QSize(image.width(), image.height()))
        return image;
    return image.thumbnail_image(box.width(),
                                 VImage::option()->set("height", box.height())->set("size", VIPS_SIZE_DOWN));
}

// A small JPEG result scaled by Qt's area averaging from the decoder's shrunk
// image: about a millisecond where libvips's Lanczos resize (without its vector
// path, see ImagingLibraries) takes seven, a tenth of a grid tile's whole cost.
// The shrink-on-load leaves a factor under two, at which the two filters differ by
// less than a JPEG re-encode. Null when the image cannot be handed over.
QImage averaged(const ShrinkOnLoad::Shrunk& shrunk, int orientation)
{
    // Only the part that covers the photo, so the scale lies on the whole photo's grid.
    VImage covered = shrunk.image;
    const QSize covering(std::clamp(int(std::lround(shrunk.covering.width())), 1, covered.width()),
                         std::clamp(int(std::lround(shrunk.covering.height())), 1, covered.height()));
    if (covering != QSize(covered.width(), covered.height()))
        covered = covered.crop(0, 0, covering.width(), covering.height());
    QImage image = toQImage(covered);
    if (image.isNull())
        return image;
    if (image.size() != shrunk.stored)
        image = image.scaled(shrunk.stored, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return EmbeddedThumbnail::upright(image, orientation);
}

VImage applyOrientation(VImage image, int orientation)
{
    if (orientation <= 1)
        return image;
    image = image.copy();
    image.set(VIPS_META_ORIENTATION, orientation);
    return image.autorot();
}

// The sensor image developed with LibRaw, in sRGB: at half size (a quarter of the
// pixels, four times quicker) when that still fills the box, else in full. One
// LibRaw object per call: it cannot be shared between threads.
ImageDecoder::Result develop(const QString& path, QSize target, ImageContentMode mode, qint64 pixelLimit)
{
    auto raw = std::make_unique<LibRaw>();
    const QByteArray file = QFile::encodeName(path);
    const QString name = QFileInfo(path).fileName();
    if (const int rc = raw->open_file(file.constData()); rc != LIBRAW_SUCCESS)
        return {{}, QStringLiteral("LibRaw cannot open %1: %2").arg(name, QString::fromUtf8(libraw_strerror(rc)))};
    const auto& sizes = raw->imgdata.sizes;
    if (qint64(sizes.width) * sizes.height > pixelLimit)
        return {{}, QStringLiteral("the RAW image has too many pixels (%1×%2)").arg(sizes.width).arg(sizes.height)};
    QSize full(sizes.width, sizes.height);
    if (sizes.flip & 4)
        full.transpose();
    const QSize wanted = ImageDecoder::scaledSize(full, target, mode);
    auto& params = raw->imgdata.params;
    params.half_size = target.isValid() && wanted.width() * 2 <= full.width() && wanted.height() * 2 <= full.height();
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB, as every other image is shown
    params.output_bps = 8;
    if (const int rc = raw->unpack(); rc != LIBRAW_SUCCESS)
        return {{}, QStringLiteral("LibRaw cannot unpack %1: %2").arg(name, QString::fromUtf8(libraw_strerror(rc)))};
    if (const int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS)
        return {{}, QStringLiteral("LibRaw cannot develop %1: %2").arg(name, QString::fromUtf8(libraw_strerror(rc)))};
    int rc = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> developed(
        raw->dcraw_make_mem_image(&rc), [](libraw_processed_image_t* image) { LibRaw::dcraw_clear_mem(image); });
    if (!developed || rc != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP || developed->colors != 3
        || developed->bits != 8)
        return {{}, QStringLiteral("LibRaw gave no image for %1").arg(name)};
    // The developed image is already turned upright.
    QImage image(developed->width, developed->height, QImage::Format_RGB888);
    if (image.isNull())
        return {{}, QStringLiteral("out of memory")};
    const size_t rowBytes = size_t(developed->width) * 3;
    for (int y = 0; y < developed->height; ++y)
        std::memcpy(image.scanLine(y), developed->data + size_t(y) * rowBytes, rowBytes);
    const QSize box = ImageDecoder::scaledSize(image.size(), target, mode);
    if (box != image.size())
        image = image.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {image, {}};
}

// Whether an image of `available` pixels fills the box the target asks for.
bool fills(QSize available, QSize target, ImageContentMode mode)
{
    if (!target.isValid() || target.isEmpty())
        return false;
    const QSize scaled = ImageDecoder::scaledSize(available, target, mode);
    return mode == ImageContentMode::aspectFill
        ? scaled.width() >= target.width() && scaled.height() >= target.height()
        : scaled.width() >= target.width() || scaled.height() >= target.height();
}

QImage fromPreview(const Preview& preview, QSize target, ImageContentMode mode)
{
    VImage decoded = VImage::new_from_buffer(preview.data.pData_, size_t(preview.data.size_), "",
                                             VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    // Scale in the preview's own frame, then turn: the box is for the upright image.
    QSize upright(decoded.width(), decoded.height());
    if (preview.orientation >= 5)
        upright.transpose();
    QSize box = ImageDecoder::scaledSize(upright, target, mode);
    if (preview.orientation >= 5)
        box.transpose();
    decoded = shrink(decoded, box, ImageContentMode::aspectFit);
    return toQImage(applyOrientation(decoded, preview.orientation));
}

QSize uprightSize(const Preview& preview)
{
    QSize size = preview.size;
    if (preview.orientation >= 5)
        size.transpose();
    return size;
}

// A RAW file: its largest embedded preview when that fills the box (the quick
// way, and the usual one for screen sizes), else the sensor image developed.
ImageDecoder::Result rawImage(const QString& path, QSize target, ImageContentMode mode, qint64 pixelLimit)
{
    std::unique_ptr<Preview> preview;
    try {
        preview = largestPreview(path);
    } catch (const Exiv2::AnyError&) {
        // Not readable by exiv2: LibRaw may still develop it.
    }
    const bool usable
        = preview && preview->data.size_ > 0 && qint64(preview->size.width()) * preview->size.height() <= pixelLimit;
    if (usable && fills(uprightSize(*preview), target, mode))
        return {fromPreview(*preview, target, mode), {}};
    ImageDecoder::Result developed = develop(path, target, mode, pixelLimit);
    if (!developed.image.isNull() || !usable)
        return developed;
    // A RAW format LibRaw cannot develop still shows its preview.
    return {fromPreview(*preview, target, mode), {}};
}

} // namespace

bool ImageDecoder::isRaw(const QString& path)
{
    static const QSet<QString> raw{
        QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("srf"),
        QStringLiteral("sr2"), QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("x3f"), QStringLiteral("3fr"),
        QStringLiteral("iiq"), QStringLiteral("erf"), QStringLiteral("mrw"), QStringLiteral("kdc")};
    return raw.contains(suffixOf(path));
}

bool ImageDecoder::decodesQuickly(const QString& path)
{
    const QString suffix = suffixOf(path);
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png")
        || suffix == QLatin1String("webp");
}

QSize ImageDecoder::scaledSize(QSize source, QSize target, ImageContentMode mode)
{
    if (source.isEmpty() || !target.isValid() || target.isEmpty())
        return source;
    const double sx = double(target.width()) / source.width();
    const double sy = double(target.height()) / source.height();
    const double scale = std::min(1.0, mode == ImageContentMode::aspectFill ? std::max(sx, sy) : std::min(sx, sy));
    return QSize(std::max(1, int(std::lround(source.width() * scale))),
                 std::max(1, int(std::lround(source.height() * scale))));
}

ImageDecoder::Result ImageDecoder::thumbnail(const QString& path, QSize target, ImageContentMode mode,
                                             qint64 pixelLimit)
{
    const char* step = "opening";
    try {
        if (isRaw(path)) {
            step = "reading the preview";
            return rawImage(path, target, mode, pixelLimit);
        }
        const std::string file = path.toStdString();
        // Opening reads only the header: the size is known before any pixel is decoded.
        VImage header = VImage::new_from_file(file.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (header.width() <= 0 || header.height() <= 0)
            return {{}, QStringLiteral("the image has no pixels")};
        if (qint64(header.width()) * header.height() > pixelLimit)
            return {{},
                    QStringLiteral("the image has too many pixels (%1×%2)").arg(header.width()).arg(header.height())};
        const QSize box = scaledSize(orientedSize(header), target, mode);
        step = "decoding";
        QImage image;
        if (std::optional<ShrinkOnLoad::Shrunk> shrunk = ShrinkOnLoad::jpegShrunk(file, header, box)) {
            image = box.width() <= averagedSide && box.height() <= averagedSide
                ? averaged(*shrunk, vips_image_get_orientation(header.get_image()))
                : toQImage(ShrinkOnLoad::fitted(*shrunk));
        } else {
            image = toQImage(VImage::thumbnail(file.c_str(), box.width(),
                                               VImage::option()
                                                   ->set("height", box.height())
                                                   ->set("size", VIPS_SIZE_DOWN)
                                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)));
        }
        if (image.isNull())
            return {{}, QStringLiteral("the decoded image could not be handed over")};
        return {image, {}};
    } catch (const vips::VError& error) {
        return {{}, failureOf(path, step, error)};
    } catch (const Exiv2::AnyError& error) {
        return {{}, QString::fromStdString(error.what())};
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("out of memory")};
    }
}

QSize ImageDecoder::pixelSize(const QString& path)
{
    try {
        if (isRaw(path)) {
            LibRaw raw;
            if (raw.open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
                return {};
            QSize size(raw.imgdata.sizes.width, raw.imgdata.sizes.height);
            if (raw.imgdata.sizes.flip & 4)
                size.transpose();
            return size;
        }
        const std::string file = path.toStdString();
        const VImage header
            = VImage::new_from_file(file.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return orientedSize(header);
    } catch (const vips::VError& error) {
        failureOf(path, "reading the size", error);
        return {};
    }
}

QRect ImageDecoder::storedRegion(QRect region, QSize stored, int orientation)
{
    const int w = stored.width(), h = stored.height();
    // Where the upright photo's pixel (x, y) is stored.
    const auto source = [&](int x, int y) -> QPoint {
        switch (orientation) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {y, h - 1 - x};
        case 7:
            return {w - 1 - y, h - 1 - x};
        case 8:
            return {w - 1 - y, x};
        default:
            return {x, y};
        }
    };
    if (region.isEmpty())
        return {};
    const QPoint a = source(region.left(), region.top());
    const QPoint b = source(region.right(), region.bottom());
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

ImageDecoder::Result ImageDecoder::region(const QString& path, QRect region, qint64 pixelLimit)
{
    const char* step = "opening";
    try {
        if (isRaw(path))
            return {{}, QStringLiteral("RAW files are developed whole")};
        const std::string file = path.toStdString();
        // In order: the decoder stops at the last row asked for and keeps only a strip.
        VImage image = VImage::new_from_file(
            file.c_str(),
            VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        const QSize upright = orientedSize(image);
        const QRect wanted = region.intersected(QRect(QPoint(0, 0), upright));
        if (wanted.isEmpty())
            return {{}, QStringLiteral("the region lies outside the image")};
        if (qint64(wanted.width()) * wanted.height() > pixelLimit)
            return {{},
                    QStringLiteral("the region has too many pixels (%1×%2)").arg(wanted.width()).arg(wanted.height())};
        const int orientation = vips_image_get_orientation(image.get_image());
        const QRect stored = storedRegion(wanted, QSize(image.width(), image.height()), orientation);
        step = "decoding";
        // Read in order into memory first: turning it upright reads out of order.
        VImage part = image.extract_area(stored.x(), stored.y(), stored.width(), stored.height()).copy_memory();
        // Only the part is turned upright: turning the whole would need all of it.
        part = applyOrientation(part, orientation);
        QImage result = toQImage(part);
        if (result.isNull())
            return {{}, QStringLiteral("the decoded region could not be handed over")};
        return {result, {}};
    } catch (const vips::VError& error) {
        return {{}, failureOf(path, step, error)};
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("out of memory")};
    }
}

QImage ImageDecoder::embeddedPreview(const QString& path, QSize target, ImageContentMode mode, int minLongSide)
{
    const QString suffix = suffixOf(path);
    try {
        if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif") || suffix == QLatin1String("avif")) {
            const std::string file = path.toStdString();
            VImage main = VImage::new_from_file(file.c_str());
            VImage thumb = VImage::new_from_file(file.c_str(), VImage::option()->set("thumbnail", true));
            // Without a thumbnail heifload answers with the main image: that would be a full decode.
            if (thumb.width() >= main.width() || std::max(thumb.width(), thumb.height()) < minLongSide)
                return {};
            return toQImage(shrink(thumb, target, mode).autorot());
        }
        if (isRaw(path)) {
            std::unique_ptr<Preview> preview = largestPreview(path);
            if (!preview || preview->data.size_ <= 0
                || std::max(preview->size.width(), preview->size.height()) < minLongSide
                || fills(uprightSize(*preview), target, mode))
                return {}; // none, or the final image is this preview anyway
            return fromPreview(*preview, target, mode);
        }
        if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")) {
            std::unique_ptr<Preview> preview = largestPreview(path);
            if (!preview || std::max(preview->size.width(), preview->size.height()) < minLongSide)
                return {};
            VImage decoded = VImage::new_from_buffer(preview->data.pData_, size_t(preview->data.size_), "");
            return toQImage(applyOrientation(shrink(decoded, target, mode), preview->orientation));
        }
    } catch (const vips::VError& error) {
        failureOf(path, "reading the preview", error);
    } catch (const Exiv2::AnyError&) {
    }
    // No preview is no failure: the full decode follows.
    return {};
}

} // namespace corvellane
