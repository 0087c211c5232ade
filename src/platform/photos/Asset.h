#pragma once

#include "platform/photos/PhotoFileFacts.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace corvellane {

using AssetLocation = GeoLocation;

// One photo of the library as the library held it when it was fetched: a value,
// cheap to copy, safe to hand between threads.
struct Asset
{
    QString localIdentifier; // "UUID/L0/001"
    QString path; // absolute path of the photo file
    QString rawPath; // the RAW alternate of a RAW+JPEG pair, or empty
    std::optional<double> creationDate; // seconds since 1970
    int pixelWidth = 0; // after the EXIF orientation
    int pixelHeight = 0;
    std::optional<AssetLocation> location;
    int rating = 0; // star rating as the library holds it, 0...5
    // Of a RAW+JPEG pair, the stars each sidecar holds as the library last
    // read or wrote it: beside the photo, beside its RAW alternate; -1 for
    // one holding none or not read. A RAW developer often leaves them apart,
    // and `rating` is then one of them (or neither). None for a photo alone.
    struct PairStars
    {
        int photo = -1;
        int raw = -1;
        bool operator==(const PairStars&) const = default;
    };
    std::optional<PairStars> pairStars;
    bool isScreenshot = false;
    bool isPanorama = false; // as the file says (see PhotoFileFacts)
    bool isHDR = false;
    qint64 fileSize = 0;
    double modified = 0; // file modification time, seconds since 1970

    bool isValid() const { return !localIdentifier.isEmpty(); }
    bool operator==(const Asset&) const = default;
};

} // namespace corvellane

Q_DECLARE_METATYPE(corvellane::Asset)
