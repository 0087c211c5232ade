#include "import/ImportSession.h"

#include "platform/system/Bookmark.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"

#include <QFileInfo>

#include <tuple>

namespace corvellane {

namespace {

// There is no sandbox to ask: access is granted when the folder can be listed.
bool canAccess(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ImportSession::ImportSession(const QString& folder, Release release)
    : m_folder(folder)
    , m_release(std::move(release))
    , m_storeName(ImportFiles::storeName(folder))
{
    m_decisions = ImportFiles::readDecisions(ImportFiles::file(m_storeName));
    m_scores = ImportFiles::readScores(ImportFiles::file(m_storeName, QStringLiteral("-scores")));
}

ImportSession::~ImportSession()
{
    m_lifetime.end();
    // Losing the last changes, or the ids of photos already imported, would cost
    // the user work or a second import of the same photos.
    flush();
    m_pendingSave.cancel();
    if (m_release)
        m_release();
}

std::unique_ptr<ImportSession> ImportSession::open(const QString& folder, Settings& settings)
{
    const bool access = canAccess(folder);
    Log::info(LogCategory::folderImport, QStringLiteral("open %1 access %2").arg(folder, boolText(access)));
    if (const std::optional<Bookmark> bookmark = Bookmark::make(folder))
        settings.setString(QString::fromLatin1(bookmarkKey), bookmark->toJson());
    else
        Log::error(LogCategory::folderImport,
                   QStringLiteral("bookmark failed: %1").arg(QStringLiteral("the folder cannot be identified")));
    return std::unique_ptr<ImportSession>(new ImportSession(folder, {}));
}

std::unique_ptr<ImportSession> ImportSession::restore(Settings& settings)
{
    const QString key = QString::fromLatin1(bookmarkKey);
    const QString stored = settings.stringValue(key);
    if (stored.isEmpty())
        return nullptr;
    const std::optional<Bookmark> bookmark = Bookmark::fromJson(stored);
    if (!bookmark) {
        Log::error(
            LogCategory::folderImport,
            QStringLiteral("bookmark resolve failed: %1").arg(QStringLiteral("the stored bookmark is not readable")));
        return nullptr;
    }
    const Bookmark::Resolution resolution = bookmark->resolve();
    if (resolution == Bookmark::Resolution::missing) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("bookmark resolve failed: %1").arg(QStringLiteral("the folder is gone")));
        return nullptr;
    }
    if (!canAccess(bookmark->path)) {
        Log::error(LogCategory::folderImport, QStringLiteral("bookmark resolved but access denied"));
        return nullptr;
    }
    if (resolution == Bookmark::Resolution::stale) {
        if (const std::optional<Bookmark> fresh = Bookmark::make(bookmark->path))
            settings.setString(key, fresh->toJson());
    }
    return std::unique_ptr<ImportSession>(new ImportSession(bookmark->path, {}));
}

std::optional<ImportScore> ImportSession::score(const QString& id) const
{
    const auto found = m_scores.find(id);
    if (found == m_scores.end() || !found->second.isUsable())
        return std::nullopt;
    return found->second;
}

ImportDecision ImportSession::decision(const ImportItem& item) const
{
    const ImportDecision* found = findDecision(item);
    return found ? *found : ImportDecision();
}

const ImportDecision* ImportSession::findDecision(const ImportItem& item) const
{
    const auto found = m_decisions.find(item.id);
    if (found == m_decisions.end() || !importedFrom(found->second, item))
        return nullptr;
    return &found->second;
}

bool ImportSession::importedFrom(const ImportDecision& decision, const ImportItem& item)
{
    if (!decision.imported || !decision.importedBytes)
        return true; // nothing imported, or imported before the facts were kept
    if (*decision.importedBytes != item.bytes)
        return false;
    // The date as the file writes it reads the same in every time zone.
    if (decision.importedCapture)
        return *decision.importedCapture == item.capturedAs;
    // Only the instant was kept, which the computer's zone of that day decided
    // for a date without an offset: after a trip it would hide every import.
    // The path and the size decide.
    return true;
}

void ImportSession::recordImport(const ImportItem& item, const QString& localIdentifier)
{
    ImportDecision recorded = decision(item);
    recorded.imported = localIdentifier;
    recorded.importedBytes = item.bytes;
    recorded.importedDate = item.date ? std::optional<qint64>(item.date->toMSecsSinceEpoch()) : std::nullopt;
    recorded.importedCapture = item.capturedAs;
    setDecision(item.id, recorded);
}

void ImportSession::storeDecision(const QString& id, const ImportDecision& decision)
{
    if (decision.isEmpty())
        m_decisions.erase(id);
    else
        m_decisions[id] = decision;
    emit decisionsChanged();
}

void ImportSession::setStars(int stars, const ImportItem& item)
{
    ImportDecision changed = decision(item);
    changed.stars = stars;
    storeDecision(item.id, changed);
    scheduleSave();
}

void ImportSession::toggleRejected(const ImportItem& item)
{
    ImportDecision changed = decision(item);
    changed.rejected = !changed.rejected;
    storeDecision(item.id, changed);
    scheduleSave();
}

void ImportSession::setDecision(const QString& id, const ImportDecision& decision)
{
    storeDecision(id, decision);
    scheduleSave();
}

void ImportSession::scheduleSave()
{
    m_saveScheduled = true;
    const Decisions copy = m_decisions;
    const QString path = ImportFiles::file(m_storeName);
    // The write holds no reference to the session: it writes the state of now.
    m_pendingSave.replace([copy, path](Cancellation cancellation) -> QCoro::Task<> {
        const Decisions decisions = copy;
        const QString target = path;
        // A failure is logged where it fails; the save stays due and the next
        // flush writes the session's decisions.
        if (co_await Clock::sleep(saveDelay, cancellation))
            std::ignore = ImportFiles::writeDecisions(decisions, target);
    });
}

void ImportSession::flush()
{
    if (!m_saveScheduled)
        return;
    m_pendingSave.cancel();
    // A write that failed (logged where it failed) stays due: the next flush,
    // at the latest the session's end, tries again.
    m_saveScheduled = !ImportFiles::writeDecisions(m_decisions, ImportFiles::file(m_storeName));
}

int ImportSession::importedCount() const
{
    int count = 0;
    for (const ImportItem& item : m_items)
        if (decision(item).imported)
            ++count;
    return count;
}

int ImportSession::rejectedCount() const
{
    int count = 0;
    for (const ImportItem& item : m_items)
        if (decision(item).rejected)
            ++count;
    return count;
}

std::vector<ImportItem> ImportSession::pending() const
{
    std::vector<ImportItem> result;
    for (const ImportItem& item : m_items) {
        const ImportDecision found = decision(item);
        if (!found.rejected && !found.imported)
            result.push_back(item);
    }
    return result;
}

void ImportSession::setScanning(bool value)
{
    if (m_isScanning == value)
        return;
    m_isScanning = value;
    emit isScanningChanged();
}

void ImportSession::setScanned(int value)
{
    if (m_scanned == value)
        return;
    m_scanned = value;
    emit scannedChanged();
}

void ImportSession::setPrefetching(bool value)
{
    if (m_isPrefetching == value)
        return;
    m_isPrefetching = value;
    emit isPrefetchingChanged();
}

void ImportSession::setThumbnailsReady(int value)
{
    if (m_thumbnailsReady == value)
        return;
    m_thumbnailsReady = value;
    emit thumbnailsReadyChanged();
}

void ImportSession::setScoring(bool value)
{
    if (m_isScoring == value)
        return;
    m_isScoring = value;
    emit isScoringChanged();
}

void ImportSession::setScored(int value)
{
    if (m_scored == value)
        return;
    m_scored = value;
    emit scoredChanged();
}

} // namespace corvellane
