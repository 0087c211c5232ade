#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace corvellane {

// The star rating mirrored beside a photo in "name.ext.xmp", as xmp:Rating. Every other
// property the sidecar holds survives a write, and a sidecar we cannot read is never replaced.
class XmpSidecar
{
public:
    static QString pathFor(const QString& photoPath);

    // 0…5 (XMP's -1, "rejected", reads as 0). nullopt without an error when the sidecar or the
    // property is absent; nullopt with an error when the file is not XMP or the value not a number.
    static std::optional<int> readRating(const QString& sidecarPath, QString* error = nullptr);

    // Why a write failed. `passing`: whatever stood in the way may go, and the
    // same write may land later: no room, an I/O error, a file or folder the
    // user may not write or made read-only, a read-only file system, a link to
    // a file not there now (a disk not mounted). A read-only sidecar is never
    // replaced meanwhile. `refused`: the sidecar is not a file a rating is ever
    // written into (not XMP or malformed, too large, not a regular file), and
    // trying again changes nothing.
    enum class Failure { none, refused, passing };

    // What a check read of a sidecar, so a write of it that follows starts from
    // that and the file is read once; read again only where it changed since
    // (another inode, size or time), or is a link.
    struct Read
    {
        struct Content;
        std::shared_ptr<const Content> content;
    };

    // Sets xmp:Rating to stars (0…5; 0 is written too), creating the sidecar when missing.
    // Atomic: the new sidecar is written beside the old one and renamed over it,
    // and keeps the old one's owner, group and mode where it may.
    [[nodiscard]] static bool writeRating(const QString& sidecarPath, int stars, QString* error = nullptr,
                                          Failure* failure = nullptr, const Read* read = nullptr);

    // How a write of a rating would fail for what the sidecar is, without
    // writing: `refused` for a file no rating ever goes into, `passing` for one
    // that cannot be read now, `none` for one a rating may go into (also when
    // absent). What the file is decides before whether its folder can be written.
    // `held` gets the stars the sidecar holds, none where it holds none; `read`
    // what was read, for a write that follows, which then finds for itself
    // what fails in the making of the new content.
    static Failure check(const QString& sidecarPath, QString* error = nullptr, std::optional<int>* held = nullptr,
                         Read* read = nullptr);
};

} // namespace corvellane
