#include "sync/LibrarySync.h"

#include "photos/PhotoLibrary.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "sync/SyncFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace corvellane {

const QString LibrarySync::lastReadKey = QStringLiteral("sync.lastRead");
const QString LibrarySync::fileDatesKey = QStringLiteral("sync.fileDates");
const QString LibrarySync::noFolderText = QStringLiteral("Choose a shared folder first.");
const QString LibrarySync::unreachableText = QStringLiteral("The shared folder can't be reached right now.");
const QString LibrarySync::noOtherFilesText = QStringLiteral("Found no files from other devices. Wrote mine.");
const QString LibrarySync::notBuiltText = QStringLiteral("Exchanging with other devices is not available in this version.");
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
}

LibrarySync::~LibrarySync()
{
    *m_alive = false;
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

bool LibrarySync::openFolder(QString* path, std::function<void()>* release)
{
    std::optional<SyncFolder::Access> access = SyncFolder::resolve(m_settings);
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
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot, QDir::NoSort);
    entries.reserve(size_t(infos.size()));
    for (const QFileInfo& info : infos) {
        const QDateTime modified = info.lastModified();
        entries.push_back({info.fileName(), modified.isValid()
                                                ? std::optional<double>(double(modified.toMSecsSinceEpoch()) / 1000.0)
                                                : std::nullopt});
    }
    return entries;
}

std::optional<LibrarySync::Pending> LibrarySync::newestOther(const std::vector<Entry>& entries,
                                                             const QStringList& ownFiles,
                                                             std::optional<double> lastRead)
{
    static const QString ending = QStringLiteral(".pxsync");
    static const QString placeholderEnding = QStringLiteral(".icloud");
    std::optional<Pending> candidate;
    for (const Entry& entry : entries) {
        QString name = entry.name;
        if (name.startsWith(QLatin1Char('.')) && name.endsWith(placeholderEnding))
            name = name.mid(1, name.size() - 1 - placeholderEnding.size());
        if (!name.endsWith(ending) || ownFiles.contains(name) || !entry.modified)
            continue;
        if (!candidate || *entry.modified > candidate->modified)
            candidate = Pending{name.left(name.size() - ending.size()), *entry.modified};
    }
    if (candidate && lastRead && !(candidate->modified > *lastRead))
        return std::nullopt;
    return candidate;
}

QCoro::Task<> LibrarySync::refreshFolderState()
{
    QString folder;
    std::function<void()> release;
    if (!openFolder(&folder, &release))
        co_return;
    const QStringList own = SyncFolder::ownFileNames(m_settings);
    const std::optional<double> lastRead = m_lastRead;
    auto alive = m_alive;
    QFuture<std::optional<Pending>> listing = QtConcurrent::run([folder, own, lastRead] {
        return newestOther(list(folder), own, lastRead);
    });
    const std::optional<Pending> found = co_await listing;
    release();
    if (!*alive)
        co_return;
    setPending(found);
}

QCoro::Task<> LibrarySync::autoSync(ModelContext* context, Similarity* similarity, PhotoLibrary* library)
{
    if (m_isWorking || m_isWriting || !library || library->assets().empty())
        co_return;
    auto alive = m_alive;
    QCoro::Task<> refreshing = refreshFolderState();
    co_await refreshing;
    if (!*alive || !m_pending)
        co_return;
    QCoro::Task<> syncing = synchronise(context, similarity, library, true);
    co_await syncing;
}

QCoro::Task<> LibrarySync::synchronise(ModelContext* context, Similarity* similarity, PhotoLibrary* library,
                                       bool onlyChanged)
{
    if (m_isWorking || m_isWriting)
        co_return;
    QString folder;
    std::function<void()> release;
    if (!openFolder(&folder, &release)) {
        setSummary(m_folderUnavailable ? unreachableText : noFolderText);
        co_return;
    }
    setWorking(true);
    setStage(lookingStage);

    ExchangeResult result;
    auto alive = m_alive;
    if (exchangeStep) {
        std::weak_ptr<bool> weakAlive = alive;
        Exchange exchange{context, similarity, library, onlyChanged, folder, SyncFolder::ownFileNames(m_settings),
                          [this, weakAlive](const QString& text) {
                              if (auto living = weakAlive.lock(); living && *living)
                                  setStage(text);
                          }};
        QCoro::Task<ExchangeResult> running = exchangeStep(std::move(exchange));
        result = co_await running;
    } else {
        result.error = notBuiltText;
    }
    release();
    if (!*alive)
        co_return;

    if (onlyChanged && !result.readAny && !result.error) {
        noteRead();
    } else if (result.error) {
        // The files of this exchange still count as unread.
        setSummary(result.error);
    } else {
        noteRead();
        setSummary(result.readAny ? result.summary.value_or(QString()) : noOtherFilesText);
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
    if (m_cloudCache && m_cloudCache->digest == content.first)
        co_return m_cloudCache->map;
    QCoro::Task<CloudIdentity::Map> asking = CloudIdentity::cloudIDs(guard->service(), content.second);
    CloudIdentity::Map map = co_await asking;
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
    if (!*alive || !idle)
        co_return; // dropped: the end of every exchange writes the ratings file itself
    QString folder;
    std::function<void()> release;
    if (!openFolder(&folder, &release))
        co_return;
    setWriting(true);
    const ExportStep& step = fingerprints ? exportFingerprintsStep : exportRatingsStep;
    if (step) {
        QCoro::Task<std::optional<QString>> exporting = step(context, folder);
        const std::optional<QString> error = co_await exporting;
        if (error)
            Log::info(QStringLiteral("sync"), QStringLiteral("writing my file failed: %1").arg(*error));
    }
    release();
    if (*alive)
        setWriting(false);
}

} // namespace corvellane
