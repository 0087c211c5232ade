#include "sync/LibrarySync.h"

#include "model/Fingerprint.h"
#include "photos/PhotoLibrary.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "sync/SyncFolder.h"
#include "sync/SyncLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvellane {

const QString LibrarySync::lastReadKey = QStringLiteral("sync.lastRead");
const QString LibrarySync::fileDatesKey = QStringLiteral("sync.fileDates");
const QString LibrarySync::unreadableKey = QStringLiteral("sync.unreadable");
const QString LibrarySync::fileDevicesKey = QStringLiteral("sync.fileDevices");
const QString LibrarySync::noFolderText = QStringLiteral("Choose a shared folder first.");
const QString LibrarySync::unreachableText = QStringLiteral("The shared folder can't be reached right now.");
const QString LibrarySync::replacedText
    = QStringLiteral("Another folder stands where the shared folder was (a share not mounted?). "
                     "Choose it again if it is the one.");
const QString LibrarySync::noOtherFilesText = QStringLiteral("Found no files from other devices. Wrote mine.");
const QString LibrarySync::placeholderSuffix = QStringLiteral(".icloud");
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
    *m_alive = false;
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

void LibrarySync::setPending(const std::optional<Pending>& value)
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

bool LibrarySync::openFolder(QString* path, std::function<void()>* release)
{
    std::optional<SyncFolder::Access> access = SyncFolder::resolve(m_settings);
    m_folderReplaced = !access && SyncFolder::availability(m_settings) == SyncFolder::Availability::replaced;
    setFolderUnavailable(!access && SyncFolder::isChosen(m_settings));
    if (!access)
        return false;
    *path = access->path;
    *release = access->release;
    return true;
}

void LibrarySync::noteRead()
{
    const double now = Clock::now();
    m_lastRead = now;
    emit lastReadChanged();
    setPending(std::nullopt);
    m_settings.setDouble(lastReadKey, now);
}

std::vector<LibrarySync::Entry> LibrarySync::list(const QString& folder)
{
    std::vector<Entry> entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    entries.reserve(size_t(infos.size()));
    for (const QFileInfo& info : infos) {
        if (info.isDir() && !sharedFileName(info.fileName()).isEmpty())
            continue;
        const QDateTime modified = info.lastModified();
        entries.push_back(
            {info.fileName(),
             modified.isValid() ? std::optional<double>(double(modified.toMSecsSinceEpoch()) / 1000.0) : std::nullopt,
             info.isFile() ? info.size() : -1});
    }
    return entries;
}

QString LibrarySync::sharedFileName(const QString& entryName)
{
    static const QString ending = QLatin1Char('.') + SyncFolder::fileExtension;
    QString name = entryName;
    if (name.size() > 1 + placeholderSuffix.size() && name.startsWith(QLatin1Char('.'))
        && name.endsWith(placeholderSuffix))
        name = name.mid(1, name.size() - 1 - placeholderSuffix.size());
    // Exact and case-sensitive; a bare ".pxsync" has no name before its extension.
    return name.size() > ending.size() && name.endsWith(ending) ? name : QString();
}

bool LibrarySync::isLater(double modified, double lastRead)
{
    return std::llround(modified * 1000.0) > std::llround(lastRead * 1000.0);
}

QString LibrarySync::factsOf(const Entry& entry)
{
    return QStringLiteral("%1:%2").arg(entry.size).arg(entry.modified ? std::llround(*entry.modified * 1000.0) : -1);
}

std::optional<LibrarySync::Pending> LibrarySync::newestOther(const std::vector<Entry>& entries,
                                                             const QStringList& ownFiles, const FileDates& lastReads,
                                                             const FileFacts& unreadable)
{
    static const qsizetype endingSize = SyncFolder::fileExtension.size() + 1;
    std::optional<Pending> candidate;
    for (const Entry& entry : entries) {
        const QString name = sharedFileName(entry.name);
        if (name.isEmpty() || ownFiles.contains(name) || !entry.modified)
            continue;
        // Not readable as it stands: nothing newer to read until it changes.
        if (const auto failed = unreadable.constFind(name); failed != unreadable.cend() && *failed == factsOf(entry))
            continue;
        if (const auto read = lastReads.constFind(name); read != lastReads.cend() && !isLater(*entry.modified, *read))
            continue;
        if (!candidate || *entry.modified > candidate->modified)
            candidate = Pending{name.left(name.size() - endingSize), *entry.modified, QString()};
    }
    return candidate;
}

SyncFile::ReadLimits LibrarySync::readLimitsFor(qsizetype photos)
{
    SyncFile::ReadLimits limits;
    limits.fileBytes = std::max(limits.fileBytes, qint64(std::max<qsizetype>(photos, 0)) * bytesPerPhoto);
    return limits;
}

QString LibrarySync::progressText(bool present, int position, int count, qint64 bytes)
{
    QString text = present ? QStringLiteral("reading") : QStringLiteral("downloading");
    text += QStringLiteral(" file %1 of %2").arg(position).arg(count);
    if (bytes >= 1)
        text += QStringLiteral(" (%1 MB)").arg(bytes / 1'048'576);
    return text + QChar(0x2026);
}

LibrarySync::ReadOutcome LibrarySync::readOthers(const QString& folder, const QStringList& excluding,
                                                 const std::optional<FileDates>& since,
                                                 const std::function<void(const QString&)>& report)
{
    return readOthers(folder, excluding, since, report, SyncFile::ReadLimits());
}

LibrarySync::ReadOutcome LibrarySync::readOthers(const QString& folder, const QStringList& excluding,
                                                 const std::optional<FileDates>& since,
                                                 const std::function<void(const QString&)>& report,
                                                 const SyncFile::ReadLimits& limits, const FileFacts& unreadable)
{
    struct Item
    {
        QString name;
        double modified;
        QString facts;
    };
    std::vector<Item> items;
    for (const Entry& entry : list(folder)) {
        const QString name = sharedFileName(entry.name);
        if (name.isEmpty() || excluding.contains(name))
            continue;
        // A file that could not be read is copied again only once its size
        // or its date changed, not at every check.
        const QString facts = factsOf(entry);
        if (const auto failed = unreadable.constFind(name); failed != unreadable.cend() && *failed == facts)
            continue;
        // A date that cannot be read never counts as changed.
        const double modified = entry.modified.value_or(Fingerprint::distantPast);
        if (since && !isLater(modified, since->value(name, Fingerprint::distantPast)))
            continue;
        items.push_back({name, modified, facts});
    }

    ReadOutcome outcome;
    const QDir dir(folder);
    const int count = int(items.size());
    for (int i = 0; i < count; ++i) {
        const Item& item = items[size_t(i)];
        const QFileInfo file(dir.filePath(item.name));
        const bool present = file.exists();
        if (report)
            report(progressText(present, i + 1, count, present ? file.size() : 0));
        // Every file here is local: a placeholder's download has nothing to start.
        if (std::optional<SyncFile::Payload> payload = SyncFile::read(file.filePath(), limits))
            outcome.files.push_back({std::move(*payload), item.name, item.modified});
        else {
            outcome.unreadable.push_back(item.name);
            outcome.unreadableFacts.insert(item.name, item.facts);
        }
    }
    return outcome;
}

std::vector<size_t> LibrarySync::mergeOrder(const std::vector<FileRead>& files)
{
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&files](size_t a, size_t b) { return files[a].payload.writtenAt < files[b].payload.writtenAt; });
    return order;
}

QString LibrarySync::unreadableText(qsizetype count)
{
    if (count <= 0)
        return QString();
    return QStringLiteral("Couldn't read %1 %2; will try again.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

LibrarySync::FileDates LibrarySync::fileDates() const
{
    FileDates dates;
    const QVariantMap stored = m_settings.mapValue(fileDatesKey);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        bool ok = false;
        const double millis = it.value().toDouble(&ok);
        if (ok && std::isfinite(millis))
            dates.insert(it.key(), double(std::llround(millis)) / 1000.0);
    }
    return dates;
}

void LibrarySync::remember(const std::vector<FileRead>& files)
{
    if (files.empty())
        return;
    QVariantMap stored = m_settings.mapValue(fileDatesKey);
    // Whole milliseconds, the precision of the listing they are compared with.
    for (const FileRead& file : files)
        stored.insert(file.name, qint64(std::llround(file.modified * 1000.0)));
    m_settings.setMap(fileDatesKey, stored);
    // The device each file came from, for naming it when it is newer again.
    QVariantMap devices = m_settings.mapValue(fileDevicesKey);
    const QVariantMap before = devices;
    for (const FileRead& file : files)
        devices.insert(file.name, file.payload.deviceName);
    if (devices != before)
        m_settings.setMap(fileDevicesKey, devices);
}

LibrarySync::FileFacts LibrarySync::unreadableFiles() const
{
    FileFacts facts;
    const QVariantMap stored = m_settings.mapValue(unreadableKey);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        facts.insert(it.key(), it.value().toString());
    return facts;
}

void LibrarySync::rememberUnreadable(const ReadOutcome& outcome)
{
    QVariantMap stored = m_settings.mapValue(unreadableKey);
    const QVariantMap before = stored;
    for (const FileRead& file : outcome.files)
        stored.remove(file.name);
    for (auto it = outcome.unreadableFacts.cbegin(); it != outcome.unreadableFacts.cend(); ++it)
        stored.insert(it.key(), it.value());
    if (stored != before)
        m_settings.setMap(unreadableKey, stored);
}

QCoro::Task<> LibrarySync::refreshFolderState()
{
    QString folder;
    std::function<void()> release;
    if (!openFolder(&folder, &release))
        co_return;
    const QStringList own = SyncFolder::ownFileNames(m_settings);
    const FileDates lastReads = fileDates();
    const FileFacts unreadable = unreadableFiles();
    auto alive = m_alive;
    QFuture<std::optional<Pending>> listing = QtConcurrent::run(
        [folder, own, lastReads, unreadable] { return newestOther(list(folder), own, lastReads, unreadable); });
    std::optional<Pending> found = co_await listing;
    release();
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
    auto alive = m_alive;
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
    QString folder;
    std::function<void()> release;
    if (!openFolder(&folder, &release)) {
        setSummary(m_folderReplaced ? replacedText : m_folderUnavailable ? unreachableText : noFolderText);
        co_return;
    }
    setWorking(true);
    setStage(lookingStage);

    auto alive = m_alive;
    const QStringList own = SyncFolder::ownFileNames(m_settings);
    const std::optional<FileDates> since = onlyChanged ? std::optional<FileDates>(fileDates()) : std::nullopt;
    // Progress texts come from the read step's thread; each hops to this one.
    const auto progress = [this, weakAlive = std::weak_ptr<bool>(alive)](const QString& text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, weakAlive, text] {
                if (auto living = weakAlive.lock(); living && *living)
                    setStage(text);
            },
            Qt::QueuedConnection);
    };
    const auto readStart = std::chrono::steady_clock::now();
    const FileFacts unreadable = unreadableFiles();
    const SyncFile::ReadLimits limits = readLimitsFor(library ? qsizetype(library->assets().size()) : 0);
    QFuture<ReadOutcome> reading = track(QtConcurrent::run([folder, own, since, progress, unreadable, limits] {
        return readOthers(folder, own, since, progress, limits, unreadable);
    }));
    ReadOutcome outcome = co_await reading;
    Trace::report("sync.read", readStart);
    // A read that finished before it was awaited resumes here at once, ahead
    // of the progress texts it posted: one turn of the event loop shows them
    // before the stages that follow.
    QCoro::Task<> settling = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await settling;
    if (!*alive) {
        release();
        co_return;
    }
    rememberUnreadable(outcome);
    if (isStopped()) {
        release();
        setWorking(false);
        setStage(std::nullopt);
        co_return;
    }
    if (onlyChanged && outcome.files.empty()) {
        release();
        noteRead();
        if (!outcome.unreadable.isEmpty())
            setSummary(unreadableText(outcome.unreadable.size()));
        setWorking(false);
        setStage(std::nullopt);
        co_return;
    }

    ExchangeResult result;
    {
        std::weak_ptr<bool> weakAlive = alive;
        Exchange exchange{context,
                          similarity,
                          library,
                          onlyChanged,
                          folder,
                          own,
                          [this, weakAlive](const QString& text) {
                              if (auto living = weakAlive.lock(); living && *living)
                                  setStage(text);
                          },
                          outcome.files};
        QCoro::Task<ExchangeResult> running
            = exchangeStep ? exchangeStep(std::move(exchange)) : this->exchange(std::move(exchange));
        result = co_await running;
    }
    release();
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
            summary
                += (summary.isEmpty() ? QString() : QStringLiteral("\n")) + unreadableText(outcome.unreadable.size());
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
    QFuture<std::pair<QByteArray, QStringList>> reading = QtConcurrent::run([assets] {
        QStringList ids;
        ids.reserve(qsizetype(assets->size()));
        for (const Asset& asset : *assets)
            ids.push_back(asset.localIdentifier);
        return std::make_pair(CloudIdentity::contentDigest(*assets), ids);
    });
    auto alive = m_alive;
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
    auto alive = m_alive;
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
    auto alive = m_alive;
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
    QString folder;
    std::function<void()> release;
    if (!openFolder(&folder, &release)) {
        if (m_folderUnavailable) {
            owe(fingerprints, true);
            setWriteProblem(m_folderReplaced ? replacedText : unreachableText);
        }
        co_return;
    }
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
    release();
    if (!*alive)
        co_return;
    owe(fingerprints, error.has_value());
    if (error)
        setWriteProblem(error);
    setWriting(false);
}

} // namespace corvellane
