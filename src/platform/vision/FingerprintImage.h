#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace corvellane {

// The image a fingerprint is computed from: the photo's centre square at
// 320 × 320, EXIF orientation applied, 8-bit sRGB with three bytes a pixel.
// Grey and CMYK photos are turned into sRGB and alpha is flattened onto black.
// JPEGs are shrunk while they load (libvips), never decoded in full; camera
// RAW files go through their largest embedded preview. Safe on any thread once
// ImagingLibraries::initialize ran.
class FingerprintImage
{
public:
    struct Result
    {
        std::vector<std::uint8_t> pixels; // side × side × 3, empty on failure
        QString error;
    };

    // Larger photos are refused before a pixel is decoded.
    static constexpr std::int64_t pixelLimit = 200'000'000;

    static Result load(const QString& path);
};

} // namespace corvellane
