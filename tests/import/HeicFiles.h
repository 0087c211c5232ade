/*
 * Reads a HEIC file back with libheif directly, so tests judge the converter's output by an
 * independent reader. readHeic goes from the file to its primary image, collects size, profile and
 * EXIF from the handle, and decodes the pixels last. A file that cannot be opened or decoded gives
 * none, while a missing profile or EXIF block just leaves that field empty. exifText then turns
 * single tags into text for comparison.
 */
#pragma once

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane::test {

// What libheif reads of a HEIC file: its upright size, its colour profile, its EXIF
// and its decoded pixels; none when libheif cannot read it.
struct HeicContent
{
    int width = 0;
    int height = 0;
    QByteArray icc;
    Exiv2::ExifData exif;
    QImage pixels;
};

inline std::optional<HeicContent> readHeic(const QString& path)
{
    // The owning pointers free the context and the handle on the early returns too, the handle
    // first.
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw, heif_image_handle_release);
    HeicContent content;
    content.width = heif_image_handle_get_width(handle.get());
    content.height = heif_image_handle_get_height(handle.get());
    if (heif_image_handle_get_color_profile_type(handle.get()) != heif_color_profile_type_not_present) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        content.icc.resize(qsizetype(size));
        if (size > 0)
            heif_image_handle_get_raw_color_profile(handle.get(), content.icc.data());
    }
    // Up to four block ids are fetched, but the first one alone is read.
    heif_item_id ids[4];
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", ids, 4) > 0) {
        std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), ids[0]));
        if (block.size() > 4
            && heif_image_handle_get_metadata(handle.get(), ids[0], block.data()).code == heif_error_Ok) {
            // The block starts with a four-byte big-endian offset, counted from the end of those
            // bytes, to the TIFF header. Bytes 0, 0, 0, 6 give 4 + 6 = 10.
            size_t start = 4
                + ((size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8) | size_t(block[3]));
            // If the offset leads to the "Exif" marker instead of past it, the six marker bytes
            // are skipped, because the parser expects the TIFF header first.
            if (start + 6 <= block.size() && std::memcmp(block.data() + start, "Exif\0\0", 6) == 0)
                start += 6;
            if (start < block.size())
                Exiv2::ExifParser::decode(content.exif, block.data() + start, uint32_t(block.size() - start));
        }
    }
    heif_image* image = nullptr;
    if (heif_decode_image(handle.get(), &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    content.pixels = QImage(content.width, content.height, QImage::Format_RGB888);
    // Copied row by row, since each side may pad its rows differently: at 33 pixels a row has 99
    // bytes, which QImage rounds up to 100.
    for (int y = 0; y < content.height; ++y)
        std::memcpy(content.pixels.scanLine(y), pixels + size_t(y) * size_t(stride), size_t(content.width) * 3);
    // The plane pointer belongs to this image, so it is released only after the copy.
    heif_image_release(image);
    return content;
}

// Looks the key up without adding it, and gives an empty string when the tag is absent.
inline std::string exifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? std::string() : found->toString();
}

} // namespace corvellane::test
