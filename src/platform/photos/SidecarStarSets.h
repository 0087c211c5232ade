#pragma once

#include "platform/photos/Asset.h"
#include "platform/photos/StarSet.h"

namespace corvellane {

// The stars a photo's write may land over, sidecar by sidecar: for the one
// beside the photo and the one beside its RAW alternate, what each held when
// the photo was judged, and what our writes may have left there since. A RAW
// developer often leaves a pair's two sidecars at other stars: the older one's
// are no other program's rating because the photo showed the newer one's.
// Where the sidecars were not told apart (a photo alone, a note of an earlier
// version), one set serves both.
struct SidecarStarSets
{
    StarSet photo;
    StarSet raw;

    SidecarStarSets() = default;
    // One set for every sidecar, as where they are not told apart.
    SidecarStarSets(StarSet both)
        : photo(both)
        , raw(both)
    {
    }
    SidecarStarSets(StarSet photoSidecar, StarSet rawSidecar)
        : photo(photoSidecar)
        , raw(rawSidecar)
    {
    }

    // What the library shows of the photo: each sidecar of a pair at the
    // stars it holds, one holding none (or not read) at the photo's rating.
    static SidecarStarSets shownBy(const Asset& asset)
    {
        const StarSet shown = StarSet::of(asset.rating);
        if (!asset.pairStars)
            return shown;
        return {asset.pairStars->photo >= 0 ? StarSet::of(asset.pairStars->photo) : shown,
                asset.pairStars->raw >= 0 ? StarSet::of(asset.pairStars->raw) : shown};
    }

    bool isSplit() const { return photo != raw; }
    bool isEmpty() const { return photo.isEmpty() && raw.isEmpty(); }
    // In either sidecar's set.
    bool inEither(int stars) const { return photo.contains(stars) || raw.contains(stars); }
    // Stars a write of ours may leave in either sidecar.
    void insert(int stars)
    {
        photo.insert(stars);
        raw.insert(stars);
    }
    SidecarStarSets& operator|=(const SidecarStarSets& other)
    {
        photo |= other.photo;
        raw |= other.raw;
        return *this;
    }
    bool operator==(const SidecarStarSets&) const = default;
};

} // namespace corvellane
