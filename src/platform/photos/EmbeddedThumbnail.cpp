#include <exiv2/exiv2.hpp>

#include "platform/photos/EmbeddedThumbnail.h"

#include "platform/photos/Exiv2Quiet.h"
#include "platform/photos/ImageDecoder.h"
#include "platform/photos/PhotosLog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvellane {

namespace {

// The mean brightness of a part of the image, 0 to 255.
double brightness(const QImage& image, const QRect& part)
{
    if (part.isEmpty())
        return 0;
    double sum = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (double(part.width()) * part.height());
}

// The picture without the dark bars a camera adds to fit a photo of another
// shape into its thumbnail's fixed size; as it is when the shapes agree or what
// would be cut is no bar.
QImage trimmedTo(const QImage& image, QSize photo)
{
    if (photo.isEmpty() || image.isNull())
        return image;
    const double shape = double(photo.width()) / photo.height();
    const double own = double(image.width()) / image.height();
    if (std::abs(own / shape - 1.0) < 0.03)
        return image;
    QRect kept = image.rect();
    if (own > shape)
        kept.setWidth(std::clamp(int(std::lround(image.height() * shape)), 1, image.width()));
    else
        kept.setHeight(std::clamp(int(std::lround(image.width() / shape)), 1, image.height()));
    kept.moveCenter(image.rect().center());
    const QRect first = own > shape ? QRect(0, 0, kept.left(), image.height()) : QRect(0, 0, image.width(), kept.top());
    const QRect second = own > shape ? QRect(kept.right() + 1, 0, image.width() - kept.right() - 1, image.height())
                                     : QRect(0, kept.bottom() + 1, image.width(), image.height() - kept.bottom() - 1);
    constexpr double dark = 24;
    if (brightness(image, first) > dark || brightness(image, second) > dark)
        return image;
    return image.copy(kept);
}

int orientationOf(const Exiv2::ExifData& exif)
{
    const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (tag == exif.end() || tag->count() == 0)
        return 1;
    const long value = tag->toLong();
    return value >= 1 && value <= 8 ? int(value) : 1;
}

} // namespace

bool EmbeddedThumbnail::mayCarry(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("tif")
        || suffix == QLatin1String("tiff") || ImageDecoder::isRaw(path);
}

QImage EmbeddedThumbnail::upright(const QImage& image, int orientation)
{
    // Qt turns clockwise for a positive angle, its y axis pointing down.
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

QImage EmbeddedThumbnail::read(const QString& path, QSize target, ImageContentMode mode)
{
    if (!mayCarry(path))
        return {};
    muteExiv2Once();
    QByteArray bytes;
    QSize photo;
    int orientation = 1;
    try {
        auto image
            = std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
        if (!image)
            return {};
        image->readMetadata();
        Exiv2::PreviewManager manager(*image);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        const Exiv2::PreviewProperties* smallest = nullptr;
        for (const Exiv2::PreviewProperties& properties : list) {
            if (properties.mimeType_ != "image/jpeg" || properties.size_ == 0 || properties.size_ > maximumBytes)
                continue;
            if (!smallest
                || quint64(properties.width_) * properties.height_ < quint64(smallest->width_) * smallest->height_)
                smallest = &properties;
        }
        if (!smallest)
            return {};
        const Exiv2::PreviewImage preview = manager.getPreviewImage(*smallest);
        bytes = QByteArray(reinterpret_cast<const char*>(preview.pData()), int(preview.size()));
        photo = QSize(image->pixelWidth(), image->pixelHeight());
        orientation = orientationOf(image->exifData());
    } catch (const Exiv2::AnyError&) {
        // A file exiv2 cannot read: its decode, which comes next, says what is wrong with it.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }

    // Cut short, a JPEG still decodes, grey below the cut: no picture to show.
    if (!bytes.right(16).contains(QByteArray("\xFF\xD9", 2)))
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false); // the photo's orientation holds, not the thumbnail's own
    const QSize size = reader.size();
    // A thumbnail's header may say anything: a huge one would be a full decode, or an attack.
    if (!size.isValid() || size.isEmpty() || size.width() > maximumSide || size.height() > maximumSide)
        return {};
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        logPhotos(QStringLiteral("the embedded thumbnail of %1 is damaged: %2").arg(path, reader.errorString()));
        return {};
    }
    QImage shown = upright(trimmedTo(decoded.convertToFormat(QImage::Format_RGB32), photo), orientation);
    const QSize box = ImageDecoder::scaledSize(shown.size(), target, mode);
    if (box != shown.size())
        shown = shown.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shown;
}

} // namespace corvellane
