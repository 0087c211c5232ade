#pragma once

// exiv2 before Qt, like every imaging header.
#include <exiv2/exiv2.hpp>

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
inline void writeJpeg(const QString& path, int width, int height, const ExifTags& tags = {}, QColor colour = QColor(90, 130, 170),
                      int noise = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    if (noise > 0) {
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int n = int(random.bounded(2 * noise + 1)) - noise;
                image.setPixel(x, y, qRgb(std::clamp(colour.red() + n, 0, 255), std::clamp(colour.green() + n, 0, 255),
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

} // namespace corvellane::test
