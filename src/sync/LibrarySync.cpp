#include "sync/LibrarySync.h"

#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/QueuedTurn.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "platform/system/WorkerPool.h"
#include "sync/SyncFolder.h"
#include "sync/SyncLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace corvellane {

const QString LibrarySync::lastReadKey = QStringLiteral("sync.lastRead");
const QString LibrarySync::fileDatesKey = QStringLiteral("sync.fileDates");
const QString LibrarySync::unreadableKey = QStringLiteral("sync.unreadable");
const QString LibrarySync::fileDevicesKey = QStringLiteral("sync.fileDevices");
const QString LibrarySync::unreadableVersionKey = QStringLiteral("sync.unreadableVersion");
const QString LibrarySync::noFolderText = QStringLiteral("Choose a shared folder first.");
const QString LibrarySync::unreachableText = QStringLiteral("The shared folder can't be reached right now.");
const QString LibrarySync::replacedText
    = QStringLiteral("Another folder stands where the shared folder was (a share not mounted?). "
                     "Choose it again if it is the one.");
const QString LibrarySync::noOtherFilesText = QStringLiteral("Found no files from other devices. Wrote mine.");
const QString LibrarySync::lookingStage = QStringLiteral("looking for files\u2026");
const QString LibrarySync::matchingStage = QStringLiteral("matching photos\u2026");
const QString LibrarySync::mergingStage = QStringLiteral("merging ratings and fingerprints\u2026");
const QString LibrarySync::burstsStage = QStringLiteral("recomputing bursts\u2026");
const QString LibrarySync::writingStage = QStringLiteral("writing my file\u2026");

namespace {

std::optional<double> storedDate(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? std::optional<double>(double(date.toMSecsSinceEpoch()) / 1000.0) : std::nullopt;
    }
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

} // namespace

LibrarySync::LibrarySync(QObject* parent)
    : LibrarySync(Settings::shared(), parent)
{
}

LibrarySync::LibrarySync(Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_lastRead(storedDate(settings.rawValue(lastReadKey)))
{
    // Private copies of peers' files that a sync killed mid-read left behind.
    SyncFile::sweepPrivateCopies();
}

LibrarySync::~LibrarySync()
{
    m_lifetime.end();
    m_stopped->store(true);
    m_running.waitForFinished();
}

void LibrarySync::stop()
{
    m_stopped->store(true);
}

void LibrarySync::setWorking(bool value)
{
    if (m_isWorking == value)
        return;
    m_isWorking = value;
    emit isWorkingChanged();
}

void LibrarySync::setWriting(bool value)
{
    if (m_isWriting == value)
        return;
    m_isWriting = value;
    emit isWritingChanged();
}

void LibrarySync::setSummary(const std::optional<QString>& value)
{
    if (m_summary == value)
        return;
    m_summary = value;
    emit summaryChanged();
}

void LibrarySync::setStage(const std::optional<QString>& value)
{
    if (m_stage == value)
        return;
    m_stage = value;
    emit stageChanged();
}

void LibrarySync::setPending(const std::optional<SyncReading::Pending>& value)
{
    if (m_pending == value)
        return;
    m_pending = value;
    emit pendingChanged();
}

void LibrarySync::setFolderUnavailable(bool value)
{
    if (m_folderUnavailable == value)
        return;
    m_folderUnavailable = value;
    emit folderUnavailableChanged();
}

void LibrarySync::setWriteProblem(const std::optional<QString>& value)
{
    if (m_writeProblem == value)
        return;
    m_writeProblem = value;
    emit writeProblemChanged();
}

void LibrarySync::owe(bool fingerprints, bool owed)
{
    (fingerprints ? m_owesFingerprints : m_owesRatings) = owed;
    if (!m_owesRatings && !m_owesFingerprints)
        setWriteProblem(std::nullopt);
}

std::optional<SyncFolder::Access> LibrarySync::openFolder()
{
    std::optional<SyncFolder::Access> access = SyncFolder::resolve(m_settings);
    m_folderReplaced = !access && SyncFolder::availability(m_settings) == SyncFolder::Availability::replaced;
    setFolderUnavailable(!access && SyncFolder::isChosen(m_settings));
    return access;
}

void LibrarySync::noteRead()
{
    const double now = Clock::now();
    m_lastRead = now;
    emit lastReadChanged();
    setPending(std::nullopt);
    m_settings.setDouble(lastReadKey, now);
}

SyncReading::FileDates LibrarySync::fileDates() const
{
    SyncReading::FileDates dates;
    const QVariantMap stored = m_settings.mapValue(fileDatesKey);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        bool ok = false;
        const double millis = it.value().toDouble(&ok);
        if (ok && std::isfinite(millis))
            dates.insert(it.key(), double(std::llround(millis)) / 1000.0);
    }
    return dates;
}

void LibrarySync::remember(const std::vector<SyncReading::FileRead>& files)
{
    if (files.empty())
        return;
    QVariantMap stored = m_settings.mapValue(fileDatesKey);
    // Whole milliseconds, the precision of the listing they are compared with.
    for (const SyncReading::FileRead& file : files)
        stored.insert(file.name, qint64(std::llround(file.modified * 1000.0)));
    m_settings.setMap(fileDatesKey, stored);
    // The device each file came from, for naming it when it is newer again.
    QVariantMap devices = m_settings.mapValue(fileDevicesKey);
    const QVariantMap before = devices;
    for (const SyncReading::FileRead& file : files)
        devices.insert(file.name, file.payload.deviceName);
    if (devices != before)
        m_settings.setMap(fileDevicesKey, devices);
}

QVariantMap LibrarySync::unreadableMemory() const
{
    // Another version may read what this one could not (a newer format, a
    // bound that grew): what it remembers is not this one's to rely on.
    if (m_settings.stringValue(unreadableVersionKey) != QCoreApplication::applicationVersion())
        return {};
    return m_settings.mapValue(unreadableKey);
}

SyncReading::FileFacts LibrarySync::unreadableFiles() const
{
    SyncReading::FileFacts facts;
    const QVariantMap stored = unreadableMemory();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        facts.insert(it.key(), it.value().toString());
    return facts;
}

void LibrarySync::rememberUnreadable(const SyncReading::ReadOutcome& outcome)
{
    QVariantMap stored = unreadableMemory();
    const QVariantMap before = m_settings.mapValue(unreadableKey);
    for (const SyncReading::FileRead& file : outcome.files)
        stored.remove(file.name);
    for (auto it = outcome.unreadableFacts.cbegin(); it != outcome.unreadableFacts.cend(); ++it)
        stored.insert(it.key(), it.value());
    if (stored != before)
        m_settings.setMap(unreadableKey, stored);
    m_settings.setString(unreadableVersionKey, QCoreApplication::applicationVersion());
}

QCoro::Task<> LibrarySync::refreshFolderState()
{
    const std::optional<SyncFolder::Access> access = openFolder();
    if (!access)
        co_return;
    const QString folder = access->path();
    const QStringList own = SyncFolder::ownFileNames(m_settings);
    const SyncReading::FileDates lastReads = fileDates();
    const SyncReading::FileFacts unreadable = unreadableFiles();
    auto alive = m_lifetime.guard();
    QFuture<std::optional<SyncReading::Pending>> listing
        = QtConcurrent::run(workerPool(), [folder, own, lastReads, unreadable] {
              return SyncReading::newestOther(SyncReading::list(folder), own, lastReads, unreadable);
          });
    std::optional<SyncReading::Pending> found = co_await listing;
    if (!*alive)
        co_return;
    if (found)
        found->device = m_settings.mapValue(fileDevicesKey)
                            .value(found->name + QLatin1Char('.') + SyncFolder::fileExtension)
                            .toString();
    setPending(found);
}

QCoro::Task<> LibrarySync::autoSync(ModelContext* context, Similarity* similarity, PhotoLibrary* library)
{
    if (m_isWorking || m_isWriting || isStopped() || !library || library->assets().empty())
        co_return;
    auto alive = m_lifetime.guard();
    QCoro::Task<> refreshing = refreshFolderState();
    co_await refreshing;
    if (!*alive)
        co_return;
    if (m_pending) {
        QCoro::Task<> syncing = synchronise(context, similarity, library, true);
        co_await syncing;
        if (!*alive)
            co_return;
    }
    // A write that could not run (a sync in the way, the folder out of
    // reach, a disk error) is tried again here rather than waiting for the
    // next judgement. An exchange that ended well wrote the ratings file.
    for (const bool fingerprints : {false, true}) {
        if (!(fingerprints ? m_owesFingerprints : m_owesRatings) || m_isWorking || m_isWriting)
            continue;
        QCoro::Task<> writing = writeOwnFile(context, library, 0, Cancellation(), fingerprints);
        co_await writing;
        if (!*alive)
            co_return;
    }
}

QCoro::Task<> LibrarySync::synchronise(ModelContext* context, Similarity* similarity, PhotoLibrary* library,
                                       bool onlyChanged)
{
    if (m_isWorking || m_isWriting || isStopped())
        co_return;
    const std::optional<SyncFolder::Access> access = openFolder();
    if (!access) {
        setSummary(m_folderReplaced ? replacedText : m_folderUnavailable ? unreachableText : noFolderText);
        co_return;
    }
    const QString folder = access->path();
    setWorking(true);
    setStage(lookingStage);

    auto alive = m_lifetime.guard();
    const QStringList own = SyncFolder::ownFileNames(m_settings);
    const std::optional<SyncReading::FileDates> since
        = onlyChanged ? std::optional<SyncReading::FileDates>(fileDates()) : std::nullopt;
    // Progress texts come from the read step's thread; each hops to this one.
    const auto progress = [this, weakAlive = std::weak_ptr<const bool>(alive)](const QString& text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, weakAlive, text] {
                if (auto living = weakAlive.lock(); living && *living)
                    setStage(text);
            },
            Qt::QueuedConnection);
    };
    const auto readStart = std::chrono::steady_clock::now();
    // The files that could not be read are spared only the automatic check:
    // what refused them may have passed (a read that timed out, a bound that
    // grew with the library), and "sync now" is the user's way to try again.
    const SyncReading::FileFacts unreadable = onlyChanged ? unreadableFiles() : SyncReading::FileFacts();
    const SyncFile::ReadLimits limits = SyncReading::readLimitsFor(library ? qsizetype(library->assets().size()) : 0);
    QFuture<SyncReading::ReadOutcome> reading
        = track(QtConcurrent::run(longWorkPool(), [folder, own, since, progress, unreadable, limits] {
              return SyncReading::readOthers(folder, own, since, progress, limits, unreadable);
          }));
    SyncReading::ReadOutcome outcome = co_await reading;
    Trace::report("sync.read", readStart);
    // The read's progress texts first, then the stages that follow.
    QCoro::Task<> settling = queuedTurn();
    co_await settling;
    if (!*alive)
        co_return;
    rememberUnreadable(outcome);
    if (isStopped()) {
        setWorking(false);
        setStage(std::nullopt);
        co_return;
    }
    if (onlyChanged && outcome.files.empty()) {
        noteRead();
        if (!outcome.unreadable.isEmpty())
            setSummary(SyncReading::unreadableText(outcome.unreadable.size()));
        setWorking(false);
        setStage(std::nullopt);
        co_return;
    }

    ExchangeResult result;
    {
        std::weak_ptr<const bool> weakAlive = alive;
        Exchange exchange{context,
                          similarity,
                          library,
                          onlyChanged,
                          folder,
                          [this, weakAlive](const QString& text) {
                              if (auto living = weakAlive.lock(); living && *living)
                                  setStage(text);
                          },
                          outcome.files};
        QCoro::Task<ExchangeResult> running
            = exchangeStep ? exchangeStep(std::move(exchange)) : this->exchange(std::move(exchange));
        result = co_await running;
    }
    if (!*alive)
        co_return;

    if (isStopped()) {
        // Ended early at the window's closing: nothing to report, the files stay unread.
    } else if (result.error) {
        // The files of this exchange still count as unread, and the own
        // files its final step did not write are owed to the next check.
        setSummary(result.error);
        owe(false, true);
        if (!onlyChanged)
            owe(true, true);
        if (*result.error == SyncError::cannotWrite().description())
            setWriteProblem(result.error);
    } else {
        // The final step wrote the ratings file, and in a full exchange the fingerprints file.
        if (!onlyChanged)
            owe(true, false);
        owe(false, false);
        remember(outcome.files);
        noteRead();
        const bool readAny = result.readAny || !outcome.files.empty();
        QString summary = readAny ? result.summary.value_or(QString()) : noOtherFilesText;
        if (!outcome.unreadable.isEmpty())
            summary += (summary.isEmpty() ? QString() : QStringLiteral("\n"))
                + SyncReading::unreadableText(outcome.unreadable.size());
        setSummary(summary);
    }
    setWorking(false);
    setStage(std::nullopt);
}

QCoro::Task<CloudIdentity::Map> LibrarySync::cloudIDs(PhotoLibrary* library)
{
    if (!library)
        co_return CloudIdentity::Map();
    const SharedAssetList assets = library->sharedAssets();
    QFuture<std::pair<QByteArray, QStringList>> reading = QtConcurrent::run(workerPool(), [assets] {
        QStringList ids;
        ids.reserve(qsizetype(assets->size()));
        for (const Asset& asset : *assets)
            ids.push_back(asset.localIdentifier);
        return std::make_pair(CloudIdentity::contentDigest(*assets), ids);
    });
    auto alive = m_lifetime.guard();
    QPointer<PhotoLibrary> guard(library);
    const std::pair<QByteArray, QStringList> content = co_await reading;
    if (!*alive || !guard)
        co_return CloudIdentity::Map();
    // A copy: QCoro's co_return moves from an lvalue it is given, which would
    // leave the cache empty for every later exchange.
    if (m_cloudCache && m_cloudCache->digest == content.first)
        co_return CloudIdentity::Map(m_cloudCache->map);
    QCoro::Task<CloudIdentity::Map> asking = CloudIdentity::cloudIDs(guard->service(), content.second);
    CloudIdentity::Map map = co_await asking;
    qsizetype shared = 0;
    CloudIdentity::withoutShared(map, &shared);
    if (shared > 0)
        logSync(QStringLiteral("%1 cloud identifiers name more than one photo (identical copies): "
                               "those photos' judgements are neither written nor taken")
                    .arg(shared));
    if (*alive)
        m_cloudCache = CloudIdentity::Cache{content.first, map};
    co_return map;
}

QCoro::Task<bool> LibrarySync::waitUntilIdle(double patience, Cancellation cancellation)
{
    const double deadline = Clock::monotonic() + patience;
    auto alive = m_lifetime.guard();
    for (;;) {
        if (!m_isWorking && !m_isWriting)
            co_return true;
        if (cancellation.isCancelled() || !(Clock::monotonic() < deadline))
            co_return false;
        auto nap = Clock::sleep(pollSeconds, cancellation);
        co_await nap;
        if (!*alive)
            co_return false;
    }
}

QCoro::Task<> LibrarySync::writeFingerprints(ModelContext* context, PhotoLibrary* library, Cancellation cancellation)
{
    QCoro::Task<> writing = writeOwnFile(context, library, fingerprintPatience, std::move(cancellation), true);
    co_await writing;
}

QCoro::Task<> LibrarySync::writeOwnDecisions(ModelContext* context, PhotoLibrary* library, double patience,
                                             Cancellation cancellation)
{
    QCoro::Task<> writing = writeOwnFile(context, library, patience, std::move(cancellation), false);
    co_await writing;
}

QCoro::Task<> LibrarySync::writeOwnFile(ModelContext* context, PhotoLibrary* library, double patience,
                                        Cancellation cancellation, bool fingerprints)
{
    if (!library || library->assets().empty())
        co_return;
    auto alive = m_lifetime.guard();
    QCoro::Task<bool> waiting = waitUntilIdle(patience, cancellation);
    const bool idle = co_await waiting;
    if (!*alive)
        co_return;
    if (!idle) {
        // A sync or a write still ran: the next check writes it. Nothing is
        // owed when the window closed, or when a sync that ends well writes it.
        if (!cancellation.isCancelled())
            owe(fingerprints, true);
        co_return;
    }
    const std::optional<SyncFolder::Access> access = openFolder();
    if (!access) {
        if (m_folderUnavailable) {
            owe(fingerprints, true);
            setWriteProblem(m_folderReplaced ? replacedText : unreachableText);
        }
        co_return;
    }
    const QString folder = access->path();
    setWriting(true);
    const ExportStep& step = fingerprints ? exportFingerprintsStep : exportRatingsStep;
    std::optional<QString> error;
    {
        QCoro::Task<std::optional<QString>> exporting
            = step ? step(context, folder) : exportOwn(context, folder, library, fingerprints);
        error = co_await exporting;
        if (error)
            Log::error(LogCategory::sync, QStringLiteral("writing my file failed: %1").arg(*error));
    }
    if (!*alive)
        co_return;
    owe(fingerprints, error.has_value());
    if (error)
        setWriteProblem(error);
    setWriting(false);
}

QString LibrarySync::summaryText(const std::vector<SyncReading::FileRead>& files, const SyncMerge::Merged& merged,
                                 const SyncExport::Finished& finished)
{
    qint64 ratings = 0, prints = 0, verdicts = 0, features = 0;
    QStringList devices;
    for (const SyncReading::FileRead& file : files) {
        for (const SyncFile::Rating& row : file.payload.ratings)
            if (row.isRated || row.judgements > 0)
                ++ratings;
        prints += qint64(file.payload.prints.size());
        verdicts += qint64(file.payload.verdicts.size());
        features += qint64(file.payload.features.size());
        // One device's two files (ratings, fingerprints) name it once.
        if (!devices.contains(file.payload.deviceName))
            devices.push_back(file.payload.deviceName);
    }
    const qsizetype count = qsizetype(files.size());
    const auto number = [](qint64 value) { return QString::number(value); };
    // The file count alone takes the singular; the counter words stay plural
    // for every number, one included. One pass of arg(): a device's name is
    // never read for markers.
    QString text = QStringLiteral("From %1 %2 (%3): %4 ratings, %5 fingerprints, %6 bursts, %7 measures.\n")
                       .arg(number(count), count == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                            devices.join(QStringLiteral(", ")), number(ratings), number(prints), number(verdicts),
                            number(features));
    text += QStringLiteral("Changed here: %1 ratings, %2 fingerprints, %3 bursts, %4 photos' measures.\n")
                .arg(number(merged.ratings), number(merged.prints), number(finished.verdicts), number(merged.features));
    text += QStringLiteral("%1 fingerprints in total").arg(finished.localPrints);
    if (merged.orphans > 0)
        text += QStringLiteral(", removed %1 orphans").arg(merged.orphans);
    return text + QLatin1Char('.');
}

QCoro::Task<LibrarySync::ExchangeResult> LibrarySync::exchange(Exchange exchange)
{
    ExchangeResult result;
    ModelContainer* container = exchange.context ? exchange.context->container() : nullptr;
    if (!container || !exchange.library) {
        result.error = SyncError::notSaved(QStringLiteral("no store")).description();
        co_return result;
    }
    auto alive = m_lifetime.guard();
    QPointer<PhotoLibrary> library(exchange.library);
    QPointer<Similarity> similarity(exchange.similarity);
    QPointer<ModelContext> mainContext(exchange.context);
    const auto report = exchange.report;
    auto lap = std::chrono::steady_clock::now();
    const auto lapped = [&lap](const char* label) {
        Trace::report(label, lap);
        lap = std::chrono::steady_clock::now();
    };

    // One copy of the payloads, shared by the merge and the final step; the
    // files keep theirs for the summary.
    std::shared_ptr<const std::vector<SyncFile::Payload>> payloads = [&exchange] {
        std::vector<SyncFile::Payload> copied;
        copied.reserve(exchange.files.size());
        for (const SyncReading::FileRead& file : exchange.files)
            copied.push_back(file.payload);
        return std::make_shared<const std::vector<SyncFile::Payload>>(std::move(copied));
    }();

    report(matchingStage);
    QCoro::Task<CloudIdentity::Map> matching = cloudIDs(library);
    const CloudIdentity::Map toCloud = co_await matching;
    lapped("sync.match");
    if (!*alive || !library)
        co_return result;
    // Only a complete listing tells which photos left the library; its
    // identifiers are gathered off this thread.
    SharedAssetList listed;
    if (library->hasLoaded() && library->loadProblem().isEmpty() && allowsLoading(library->authorization())
        && !library->assets().empty())
        listed = library->sharedAssets();

    SyncMerge::Merged merged;
    {
        report(mergingStage);
        // Shared with the merge's thread, which notes the photos of each batch
        // before it commits, and kept by this task should the object go.
        const MergedStars mergedStars = m_mergedStars;
        const std::function<void(int)> batchStep = mergeBatchStep;
        const std::shared_ptr<std::atomic<bool>> stopped = m_stopped;
        QFuture<SyncMerge::Merged> merging = track(QtConcurrent::run(
            longWorkPool(),
            [container, payloads, toCloud, listed, stopped, batch = m_mergeBatch, mergedStars, batchStep] {
                std::optional<QSet<QString>> present;
                if (listed) {
                    QSet<QString> ids;
                    ids.reserve(qsizetype(listed->size()));
                    for (const Asset& asset : *listed)
                        ids.insert(asset.localIdentifier);
                    present = std::move(ids);
                }
                int batches = 0;
                const auto noteRated = [&mergedStars, &batchStep, &batches](const QStringList& ids) {
                    mergedStars.note(ids);
                    if (batchStep)
                        batchStep(++batches);
                };
                std::unique_ptr<ModelContext> context = container->makeContext();
                return SyncMerge::mergeIncoming(*payloads, toCloud, present, context.get(), batch, stopped.get(),
                                                noteRated);
            }));
        merged = co_await merging;
        lapped("sync.merge");
        QCoro::Task<> settling = queuedTurn();
        co_await settling;
        // Ratings taken from other installations reach the library (the
        // sidecars, for other programs) like the user's own, so another
        // program's later change is seen against the value now there: also
        // those of a merge that stopped part way, whose saved batches stay,
        // and all at once when the exchange stops (the window closed). The
        // stars are read now, not on the merge's thread: a photo judged since
        // has queued its own write, which an older value would undo. A large
        // first merge is read in slices, a turn of the event loop apart.
        // Nothing of the object is touched until it is known to live.
        if (!merged.rated.isEmpty()) {
            QCoro::Task<> mirroring
                = mergedStars.mirror(QStringList(merged.rated.cbegin(), merged.rated.cend()), mainContext, library,
                                     [alive, stopped] { return !*alive || stopped->load(); });
            co_await mirroring;
        }
        if (!*alive || isStopped())
            co_return result;
        if (merged.error) {
            result.error = SyncError::notSaved(*merged.error).description();
            co_return result;
        }
        // New fingerprints, or bursts gone with their photos: the bursts are grouped again.
        if ((merged.prints > 0 || merged.orphans > 0) && similarity && mainContext) {
            report(burstsStage);
            QCoro::Task<> grouping = similarity->loadGroups(mainContext);
            co_await grouping;
            lapped("sync.bursts");
            if (!*alive || isStopped())
                co_return result;
        }
    }

    report(writingStage);
    const SyncExport::ExportState before = SyncExport::stateIn(m_settings);
    const bool fullExport = !exchange.onlyChanged;
    const QString folder = exchange.folder;
    QFuture<std::pair<SyncExport::Finished, SyncExport::ExportState>> finishing
        = track(QtConcurrent::run(longWorkPool(), [container, payloads, toCloud, fullExport, folder, before] {
              std::unique_ptr<ModelContext> context = container->makeContext();
              SyncExport::ExportState state = before;
              SyncExport::Finished finished
                  = SyncExport::finish(*payloads, toCloud, fullExport, folder, context.get(), state);
              return std::make_pair(std::move(finished), state);
          }));
    const std::pair<SyncExport::Finished, SyncExport::ExportState> done = co_await finishing;
    lapped("sync.write");
    if (!*alive)
        co_return result;
    SyncExport::store(done.second, m_settings);
    if (done.second.foreignOwnFile) {
        // Not a success: this installation's file did not go out, and the
        // other one's was not read. The next check writes under a new ID and
        // reads the other one's file.
        result.error = SyncExport::takeNewDeviceID(m_settings);
        co_return result;
    }
    if (done.first.error) {
        result.error = done.first.error->description();
        co_return result;
    }
    result.readAny = !exchange.files.empty();
    if (result.readAny)
        result.summary = summaryText(exchange.files, merged, done.first);
    co_return result;
}

QCoro::Task<std::optional<QString>> LibrarySync::exportOwn(ModelContext* context, QString folder, PhotoLibrary* library,
                                                           bool fingerprints)
{
    ModelContainer* container = context ? context->container() : nullptr;
    if (!container)
        co_return QStringLiteral("no store");
    auto alive = m_lifetime.guard();
    QCoro::Task<CloudIdentity::Map> matching = cloudIDs(library);
    const CloudIdentity::Map toCloud = co_await matching;
    if (!*alive)
        co_return std::nullopt;
    const SyncExport::ExportState before = SyncExport::stateIn(m_settings);
    QFuture<std::pair<std::optional<SyncError>, SyncExport::ExportState>> exporting
        = track(QtConcurrent::run(longWorkPool(), [container, folder, toCloud, before, fingerprints] {
              std::unique_ptr<ModelContext> own = container->makeContext();
              SyncExport::ExportState state = before;
              std::optional<SyncError> error = fingerprints
                  ? SyncExport::exportFingerprints(own.get(), folder, toCloud, state)
                  : SyncExport::exportRatings(own.get(), folder, toCloud, state);
              return std::make_pair(error, state);
          }));
    const auto done = co_await exporting;
    if (!*alive)
        co_return std::nullopt;
    SyncExport::store(done.second, m_settings);
    if (done.second.foreignOwnFile)
        co_return SyncExport::takeNewDeviceID(m_settings);
    if (done.first)
        co_return done.first->description();
    co_return std::nullopt;
}

} // namespace corvellane
