#pragma once

#include "platform/photos/DirectoryWatcher.h"
#include "platform/photos/FolderScanner.h"
#include "platform/photos/HiddenCopies.h"
#include "platform/photos/OwedPairSidecars.h"
#include "platform/photos/PhotoCatalog.h"
#include "platform/photos/PhotoService.h"
#include "platform/photos/UnsettledSidecars.h"
#include "platform/system/ClockTimer.h"
#include "platform/system/Lifetime.h"

#include <QFuture>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvellane {

class Settings;

// The photo library of this platform: a folder of the user's photo files
// (remembered in the setting "library.folder") with a catalogue of our own.
// Culling never writes into a photo file: ratings go to the catalogue and to an
// XMP sidecar beside the photo, deletion moves the files to the trash.
class FolderPhotoService : public PhotoService
{
    Q_OBJECT

public:
    static const QString folderKey;
    // Names the first sidecar refused (its path in the library folder) and
    // how many have been, so the user can find them.
    static QString foreignSidecarNote(const QString& first, qint64 count);
    // Sidecars that could not be written this time (no room, an I/O error) and
    // are written again: how many, the first (its path in the library folder)
    // and why it failed.
    static QString owedSidecarNote(const QString& first, const QString& why, qint64 count);

    FolderPhotoService(Settings& settings, const QString& catalogPath, QObject* parent = nullptr);
    ~FolderPhotoService() override;

    // The views fill these in: the folder chooser and the confirmation of a
    // deletion. Without them access cannot be granted and nothing is deleted.
    std::function<QString(const QString& startFolder)> chooseFolder;
    std::function<bool(int count)> confirmDeletion;
    // Whether files can be written in a folder. Called off the GUI thread too.
    std::function<bool(const QString& folder)> folderWritable;
    // The steps of a creation, for tests that kill the program at one of them;
    // called on the catalogue's thread. `copying`: a copy's bytes are written,
    // not yet flushed; `copied`: one file is copied under its hidden name;
    // `committing`: every copy is made, the catalogue not yet written;
    // `committed`: the rows are in the catalogue; `renamed`: one copy has its name.
    enum class CreationStep { copying, copied, committing, committed, renamed };
    std::function<void(CreationStep)> creationStep;
    // For tests that end the program in the middle of a scan: called on the
    // scan's threads before each file it looks at, with the flag the ending sets.
    std::function<void(const std::atomic<bool>& ending)> scanStep;

    PhotoAuthorization authorizationStatus() override;
    QCoro::Task<PhotoAuthorization> requestAuthorization() override;
    QCoro::Task<SharedAssetList> fetchAllImages() override;
    QString loadProblem() const override { return m_loadProblem; }
    std::optional<qint64> loadProgress() const override;
    std::vector<PhotoAlbum> albumsTitled(const QString& title) override;
    QSet<QString> albumMembers(const QString& albumIdentifier) override;
    QCoro::Task<PhotoChangeResult> performChanges(PhotoChangeRequest request) override;
    QCoro::Task<PhotoDeletion> deleteAssets(QStringList localIdentifiers) override;
    QCoro::Task<QHash<QString, QString>> cloudIdentifiers(QStringList localIdentifiers) override;
    void ratingsNoLongerOwed(const QStringList& localIdentifiers) override;
    // Copies into "Imported/<album title>/" below the library folder.
    QCoro::Task<PhotoCreation> createAssets(std::vector<PhotoCreationItem> items, QString albumIdentifier) override;
    QCoro::Task<std::optional<QSet<QString>>> existingAssets(QStringList localIdentifiers) override;

    QString folder() const;
    // Whether sidecars noted within the tick of their write wait for their
    // second read in this run: a wake-up is set for them (also while the
    // writes have not paused), or a slice of it is out.
    bool isSettling() const { return m_settleTimer.isActive() || m_settling; }
    // Whether a round over the sidecars owed to pairs is out (a slice of it,
    // or the next slice to be sent).
    bool isPayingOwed() const { return m_payingOwed; }
    void setWatchQuietInterval(int ms) { m_watcher.setQuietInterval(ms); }
    // For tests: how long a catalogue statement waits for another program's lock.
    void setCatalogLockWait(int ms);

private:
    // Everything the catalogue knows; touched only on the catalogue's thread.
    struct State
    {
        QString root;
        quint64 device = 0; // the folder's identity when its catalogue was opened
        quint64 inode = 0;
        std::unique_ptr<PhotoCatalog> catalog = std::make_unique<PhotoCatalog>();
        bool open = false;
        QHash<QString, CatalogRow> rows; // by id
        // The rows whose sidecars are to be read once more when their tick is
        // past; kept beside the rows wherever a note of their sidecars changes.
        UnsettledSidecars unsettled;
        QHash<QString, FolderScanner::FileIdentity> unreadable;
        std::vector<PhotoCatalog::Album> albums;
        QString error;
        // Sidecars (paths in the folder) whose writes failed for a passing cause
        // and have not landed since, with why; for the user's note, which names
        // the first in the order of paths, so the same one while it is owed.
        // Each knows its photo, so one that left that path (removed, moved, its
        // RAW alternate gone) is forgotten without a look at every row.
        struct OwedSidecar
        {
            QString photo; // its local identifier
            QString why;
            quint64 order = 0; // when it was first owed, of those owed so far
        };
        QMap<QString, OwedSidecar> owedSidecars;
        quint64 owedSoFar = 0;
        // Notes a sidecar as owed for the user's note: it keeps its place when
        // owed already, with the new reason.
        void owe(const QString& sidecar, const QString& photo, const QString& why);
        // The rows with sidecars still to be brought to their rating
        // (CatalogRow::owedSidecars), and which of them the next round looks
        // at; kept as rows are taken in (`was`: the row before, when known).
        OwedPairSidecars owing;
        void noteOwing(const CatalogRow& row, const CatalogRow* was = nullptr) { owing.note(row, was); }
        // What the round under way owed anew, logged in one line once it is over.
        struct OwedRound
        {
            qsizetype owedNow = 0;
            QString first;
            QString why;
        };
        OwedRound owedRound;
        // Forgets the owed sidecars whose photo no longer stands at their path.
        void forgetOwedElsewhere();
        QStringList renamed; // temporaries of pending renames done, forgotten with the next commit
        std::optional<HiddenCopies::Owner> owner; // whose hidden copies this process makes and sweeps
        // The program is ending: a long write of sidecars stops at the next
        // photo rather than keep the process alive for seconds, and a
        // statement waiting for another program's lock on the catalogue is
        // refused. Their photos stay noted as unfinished, and the next start
        // writes them.
        std::atomic<bool> ending = false;
        int lockWaitMs = SqliteConnection::defaultLockWaitMs;
        // The list last handed on, and where each photo stands in it: a change
        // that moves no photo is laid over it rather than the whole library
        // sorted again. Forgotten wherever rows change by another way.
        AssetFetch fetch;
        QHash<QString, qsizetype> positions; // made when first needed
        void forgetFetch()
        {
            fetch = {};
            positions.clear();
        }
    };
    // What the note of owed sidecars tells: how many, the first, and why it failed.
    struct OwedSummary
    {
        qsizetype count = 0;
        QString first;
        QString why;
    };
    static OwedSummary owedSummary(const State& state);
    // Why a sidecar in a folder that cannot be written is owed, for the user.
    static QString notWritableWhy(const QString& folder);
    // Says the note of owed sidecars when it changed; once none is owed, what
    // still holds: the sidecars of other programs, or nothing.
    void sayOwed(const OwedSummary& owed);
    QCoro::Task<> forgetOwed(QStringList ids);
    struct ScanOutcome
    {
        AssetFetch assets;
        QStringList inserted, removed, moved;
        AssetList changed;
        std::vector<PhotoCatalog::Album> albums;
        QStringList folders; // walked by the scan, for the watcher
        QString problem; // the catalogue could not be opened or read
        OwedSummary owed; // after the scan: a photo gone or moved owes nothing at its old path
        // Nanoseconds until sidecars noted within a tick of their change are to be
        // read once more; none when every sidecar is noted for good.
        std::optional<qint64> settleIn;
        // Rows owing sidecars came or changed: a round looks at them (at those alone).
        bool owesSidecars = false;
        bool settleMore = false; // more sidecars are due than one settle reads
    };

    template<class Work>
    auto onCatalogThread(Work work) -> QFuture<decltype(work(std::declval<State&>()))>;
    [[nodiscard]] static bool ensureOpen(State& state, const QString& root, const QString& catalogPath);
    // Every row as an asset, sorted; kept as the state's fetch.
    static SharedAssetList sortedAssets(State& state);
    // The list after `changed` (in the rows already): the last list with them
    // laid over it when none moves in the order (a new rating), else sortedAssets.
    static AssetFetch fetchAfter(State& state, const AssetList& changed);
    // Gives the committed copies of one asset their names; a name taken meanwhile
    // moves the whole asset to the next free base (`renames` then holds the new
    // names). False, with the reason the user reads in `why`, when a rename
    // failed: the copies not yet named keep their hidden names and their journal
    // entries. `placed` gathers the temporaries this call named. Only when
    // `resuming` (an earlier run's renames) is a missing copy taken as named already.
    [[nodiscard]] static bool placeCopies(State& state, const QString& asset,
                                          std::vector<PhotoCatalog::PendingRename>& renames, bool resuming,
                                          QSet<QString>* placed = nullptr, QString* why = nullptr,
                                          const std::function<void()>& afterEach = {});
    // What a run killed between its commit and its renames left: renamed now;
    // hidden copies no commit names are removed.
    static void rollForward(State& state);
    using ScanStep = std::function<void(const std::atomic<bool>&)>;
    // What a scan needs to write sidecars as the program's own.
    struct SidecarWriter
    {
        std::function<bool(const QString& folder)> folderWritable;
        std::shared_ptr<OwnWrites> ownWrites;
    };
    SidecarWriter sidecarWriter() const { return {folderWritable, m_ownWrites}; }
    // `known`, when given, holds every row the scope may hold: the others are not looked at.
    static ScanOutcome scanInto(State& state, const FolderScanner::Scope& scope,
                                const FolderScanner::Progress& progress = {}, const ScanStep& step = {},
                                const std::vector<CatalogRow>* known = nullptr);
    // Brings a slice of the sidecars owed (CatalogRow::owedSidecars) to their
    // photo's rating: the other sidecar of a pair one of whose sidecars another
    // program rated, as a rating made here writes both. One is written only
    // while it holds the stars noted of it (or already the rating): another
    // program's change of it since is taken by the scan, not written over.
    // Those that cannot be written now stay owed, in the note too; one whose
    // folder cannot be written is read once, and again only once its row says
    // other than it did then (owedSeen).
    struct Paid
    {
        OwedSummary owed; // once the round is over
        bool wrote = false; // sidecars written: read once more after their tick
        bool more = false; // the round has more to look at
        bool unpaid = false; // some are still owed
        // The pairs whose assets changed (their sidecars' stars), and the list after.
        AssetList changed;
        AssetFetch assets;
    };
    static Paid payOwedSidecars(State& state, const SidecarWriter& writer);
    // What a round saw of a row's owed sidecars where it found them owed for a
    // cause that may pass: their identity, the row's paths, rating and the
    // stars noted of each, in one digest (never 0).
    static qint64 owedSeen(const CatalogRow& row);
    // A round on the catalogue's thread, after what is queued there (the list
    // is handed on first), a slice at a time, each its own turn: a write or a
    // scan sent meanwhile waits for one slice at most. It looks at the rows
    // owing sidecars that came or changed since the last; a `retry` (the
    // retry timer, its wait doubling while some stay owed) also at those whose
    // folder can be written now and those tried again every retry.
    QCoro::Task<> payOwed(bool retry = false);
    void scopeChanged(const FolderScanner::Scope& scope);
    QCoro::Task<> rescan();
    // Reads once more the sidecars noted within a tick of their change that is
    // past now, and those alone: a write of another program in that tick is
    // seen in the run, and they are noted for good. The writes come first: it
    // waits until none has been out for a while, and reads a slice at a time,
    // each its own turn of the catalogue's thread.
    QCoro::Task<> settle();
    // Wakes settle() once `nanoseconds` (and a little more) have passed, unless a
    // wake-up is already set: that one sets the next.
    void settleLater(qint64 nanoseconds);
    // Hands on what a rescan found.
    void announce(ScanOutcome outcome);

    Settings& m_settings;
    QString m_catalogPath;
    QString m_loadProblem;
    int m_fetching = 0; // fetches under way
    std::shared_ptr<std::atomic<qint64>> m_readSoFar = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QThreadPool m_catalogThread; // one thread: the catalogue's operations run in order
    DirectoryWatcher m_watcher;
    // What the watcher reported while a rescan waited for the catalogue's thread:
    // it joins that rescan, so a busy catalogue scans a folder once however
    // often it changed meanwhile. Taken by the rescan when it starts.
    struct QueuedScope
    {
        std::mutex mutex;
        std::optional<FolderScanner::Scope> scope;
    };
    std::shared_ptr<QueuedScope> m_queuedScope = std::make_shared<QueuedScope>();
    std::shared_ptr<OwnWrites> m_ownWrites = std::make_shared<OwnWrites>(); // the sidecars of our ratings
    ClockTimer m_settleTimer{0}; // on the program's Clock; started by settleLater
    // Pays owed sidecars again; the wait doubles while they stay owed.
    static constexpr int firstOwedRetryMs = 5000;
    static constexpr int lastOwedRetryMs = 60000;
    ClockTimer m_owedRetry{firstOwedRetryMs};
    bool m_payingOwed = false; // a round is out
    bool m_retryAfterRound = false; // the retry fell due while it was: a retry round follows it
    int m_writesOut = 0; // rating writes sent to the catalogue's thread and not back yet
    double m_writesEnded = 0; // when the last came back, on the program's Clock
    bool m_settling = false; // a slice of the settle is out
    QString m_watchedRoot;
    std::vector<PhotoCatalog::Album> m_albums; // the GUI thread's copy
    // Sidecars of other programs refused so far, and the first met; the GUI thread's.
    QSet<QString> m_foreignSidecars;
    QString m_firstForeignSidecar;
    QString m_owedNote; // the note of owed sidecars last said; empty: none owed
    Lifetime m_lifetime;
};

} // namespace corvellane
