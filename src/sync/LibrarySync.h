#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "platform/store/StoreError.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Lifetime.h"
#include "sync/CloudIdentity.h"
#include "sync/SyncError.h"
#include "sync/SyncFile.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

class BatchedSave;
class ModelContext;
class PhotoLibrary;
class Settings;
class Similarity;

// The one object that runs the exchange with the shared folder: it looks for
// newer files of other installations, runs one exchange at a time, writes this
// installation's own files after fingerprinting and after judgements were
// saved, and publishes what the status strip shows. GUI thread only.
//
// An exchange and a write of an own file exclude each other: both test and set
// their flag with no suspension in between, so a sync asked for during a write
// is refused and a write asked for during a sync waits (up to its patience).
class LibrarySync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(bool isWriting READ isWriting NOTIFY isWritingChanged)
    Q_PROPERTY(QString summary READ summaryText NOTIFY summaryChanged)
    Q_PROPERTY(QString stage READ stageText NOTIFY stageChanged)
    Q_PROPERTY(bool folderUnavailable READ folderUnavailable NOTIFY folderUnavailableChanged)
    Q_PROPERTY(QString writeProblem READ writeProblemText NOTIFY writeProblemChanged)

public:
    // The newest unread file of another installation.
    struct Pending
    {
        QString name; // without ".pxsync"
        double modified = 0; // seconds since 1970
        QString device; // the device name it carried when last read; empty when never read
        bool operator==(const Pending&) const = default;
        // What the status strip calls it: its device's name, else its name.
        QString shownName() const { return device.isEmpty() ? name : device; }
    };

    // One file of another installation that the read step could read.
    struct FileRead
    {
        SyncFile::Payload payload;
        QString name; // the shared file's name, also when the folder held only its placeholder
        double modified = 0; // the listing's modification date, seconds since 1970
    };
    // What the merge step changed here. With `error` set the merge stopped
    // (a read or a save of the store failed) and the exchange must fail.
    struct [[nodiscard]] Merged
    {
        int ratings = 0;
        int features = 0;
        int prints = 0;
        int orphans = 0;
        std::optional<QString> error;
        double longestSave = 0; // seconds: the longest hold of the store's write lock
        // The stars now stored for the photos whose rating a peer's row
        // changed, to be mirrored into the library like the user's own.
        QHash<QString, int> stars;
    };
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
        qint64 fingerprintCount = 0;
        // An own file in the folder was written by another installation with
        // this device ID: nothing was written over it.
        bool foreignOwnFile = false;
        bool operator==(const ExportState&) const = default;
    };
    // Cloud identifier to local identifier.
    using LocalMap = QHash<QString, QString>;
    // The read step's result: the files read in listing order, and the names
    // of those that could not be read (they stay unread, to be tried again).
    struct ReadOutcome
    {
        std::vector<FileRead> files;
        QStringList unreadable;
        QHash<QString, QString> unreadableFacts; // of those in `unreadable`: see FileFacts
    };
    // File name to the modification date it had when it was last read.
    using FileDates = QHash<QString, double>;

    // What one exchange is given.
    struct Exchange
    {
        ModelContext* context = nullptr;
        Similarity* similarity = nullptr;
        PhotoLibrary* library = nullptr;
        bool onlyChanged = false;
        QString folder;
        QStringList ownFiles;
        std::function<void(const QString&)> report; // a stage text; GUI thread
        std::vector<FileRead> files; // read by the read step, in listing order
    };
    struct ExchangeResult
    {
        bool readAny = false; // another installation's file was read
        std::optional<QString> summary; // the report of what was merged
        std::optional<QString> error; // the description of what stopped it
    };
    // The steps behind an exchange and the own-file exports.
    using ExchangeStep = std::function<QCoro::Task<ExchangeResult>(Exchange)>;
    using ExportStep = std::function<QCoro::Task<std::optional<QString>>(ModelContext*, QString folder)>;

    static const QString lastReadKey; // "sync.lastRead"
    static const QString fileDatesKey; // "sync.fileDates"
    static const QString unreadableKey; // "sync.unreadable"
    static const QString fileDevicesKey; // "sync.fileDevices"
    static const QString ratingsDigestKey; // "sync.ratingsDigest"
    static const QString fingerprintCountKey; // "sync.lastFingerprintCount"
    static const QString fingerprintsDigestKey; // "sync.fingerprintsDigest"
    static const QString ratingsWrittenKey; // "sync.ratingsWritten"
    static const QString fingerprintsWrittenKey; // "sync.fingerprintsWritten"
    static const QString noFolderText;
    static const QString unreachableText;
    static const QString replacedText;
    static const QString copiedDeviceText; // %1 the device ID both used, %2 the new one
    static const QString noOtherFilesText;
    static const QString placeholderSuffix; // ".icloud"
    static const QString lookingStage;
    static const QString matchingStage;
    static const QString mergingStage;
    static const QString burstsStage;
    static const QString writingStage;

    static constexpr double pollSeconds = 0.4;
    static constexpr double fingerprintPatience = 30;

    explicit LibrarySync(QObject* parent = nullptr);
    // The settings must outlive the object.
    explicit LibrarySync(Settings& settings, QObject* parent = nullptr);
    // Waits for a step still running off the GUI thread: none may outlive
    // the store it was given, which the owner closes after this object.
    ~LibrarySync() override;

    bool isWorking() const { return m_isWorking; }
    bool isWriting() const { return m_isWriting; }
    const std::optional<QString>& summary() const { return m_summary; }
    QString summaryText() const { return m_summary.value_or(QString()); }
    const std::optional<QString>& stage() const { return m_stage; }
    QString stageText() const { return m_stage.value_or(QString()); }
    const std::optional<double>& lastRead() const { return m_lastRead; }
    const std::optional<Pending>& pending() const { return m_pending; }
    // A folder is chosen but could not be reached at the last look.
    bool folderUnavailable() const { return m_folderUnavailable; }
    // Of an unavailable folder: another folder stands at its path, not taken.
    bool folderReplaced() const { return m_folderReplaced; }
    // Why this installation's own file could not be written, until a write
    // succeeds with nothing left owed; none while all is well.
    const std::optional<QString>& writeProblem() const { return m_writeProblem; }
    QString writeProblemText() const { return m_writeProblem.value_or(QString()); }
    // An own file that could not be written is owed, and written at the next check.
    bool owesRatings() const { return m_owesRatings; }
    bool owesFingerprints() const { return m_owesFingerprints; }

    // The window closes: a running exchange ends after its current step
    // (every step saves whole, so nothing is left half-merged, and its files
    // stay unread) and no exchange starts again. The own-file writes still
    // run, so the last judgements can leave at quit.
    void stop();
    bool isStopped() const { return m_stopped->load(); }

    // Replaceable steps (tests); when unset, this program's own run.
    ExchangeStep exchangeStep;
    ExportStep exportRatingsStep;
    ExportStep exportFingerprintsStep;

    // Publishes the newest file of another installation modified after lastRead.
    QCoro::Task<> refreshFolderState();
    // The automatic check: an exchange of the changed files when one of
    // another installation is newer, then the own files still owed.
    QCoro::Task<> autoSync(ModelContext* context, Similarity* similarity, PhotoLibrary* library);
    QCoro::Task<> synchronise(ModelContext* context, Similarity* similarity, PhotoLibrary* library, bool onlyChanged);
    QCoro::Task<> writeFingerprints(ModelContext* context, PhotoLibrary* library,
                                    Cancellation cancellation = Cancellation());
    QCoro::Task<> writeOwnDecisions(ModelContext* context, PhotoLibrary* library, double patience,
                                    Cancellation cancellation = Cancellation());
    // Local to cloud identifiers of the library's photos, asked of the library
    // only when its content changed since the last time.
    QCoro::Task<CloudIdentity::Map> cloudIDs(PhotoLibrary* library);
    // True once neither an exchange nor a write runs; false when the patience
    // runs out or the cancellation is set first. Polls every pollSeconds.
    QCoro::Task<bool> waitUntilIdle(double patience, Cancellation cancellation = Cancellation());

    // The choice among a folder's entries (name, modification time): the newest
    // file of another installation (a cloud placeholder counts as its file)
    // modified after it was last read. Each file is judged against its own
    // date: a sync tool keeps the writer's modification time, so a file can
    // arrive older than the last read of any other.
    struct Entry
    {
        QString name;
        std::optional<double> modified;
        qint64 size = -1; // bytes; -1 when not known
    };
    // File name to the size and modification date ("bytes:milliseconds") it
    // had when it could not be read: tried again only once either changed.
    using FileFacts = QHash<QString, QString>;
    static QString factsOf(const Entry& entry);
    static std::optional<Pending> newestOther(const std::vector<Entry>& entries, const QStringList& ownFiles,
                                              const FileDates& lastReads, const FileFacts& unreadable = {});
    // The folder's entries, hidden ones included, in listing order; dates at
    // the precision they are stored in (milliseconds). A folder named like a
    // shared file is no shared file and is left out.
    static std::vector<Entry> list(const QString& folder);
    // The shared file an entry stands for (itself, or the file its cloud
    // placeholder stands for); empty when it stands for none.
    static QString sharedFileName(const QString& entryName);
    // Whether `modified` is later than `lastRead`, compared in milliseconds.
    static bool isLater(double modified, double lastRead);

    // The read step: the folder's shared files other than `excluding` (and,
    // given `since`, only those modified after their date there), each
    // announced through `report` before it is read. Blocking; runs off the GUI
    // thread, and so does `report`.
    static ReadOutcome readOthers(const QString& folder, const QStringList& excluding,
                                  const std::optional<FileDates>& since,
                                  const std::function<void(const QString&)>& report);
    static ReadOutcome readOthers(const QString& folder, const QStringList& excluding,
                                  const std::optional<FileDates>& since,
                                  const std::function<void(const QString&)>& report, const SyncFile::ReadLimits& limits,
                                  const FileFacts& unreadable = {});
    // What a read may cost for a library of `photos` photos: the file bound
    // grows past its 1 GiB floor at 8 KiB a photo, so a fingerprints file of
    // a large library (about 1.7 KB a row), even of a peer holding twice as
    // many photos, is still read.
    static SyncFile::ReadLimits readLimitsFor(qsizetype photos);
    static constexpr qint64 bytesPerPhoto = 8 << 10;
    // "reading file 3 of 7 (4 MB)…"; "downloading" for a file not here yet.
    static QString progressText(bool present, int position, int count, qint64 bytes);
    // The order in which payloads are merged: earliest written first, files
    // written at the same time in listing order. Indices into `files`.
    static std::vector<size_t> mergeOrder(const std::vector<FileRead>& files);
    // The summary's line for files that could not be read; empty for none.
    static QString unreadableText(qsizetype count);

    // The merge step, on a context of its own off the GUI thread: removes the
    // fingerprints and bursts of photos that left the library (only given a
    // complete listing of it, `present`), then takes over each payload's newer
    // ratings, the exporter's values and fingerprints for photos that have
    // none, earliest written payload first. Saves in batches.
    static Merged mergeIncoming(const std::vector<SyncFile::Payload>& payloads, const CloudIdentity::Map& toCloud,
                                const std::optional<QSet<QString>>& present, ModelContext* context, int saveBatch = 0,
                                const std::atomic<bool>* stopped = nullptr);
    // The parts of the merge step; each needs a context of its own and notes
    // its changes with `saving` (none: the caller saves). A failed read of
    // the store sets `error` and changes nothing more.
    static int discardOrphans(ModelContext* context, const QSet<QString>& present, std::optional<StoreError>* error,
                              BatchedSave* saving = nullptr);
    static int mergeRatings(const std::vector<SyncFile::Rating>& rows, const LocalMap& back, ModelContext* context,
                            std::optional<StoreError>* error, BatchedSave* saving = nullptr,
                            QSet<QString>* adopted = nullptr);
    static QSet<QString> mergeFeatures(const std::vector<SyncFile::Features>& rows, const LocalMap& back,
                                       ModelContext* context, std::optional<StoreError>* error,
                                       BatchedSave* saving = nullptr);
    // `made` holds the photos whose fingerprint this merge already wrote: a
    // second row for one of them (two cloud identifiers of one photo) is ignored.
    static int mergePrints(const std::vector<SyncFile::Print>& rows, const LocalMap& back, ModelContext* context,
                           QSet<QString>* made, std::optional<StoreError>* error, BatchedSave* saving = nullptr);

    // Verdicts of one payload into the bursts of the same photos; adopted ones counted. Does not save.
    static int mergeVerdicts(const std::vector<SyncFile::Verdict>& verdicts, const CloudIdentity::Map& toCloud,
                             const LocalMap& back, ModelContext* context, std::optional<StoreError>* error);
    // A champion that names no member takes the member of that cloud
    // identifier, or is cleared (an open burst then starts its duels again).
    // Does not save.
    static void repairChampions(const LocalMap& back, ModelContext* context, std::optional<StoreError>* error);
    // A burst's key over cloud identifiers; none when a member has none.
    static std::optional<QString> cloudKey(const QStringList& members, const CloudIdentity::Map& toCloud);
    // The inverse of a local-to-cloud map. A cloud identifier of more than
    // one photo (identical copies) maps to none of them: a peer's row naming
    // it cannot say which copy it judged, so it is left out (logged).
    static LocalMap localMap(const CloudIdentity::Map& toCloud);

    // The final step: champions repaired, verdicts of the payloads (in read
    // order) merged and saved, then the ratings file written and, for a full
    // export, the fingerprints file. Nothing is exported when the save failed.
    static Finished finish(const std::vector<SyncFile::Payload>& payloads, const CloudIdentity::Map& toCloud,
                           bool fullExport, const QString& folder, ModelContext* context, ExportState& state);
    // Write their file unless its rows are those of the last one written and
    // the file in the folder is still the one written then (same device,
    // inode, size and modification time): a file put back from elsewhere, or
    // found in a folder chosen anew, is rewritten. On success `state` holds
    // the new digest and what was written.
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

    ExportState exportState() const;
    void storeExportState(const ExportState& state);
    // Another installation writes under this one's device ID: this one takes
    // a new one, forgets what it wrote under the old, and returns what to tell.
    QString takeNewDeviceID();

    // The summary of an exchange that read files.
    static QString summaryText(const std::vector<FileRead>& files, const Merged& merged, const Finished& finished);

    // The dates of the files read by earlier syncs ("sync.fileDates").
    FileDates fileDates() const;
    // Notes the files of a sync that ended well as read at their dates.
    void remember(const std::vector<FileRead>& files);
    // The files that could not be read, with their facts then ("sync.unreadable").
    FileFacts unreadableFiles() const;
    // Notes what a read step could not read, and forgets what it read.
    void rememberUnreadable(const ReadOutcome& outcome);

signals:
    void isWorkingChanged();
    void isWritingChanged();
    void summaryChanged();
    void stageChanged();
    void lastReadChanged();
    void pendingChanged();
    void folderUnavailableChanged();
    void writeProblemChanged();

private:
    // The exchange and the exports this program runs when no other step is set.
    QCoro::Task<ExchangeResult> exchange(Exchange exchange);
    QCoro::Task<std::optional<QString>> exportOwn(ModelContext* context, QString folder, PhotoLibrary* library,
                                                  bool fingerprints);
    QCoro::Task<> writeOwnFile(ModelContext* context, PhotoLibrary* library, double patience, Cancellation cancellation,
                               bool fingerprints);
    void noteRead();
    void setWorking(bool value);
    void setWriting(bool value);
    void setSummary(const std::optional<QString>& value);
    void setStage(const std::optional<QString>& value);
    void setPending(const std::optional<Pending>& value);
    void setFolderUnavailable(bool value);
    void setWriteProblem(const std::optional<QString>& value);
    // Notes whether a file is still owed; with none owed the problem clears.
    void owe(bool fingerprints, bool owed);
    // Keeps a step running off the GUI thread, for the destructor to wait for.
    template<typename T>
    QFuture<T> track(QFuture<T> future)
    {
        m_running = QFuture<void>(future);
        return future;
    }
    // The folder now, noting whether a chosen one could not be reached.
    bool openFolder(QString* path, std::function<void()>* release);

    Settings& m_settings;
    bool m_isWorking = false;
    bool m_isWriting = false;
    std::optional<QString> m_summary;
    std::optional<QString> m_stage;
    std::optional<double> m_lastRead;
    std::optional<Pending> m_pending;
    bool m_folderUnavailable = false;
    bool m_folderReplaced = false;
    std::optional<CloudIdentity::Cache> m_cloudCache;
    std::optional<QString> m_writeProblem;
    bool m_owesRatings = false;
    bool m_owesFingerprints = false;
    QFuture<void> m_running;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    Lifetime m_lifetime;
};

} // namespace corvellane
