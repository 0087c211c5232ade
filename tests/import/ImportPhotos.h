#pragma once

// exiv2 and libvips before Qt, like every imaging header.
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace corvellane::test {

using ExifTags = std::vector<std::pair<const char*, std::string>>;

// A JPEG of the given size at `path` (folders made), with the EXIF tags given as text
// ("Exif.Image.Orientation" is written as a short). Noise keeps it from being flat.
inline void writeJpeg(const QString& path, int width, int height, const ExifTags& tags = {},
                      QColor colour = QColor(90, 130, 170), int noise = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    if (noise > 0) {
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int n = int(random.bounded(2 * noise + 1)) - noise;
                image.setPixel(x, y,
                               qRgb(std::clamp(colour.red() + n, 0, 255), std::clamp(colour.green() + n, 0, 255),
                                    std::clamp(colour.blue() + n, 0, 255)));
            }
    }
    ASSERT_TRUE(image.save(path, "JPEG", 90)) << path.toStdString();
    if (tags.empty())
        return;
    std::unique_ptr<Exiv2::Image> file(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    for (const auto& [key, value] : tags) {
        if (std::string(key) == "Exif.Image.Orientation")
            exif[key] = uint16_t(std::stoi(value));
        else
            exif[key] = value;
    }
    file->writeMetadata();
}

// A stand-in for a camera RAW file: a TIFF body of `width` × `height` marked as DNG, with the
// EXIF tags given and a JPEG preview of `previewSize` in one plain colour, where exiv2 and the
// image decoder look for it. Enough for the scan and the thumbnails; no RAW decoder reads it.
inline void writeDng(const QString& path, int width, int height, QSize previewSize, QColor previewColour,
                     const ExifTags& tags = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    vips::VImage body = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 64;
    body.cast(VIPS_FORMAT_UCHAR).tiffsave(QFile::encodeName(path).constData());
    QImage preview(previewSize, QImage::Format_RGB32);
    preview.fill(previewColour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(preview.save(&buffer, "JPEG", 90));
    std::unique_ptr<Exiv2::Image> file(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    Exiv2::Value::AutoPtr version = Exiv2::Value::create(Exiv2::unsignedByte);
    version->read("1 4 0 0");
    exif.add(Exiv2::ExifKey("Exif.Image.DNGVersion"), version.get());
    exif["Exif.Image.Make"] = "Corvellane";
    for (const auto& [key, value] : tags)
        exif[key] = value;
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
    file->writeMetadata();
}

} // namespace corvellane::test
