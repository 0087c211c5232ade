#pragma once

#include <QString>

namespace corvellane {

// The catalogues of every library folder the user has chosen, side by side in
// the data directory: "photos.catalog" for the first folder, "photos-<id>.catalog"
// for each other. A folder finds its own again after a move, a rename, a remount
// or a switch to another folder and back, so its identifiers (on which every
// judgement of the user hangs) never change.
class CatalogDirectory
{
public:
    // The catalogue of the folder at `root` with the file identity (device, inode):
    // 1. the catalogue last seen with that identity (the folder moved or was renamed);
    // 2. a catalogue of an older version, which knew only the path, of that path;
    // 3. the catalogue whose photos stand below `root` at the same relative paths
    //    with the same size and modification time (copied or restored elsewhere):
    //    taken over when its own folder is gone, copied when it is still there;
    // 4. otherwise a new one.
    static QString locate(const QString& primaryPath, const QString& root, quint64 device, quint64 inode);

    // Share of a catalogue's sampled rows found again below a folder that makes it
    // that folder's catalogue.
    static constexpr double sameLibraryShare = 0.5;
};

} // namespace corvellane
