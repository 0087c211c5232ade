#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvellane {

// The visual fingerprint of a photo: 758 values from its 320 × 320 centre
// square (lightness and chroma layouts, gradient-orientation histograms,
// global colour statistics, a Lab colour histogram), each block centred on
// fixed means, scaled and weighted, the whole of unit length. Photos that look
// alike lie close together by Euclidean distance. The constants are part of
// the definition: changing any of them or any step means a new version.
//
// Stored form: the 758 values followed by one more, `versionTag()`, which no
// unit vector can hold. It names the descriptor inside the bytes themselves,
// so it travels with them through the sync, and a vector of another kind or
// version (a peer's) is told apart by its length or its tag. Two vectors of
// the same version have the same tag, so it adds nothing to their distance.
// Pure functions, safe on any thread.
class VisualFingerprint
{
public:
    static constexpr int descriptorVersion = 1;
    static constexpr int side = 320; // the input square
    static constexpr int valueCount = 758; // the descriptor
    static constexpr int storedCount = valueCount + 1;
    static constexpr int storedBytes = storedCount * 2;

    static constexpr float versionTag() { return 1024.0f + float(descriptorVersion); }

    // The descriptor of a 320 × 320 image of 8-bit sRGB pixels, three bytes
    // each (R, G, B), rows `stride` bytes apart. Empty when the image gives no
    // direction at all (cannot happen with the fixed means, but never divide by 0).
    static std::vector<float> describe(const std::uint8_t* rgb, int stride);

    // The descriptor with its version tag: what a Fingerprint stores.
    static std::vector<float> stored(std::vector<float> values);

    // The photo file's stored form, or none with the reason in `error`.
    static std::optional<std::vector<float>> compute(const QString& path, QString* error = nullptr);

    // A packed vector that is ours, of this version: exactly storedBytes long
    // and tagged. Anything else counts as missing and is computed again.
    static bool isCurrent(const QByteArray& packed);
};

} // namespace corvellane
