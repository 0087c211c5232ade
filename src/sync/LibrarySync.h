#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "platform/system/Cancellation.h"
#include "platform/system/Lifetime.h"
#include "sync/CloudIdentity.h"
#include "sync/MergedStars.h"
#include "sync/SyncExport.h"
#include "sync/SyncFolder.h"
#include "sync/SyncMerge.h"
#include "sync/SyncReading.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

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
    // What one exchange is given.
    struct Exchange
    {
        ModelContext* context = nullptr;
        Similarity* similarity = nullptr;
        PhotoLibrary* library = nullptr;
        bool onlyChanged = false;
        QString folder;
        std::function<void(const QString&)> report; // a stage text; GUI thread
        std::vector<SyncReading::FileRead> files; // read by the read step, in listing order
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
    static const QString unreadableVersionKey; // "sync.unreadableVersion": the program version that noted them
    static const QString noFolderText;
    static const QString unreachableText;
    static const QString replacedText;
    static const QString noOtherFilesText;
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
    const std::optional<SyncReading::Pending>& pending() const { return m_pending; }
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
    // Called on the merge's thread as each batch of a merge is about to
    // commit, numbered from 1 (tests).
    std::function<void(int batch)> mergeBatchStep;

    // The photos whose merged stars are not yet handed to the library are
    // noted in this file; what an earlier run left there is read now.
    void setMergedStarsJournal(const QString& path) { m_mergedStars.open(path); }
    // Hands what an earlier run left noted to the library's unfinished rating
    // writes, sent with those once it has loaded.
    void handLeftStarsTo(PhotoLibrary& library) const { m_mergedStars.handLeftTo(library); }
    // Changed objects per save of a merge, and photos mirrored per turn (tests).
    void setMergeBatch(int batch) { m_mergeBatch = batch; }
    void setMirrorSlice(qsizetype slice) { m_mergedStars.setSlice(slice); }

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

    // The summary of an exchange that read files.
    static QString summaryText(const std::vector<SyncReading::FileRead>& files, const SyncMerge::Merged& merged,
                               const SyncExport::Finished& finished);

    // The dates of the files read by earlier syncs ("sync.fileDates").
    SyncReading::FileDates fileDates() const;
    // Notes the files of a sync that ended well as read at their dates.
    void remember(const std::vector<SyncReading::FileRead>& files);
    // The files that could not be read, with their facts then ("sync.unreadable"),
    // as long as this version of the program noted them. The automatic check
    // leaves them until they change; a full sync reads every file.
    SyncReading::FileFacts unreadableFiles() const;
    // Notes what a read step could not read, and forgets what it read.
    void rememberUnreadable(const SyncReading::ReadOutcome& outcome);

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
    QVariantMap unreadableMemory() const;
    void setWorking(bool value);
    void setWriting(bool value);
    void setSummary(const std::optional<QString>& value);
    void setStage(const std::optional<QString>& value);
    void setPending(const std::optional<SyncReading::Pending>& value);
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
    std::optional<SyncFolder::Access> openFolder();

    Settings& m_settings;
    bool m_isWorking = false;
    bool m_isWriting = false;
    std::optional<QString> m_summary;
    std::optional<QString> m_stage;
    std::optional<double> m_lastRead;
    std::optional<SyncReading::Pending> m_pending;
    bool m_folderUnavailable = false;
    bool m_folderReplaced = false;
    std::optional<CloudIdentity::Cache> m_cloudCache;
    std::optional<QString> m_writeProblem;
    bool m_owesRatings = false;
    bool m_owesFingerprints = false;
    QFuture<void> m_running;
    MergedStars m_mergedStars;
    int m_mergeBatch = 0; // none: the merge's own
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    Lifetime m_lifetime;
};

} // namespace corvellane
