#pragma once

#include <QString>

#include "sync/CloudIdentity.h"
#include "sync/SyncError.h"
#include "sync/SyncFile.h"

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

class ModelContext;
class Settings;

// This installation's own files in the shared folder: the final step of an
// exchange that ends with them, writing each only when it changed, and what
// is kept of the last write between runs.
class SyncExport
{
public:
    SyncExport() = delete;

    // What the final step did.
    struct [[nodiscard]] Finished
    {
        int verdicts = 0;
        int localPrints = 0;
        std::optional<SyncError> error;
    };
    // What the exports need of the settings, read on the GUI thread before
    // they run, and what they leave to be stored there after.
    struct ExportState
    {
        QString ratingsFile; // names in the shared folder
        QString fingerprintsFile;
        QString deviceName;
        QString ratingsDigest; // of the rows of the last ratings file written
        QString fingerprintsDigest; // of the rows of the last fingerprints file written
        // What stood in the folder after the last write of each file: its
        // device, inode, size and modification time, and the file's written time.
        QString ratingsWritten;
        QString fingerprintsWritten;
        // A write that may have placed its file without its record being
        // stored after it (the run ended in between): what stood there once
        // it was placed, the written time, and the digest and rows it was
        // written with. Stored before the file is placed.
        QString ratingsPending;
        QString fingerprintsPending;
        qint64 fingerprintCount = 0;
        bool fingerprintCountKept = false; // the count is in the settings
        // The settings suite these were read from, for storing the pending
        // record from the export's own thread; none keeps nothing.
        QString settingsSuite;
        // An own file in the folder is not the one this installation wrote
        // last (another installation's under this device ID, or an older
        // copy): nothing was written over it.
        bool foreignOwnFile = false;
        bool operator==(const ExportState&) const = default;
    };

    static const QString ratingsDigestKey; // "sync.ratingsDigest"
    static const QString fingerprintCountKey; // "sync.lastFingerprintCount"
    static const QString fingerprintsDigestKey; // "sync.fingerprintsDigest"
    static const QString ratingsWrittenKey; // "sync.ratingsWritten"
    static const QString fingerprintsWrittenKey; // "sync.fingerprintsWritten"
    static const QString ratingsPendingKey; // "sync.ratingsPending"
    static const QString fingerprintsPendingKey; // "sync.fingerprintsPending"
    static const QString copiedDeviceText; // %1 the device ID left, %2 the new one

    // The final step: champions repaired, verdicts of the payloads (in read
    // order) merged and saved, then the ratings file written and, for a full
    // export, the fingerprints file. Nothing is exported when the save failed.
    static Finished finish(const std::vector<SyncFile::Payload>& payloads, const CloudIdentity::Map& toCloud,
                           bool fullExport, const QString& folder, ModelContext* context, ExportState& state);
    // Write their file unless its rows are those of the last one written and
    // the file in the folder is still the one written then (same device,
    // inode, size and modification time, or else the same written time and
    // rows). A file in the folder under this name that is not the last one
    // written (another installation's, an older copy put back, one there
    // before the first write) is never written over: `state.foreignOwnFile`
    // says so. With no record of any write (kept by an earlier version, or
    // by the program this one took over from), a file that names this
    // computer and holds the rows of the kept digest (the fingerprints' kept
    // count, where no digest was kept) is this installation's. The pending
    // record reaches the settings file before the file is placed; on success
    // `state` holds the new digest and what was written.
    // They read the saved store: unsaved changes of the context are not exported.
    // Photos whose cloud identifier another photo shares (identical copies)
    // are left out, as the merge leaves them out.
    [[nodiscard]] static std::optional<SyncError> exportRatings(ModelContext* context, const QString& folder,
                                                                const CloudIdentity::Map& toCloud, ExportState& state);
    [[nodiscard]] static std::optional<SyncError> exportFingerprints(ModelContext* context, const QString& folder,
                                                                     const CloudIdentity::Map& toCloud,
                                                                     ExportState& state);
    // The ratings file's digest: its rating and verdict rows, in any order.
    static QString digest(const SyncFile::Payload& payload);
    // The fingerprints file's digest: identifier, capture time and vector of every row, in any order.
    static QString printsDigest(const std::vector<SyncFile::Print>& prints);
    // The computer's name as peers see it: the host name, or "this computer"
    // when there is none.
    static QString deviceName();
    static QString deviceName(const QString& hostName);

    // The state kept in the settings; GUI thread.
    static ExportState stateIn(Settings& settings);
    static void store(const ExportState& state, Settings& settings);
    // Another file stands under this one's name: this one takes a new device
    // ID, forgets what it wrote under the old, and returns what to tell.
    static QString takeNewDeviceID(Settings& settings);

    // Called, when set, the moment an own file is in place, before anything
    // is kept of it; on the export's thread. For tests that end a run there.
    static std::function<void(const QString& name)> filePlaced;
};

} // namespace corvellane
