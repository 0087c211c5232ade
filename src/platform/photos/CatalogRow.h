#pragma once

#include "platform/photos/Asset.h"

#include <QString>

#include <algorithm>
#include <optional>

namespace corvellane {

// What the catalogue keeps of one asset: the file identity it was read from,
// its facts, its rating and the cloud identifier once computed.
struct CatalogRow
{
    QString id;
    QString relativePath; // the photo file, relative to the library folder
    QString rawRelativePath; // its RAW alternate, or empty
    qint64 size = 0;
    double mtime = 0;
    qint64 rawSize = 0;
    double rawMtime = 0;
    std::optional<double> creationDate;
    int width = 0;
    int height = 0;
    std::optional<GeoLocation> location;
    bool isScreenshot = false;
    bool isPanorama = false;
    bool isHDR = false;
    int factsVersion = 0; // PhotoFileFacts::version the facts were read with
    int rating = 0;
    double sidecarMtime = 0; // of the newer sidecar when its rating was last read or written
    // Of the sidecars then: their files' inodes, sizes and times in one digest
    // (FolderScanner::noteSidecars). A write of either changes it, even one
    // that keeps the modification time. 0: read them again at the next scan.
    qint64 sidecarIdentity = 0;
    // When the sidecars were noted, in nanoseconds since 1970 by the file
    // system's clock, where that was within a tick of their last change (or
    // their change time lay ahead of that clock): a write in that tick may
    // have left them looking the same, so they are read once more once it is
    // past. 0: noted for good.
    qint64 sidecarNotedAt = 0;
    // The stars each sidecar (beside the photo, beside its RAW alternate) held
    // when last read or written: a change of a sidecar that leaves its stars
    // alone is then told from another program's rating.
    static constexpr int starsUnknown = -2; // not read since the catalogue kept them
    static constexpr int noStars = -1; // no sidecar, or none holding a rating
    int sidecarStars = starsUnknown;
    int rawSidecarStars = starsUnknown;
    // The sidecars still to be brought to the row's rating (beside the photo,
    // beside its RAW alternate): a pair's other sidecar once one of them gave
    // the photo other stars, written when it can be, and only while it holds
    // the stars noted above.
    static constexpr int photoSidecarOwed = 1;
    static constexpr int rawSidecarOwed = 2;
    int owedSidecars = 0;
    // What a round last saw of the owed sidecars where it read them and found
    // them owed for a cause that may pass (FolderPhotoService::owedSeen): while
    // the row says the same and their folder cannot be written, they are not
    // read again, in this run or the next. 0: read them at the next round.
    qint64 owedSeen = 0;
    QString cloudID;
    qint64 cloudSize = 0;
    double cloudMtime = 0;

    Asset toAsset(const QString& root) const
    {
        Asset asset;
        asset.localIdentifier = id;
        asset.path = root + QLatin1Char('/') + relativePath;
        if (!rawRelativePath.isEmpty()) {
            asset.rawPath = root + QLatin1Char('/') + rawRelativePath;
            asset.pairStars = pairStars();
        }
        asset.creationDate = creationDate;
        asset.pixelWidth = width;
        asset.pixelHeight = height;
        asset.location = location;
        asset.rating = rating;
        asset.isScreenshot = isScreenshot;
        asset.isPanorama = isPanorama;
        asset.isHDR = isHDR;
        asset.fileSize = size;
        asset.modified = mtime;
        return asset;
    }

    // What the asset of a pair shows of its sidecars' stars.
    Asset::PairStars pairStars() const
    {
        return {std::max(sidecarStars, int(noStars)), std::max(rawSidecarStars, int(noStars))};
    }

    bool operator==(const CatalogRow&) const = default;
};

} // namespace corvellane
