#pragma once

#include "platform/photos/CatalogRow.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct timespec;

namespace corvellane {

// Walks the library folder and compares what it finds with the catalogue:
// unchanged files keep their row, new and changed files have their facts read
// (in parallel), files gone are removed. Hidden folders are left out, folder
// links are not followed (so a link loop cannot trap the walk), and names that
// are not valid UTF-8 are skipped with a log line.
class FolderScanner
{
public:
    struct FileIdentity
    {
        qint64 size = 0;
        double mtime = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    struct Result
    {
        std::vector<CatalogRow> rows; // every asset of the scanned part, old and new
        std::vector<CatalogRow> written; // new or changed rows, for the catalogue
        QStringList inserted; // ids
        QStringList removed; // ids
        QStringList changed; // ids whose facts or rating changed (or a pair's sidecars' stars)
        QStringList moved; // ids whose file now has another path
        // RAW+JPEG pairs whose rating one sidecar gave (another program's) while
        // the other holds other stars or none: that one is to be brought to it,
        // and is noted in the row as owed (CatalogRow::owedSidecars).
        QStringList pairsToMatch;
        // Files that could not be read as photos, so an unchanged one is not read again.
        QHash<QString, FileIdentity> unreadable;
        int skippedNames = 0; // names that are not valid UTF-8
        QStringList folders; // every folder walked, relative ("" for the library)
        // The scan was told to stop before it was done: nothing of it may be kept.
        bool stopped = false;
        // How often a catalogued path was looked up among the scope's moves:
        // a few for each photo, however many renames were heard.
        qint64 moveLookups = 0;
    };

    // What to walk: folders relative to the library ("" is the library itself),
    // each with everything below it, or only the files in it; and photos
    // named alone (each with its RAW alternate named too), whose files and
    // sidecars are looked at without a walk of their folder. A named photo
    // not found is left as it is, for a scan of its folder to tell a move
    // from a removal; a named file that is no catalogued photo is not taken in.
    struct Scope
    {
        // A file or folder renamed within the library (paths relative to it):
        // what the catalogue knows at `from` is now at `to`.
        struct Move
        {
            QString from;
            QString to;
            bool operator==(const Move&) const = default;
        };

        QStringList subtrees;
        QStringList folders;
        std::vector<Move> moves; // in the order they happened
        QSet<QString> files = {}; // the photos named alone

        static Scope everything() { return Scope{{QString()}, {}, {}}; }
        bool contains(const QString& relativePath) const;
        // Takes in what a later scope names, so one scan covers both.
        void add(const Scope& later);
    };

    // Rows outside the scope are neither returned nor removed. A photo that left
    // its path keeps its row at the new one: by the scope's moves, or when a new
    // file has the size and modification time of a file gone (and its content,
    // where the row's cloud identifier is known).
    // `progress`, when given, hears how many photos have been read so far: from the
    // reading threads, every few dozen photos and once at the end.
    // `stopping`, when given, is asked before each file is looked at (from the
    // reading threads too); once it says yes the scan ends early with `stopped`.
    using Progress = std::function<void(qint64 read)>;
    using Stopping = std::function<bool()>;
    static Result scan(const QString& root, const std::vector<CatalogRow>& known,
                       const QHash<QString, FileIdentity>& knownUnreadable, const Scope& scope,
                       const Progress& progress = {}, const Stopping& stopping = {});
    static Result scan(const QString& root, const std::vector<CatalogRow>& known);
    static QString newIdentifier();
    // Size and modification time of a file or folder, following links.
    static std::optional<FileIdentity> identityOf(const QString& path);
    // A file time as the file system keeps it, in nanoseconds since 1970.
    static qint64 nanoseconds(const struct timespec& time);
    // Notes the row's sidecars (beside the photo and beside its RAW alternate) as
    // they stand now, as a scan would after reading them: the time of the newer
    // in sidecarMtime, the identity of both in sidecarIdentity, and the row's
    // rating as the stars each present one holds (they were just written with
    // it), so none is owed.
    static void noteSidecars(const QString& root, CatalogRow& row);
    // How long after its last change a sidecar noted then is read once more: a
    // write within the same tick of the file system's clock (two seconds on a
    // memory card's FAT) may leave its size, inode and times as they were.
    static constexpr qint64 unsettledNanoseconds = 3'000'000'000;
    // The time (nanoseconds since 1970) the file system stamps a change made now with.
    static qint64 fileClock();
    // How long from `now` until sidecars noted within their tick at `notedAt`
    // (CatalogRow::sidecarNotedAt) are to be read once more; 0 when they are due.
    static qint64 unsettledFor(qint64 notedAt, qint64 now);
    // For tests: how many photo files and sidecars scans have found so far.
    static qint64 filesFound();
    // For tests: the time (nanoseconds since 1970) taken for now when telling
    // whether a sidecar's last change is safely past; 0 restores the real clock.
    static void setFileClock(qint64 now);
    // Fills the row's facts from the file; false (with the reason) when it cannot be read as a photo.
    [[nodiscard]] static bool readFacts(CatalogRow& row, const QString& path, QString* error);
};

} // namespace corvellane
