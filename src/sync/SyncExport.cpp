#include "sync/SyncExport.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "platform/vision/VisualFingerprint.h"
#include "sync/SyncFolder.h"
#include "sync/SyncLog.h"
#include "sync/SyncMerge.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <utility>

#include <sys/stat.h>

namespace corvellane {

const QString SyncExport::ratingsDigestKey = QStringLiteral("sync.ratingsDigest");
const QString SyncExport::fingerprintCountKey = QStringLiteral("sync.lastFingerprintCount");
const QString SyncExport::fingerprintsDigestKey = QStringLiteral("sync.fingerprintsDigest");
const QString SyncExport::copiedDeviceText
    = QStringLiteral("This installation's file in the shared folder (device ID %1) is not the one it wrote last: "
                     "another installation writes under the same ID (settings copied?), or an older copy was put "
                     "back. It was left as it is; this one now writes as %2, and the next sync exchanges.");
const QString SyncExport::ratingsWrittenKey = QStringLiteral("sync.ratingsWritten");
const QString SyncExport::fingerprintsWrittenKey = QStringLiteral("sync.fingerprintsWritten");
const QString SyncExport::ratingsPendingKey = QStringLiteral("sync.ratingsPending");
const QString SyncExport::fingerprintsPendingKey = QStringLiteral("sync.fingerprintsPending");
std::function<void(const QString& name)> SyncExport::filePlaced;

namespace {

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

SyncError refuseExport(const QString& why)
{
    Log::error(LogCategory::sync, QStringLiteral("export: %1").arg(why));
    return SyncError::cannotWrite();
}

// The identity of the file at `path`: device, inode, size and modification
// time to the nanosecond; empty when nothing stands there.
QString fileIdentity(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QString();
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino))
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

// What is kept of a write: the file's identity, then its written time.
QString writtenRecord(const QString& identity, double writtenAt)
{
    return identity + QLatin1Char(' ') + SyncFile::secondsText(writtenAt);
}

// What is kept before a write places its file: the record it will have, then
// the digest and the number of rows it is written with.
QString pendingRecord(const QString& identity, double writtenAt, const QString& digest, qint64 rows)
{
    return writtenRecord(identity, writtenAt) + QLatin1Char(' ') + digest + QLatin1Char(' ') + QString::number(rows);
}

QString recordedIdentity(const QString& record)
{
    return record.section(QLatin1Char(' '), 0, 0);
}

std::optional<double> recordedWrittenAt(const QString& record)
{
    bool ok = false;
    const double seconds = record.section(QLatin1Char(' '), 1, 1).toDouble(&ok);
    return ok && std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
}

QString recordedDigest(const QString& record)
{
    return record.section(QLatin1Char(' '), 2, 2);
}

// The file at `path` is the one this installation wrote last, although it is
// not the file it left there (a cloud drive fetched it again): it carries the
// written time and the rows of that write. A file that cannot be read, or
// that this installation never wrote (no record), is not known to be.
bool wroteLast(const QString& path, const QString& record, const QString& lastDigest,
               QString (*digestOf)(const SyncFile::Payload&))
{
    const std::optional<double> ours = recordedWrittenAt(record);
    if (!ours)
        return false;
    const std::optional<SyncFile::Payload> found = SyncFile::read(path);
    return found && SyncFile::secondsText(found->writtenAt) == SyncFile::secondsText(*ours)
        && digestOf(*found) == lastDigest;
}

// The own file in the folder is the one this installation wrote last; only
// its cloud placeholder standing there counts too (the file itself was
// evicted, not replaced).
bool stillOurs(const QString& name, const QString& folder, const QString& record)
{
    if (name.isEmpty())
        return false;
    const QDir dir(folder);
    const QString identity = fileIdentity(dir.filePath(name));
    if (!identity.isEmpty())
        return identity == recordedIdentity(record);
    return !record.isEmpty() && SyncFolder::contains(name, folder);
}

QString printsDigestOf(const SyncFile::Payload& payload)
{
    return SyncExport::printsDigest(payload.prints);
}

qint64 ratingRows(const SyncFile::Payload& payload)
{
    return qint64(payload.ratings.size() + payload.verdicts.size());
}

qint64 printRows(const SyncFile::Payload& payload)
{
    return qint64(payload.prints.size());
}

// An empty file of this installation, stamped now.
SyncFile::Payload ownPayload(const QString& deviceName)
{
    SyncFile::Payload payload;
    payload.writtenAt = Clock::now();
    payload.deviceName = deviceName;
    return payload;
}

// One own file and what is kept of it, as an export changes it.
struct OwnFile
{
    const QString& name;
    QString (*digestOf)(const SyncFile::Payload&);
    qint64 (*rowsOf)(const SyncFile::Payload&);
    QString& digest; // of the rows of the last file written
    QString& written; // its record
    QString& pending; // of a write that may have placed its file
    const QString& pendingKey;
    qint64& rows; // of the last file written
    std::optional<qint64> keptRows; // kept where no digest was: the fingerprints' count
};

// Stored, and on disk, before the file is placed: a run that ends between
// the rename and the storing of the record still knows the file as its own.
bool keepPending(const QString& suite, const QString& key, const QString& record)
{
    if (suite.isEmpty())
        return true;
    Settings settings(suite);
    settings.setString(key, record);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    Log::error(LogCategory::sync,
               QStringLiteral("export: what is kept of the file cannot be stored (%1)").arg(settings.fileName()));
    return false;
}

// A write whose record may not have been stored after it: when its file is
// the one in the folder, that write was the last; otherwise it never placed
// its file. While only a placeholder stands there, it is not known yet.
void settlePending(OwnFile& file, const QString& folder)
{
    if (file.pending.isEmpty() || file.name.isEmpty())
        return;
    const QString target = QDir(folder).filePath(file.name);
    const QString identity = fileIdentity(target);
    if (identity.isEmpty() && SyncFolder::contains(file.name, folder))
        return;
    const QString pending = std::exchange(file.pending, QString());
    if (identity != recordedIdentity(pending) && !wroteLast(target, pending, recordedDigest(pending), file.digestOf))
        return;
    file.written = pending.section(QLatin1Char(' '), 0, 1);
    file.digest = recordedDigest(pending);
    file.rows = pending.section(QLatin1Char(' '), 3, 3).toLongLong();
}

// With no record of any write: the file names this computer and holds the
// rows kept of the last file written here.
bool oursWithoutRecord(const QString& path, const OwnFile& file, const QString& deviceName)
{
    if (!file.written.isEmpty() || !file.pending.isEmpty())
        return false;
    const std::optional<SyncFile::Payload> found = SyncFile::read(path);
    if (!found || found->deviceName != deviceName)
        return false;
    if (!file.digest.isEmpty())
        return file.digestOf(*found) == file.digest;
    return file.keptRows && file.rowsOf(*found) == *file.keptRows;
}

// The step both files end with: the file in the folder stays when its rows
// are those of the last one written and it is still that file; otherwise the
// file is written and what is kept of it updated.
std::optional<SyncError> writeUnlessUnchanged(const SyncFile::Payload& payload, const QString& digestNow, OwnFile file,
                                              const QString& folder, SyncExport::ExportState& state)
{
    settlePending(file, folder);
    const bool ours = stillOurs(file.name, folder, file.written)
        || (!file.pending.isEmpty() && stillOurs(file.name, folder, file.pending));
    if (digestNow == file.digest && ours)
        return std::nullopt;
    if (file.name.isEmpty())
        return refuseExport(QStringLiteral("no file name"));
    const QString target = QDir(folder).filePath(file.name);
    // A file, or its placeholder. An empty file holds nothing anyone wrote
    // (files go out whole, by renaming); anything else there (a folder) only
    // makes the write fail.
    const QFileInfo standing(target);
    const bool occupied = (standing.isFile() && standing.size() > 0)
        || QFileInfo::exists(QDir(folder).filePath(QLatin1Char('.') + file.name + QStringLiteral(".icloud")));
    if (!ours && occupied && !wroteLast(target, file.written, file.digest, file.digestOf)) {
        if (!oursWithoutRecord(target, file, state.deviceName)) {
            // Not what this installation wrote last, nor ever (a file there
            // before the first write): another installation's under this one's
            // device ID, or an older copy put back. Never written over: the
            // caller takes a new ID, and the file is read as another's.
            logSync(
                QStringLiteral("%1 in the shared folder is not the file this installation wrote last").arg(file.name));
            state.foreignOwnFile = true;
            return std::nullopt;
        }
        logSync(QStringLiteral("%1 in the shared folder has no record of its write; it names this computer and holds "
                               "the rows last written here, so it is this installation's")
                    .arg(file.name));
    }
    const auto keepFirst = [&](const QString& part) {
        return keepPending(state.settingsSuite, file.pendingKey,
                           pendingRecord(fileIdentity(part), payload.writtenAt, digestNow, file.rowsOf(payload)));
    };
    if (std::optional<SyncError> error = SyncFile::write(payload, target, keepFirst))
        return error;
    if (SyncExport::filePlaced)
        SyncExport::filePlaced(file.name);
    file.digest = digestNow;
    file.written = writtenRecord(fileIdentity(target), payload.writtenAt);
    file.rows = file.rowsOf(payload);
    file.pending.clear();
    return std::nullopt;
}

} // namespace

QString SyncExport::deviceName()
{
    return deviceName(QSysInfo::machineHostName());
}

QString SyncExport::deviceName(const QString& hostName)
{
    const QString name = hostName.trimmed();
    // No platform's word: peers on any system read it.
    return name.isEmpty() ? QStringLiteral("this computer") : name;
}

QString SyncExport::digest(const SyncFile::Payload& payload)
{
    QStringList ratings;
    ratings.reserve(qsizetype(payload.ratings.size()));
    for (const SyncFile::Rating& row : payload.ratings)
        ratings.push_back(row.assetID + QLatin1Char('|') + SyncFile::secondsText(row.weight) + QLatin1Char('|')
                          + flagText(row.isRated) + QLatin1Char('|') + QString::number(row.judgements)
                          + QLatin1Char('|') + SyncFile::secondsText(row.updatedAt));
    QStringList verdicts;
    verdicts.reserve(qsizetype(payload.verdicts.size()));
    for (const SyncFile::Verdict& row : payload.verdicts)
        verdicts.push_back(row.key + QLatin1Char('|') + SyncFile::secondsText(row.resolvedAt.value_or(-1.0))
                           + QLatin1Char('|') + flagText(row.wasRejected) + QLatin1Char('|')
                           + row.championID.value_or(QString()) + QLatin1Char('|')
                           + QString::number(row.challengerIndex));
    std::sort(ratings.begin(), ratings.end());
    std::sort(verdicts.begin(), verdicts.end());
    QStringList lines = std::move(ratings);
    lines.push_back(QStringLiteral("--"));
    lines.append(verdicts);
    return Series::key(std::move(lines));
}

QString SyncExport::printsDigest(const std::vector<SyncFile::Print>& prints)
{
    // The content, not only the count: a vector computed anew, or a photo
    // swapped for another, is a new file for the peers.
    std::vector<const SyncFile::Print*> sorted;
    sorted.reserve(prints.size());
    for (const SyncFile::Print& print : prints)
        sorted.push_back(&print);
    std::sort(sorted.begin(), sorted.end(), [](const SyncFile::Print* a, const SyncFile::Print* b) {
        return a->assetID != b->assetID ? a->assetID < b->assetID : a->takenAt < b->takenAt;
    });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const SyncFile::Print* print : sorted) {
        const QByteArray id = print->assetID.toUtf8();
        const qint64 idBytes = id.size();
        const qint64 vectorBytes = print->vector.size();
        // Lengths first, so no two different rows hash as the same bytes.
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&idBytes), sizeof idBytes));
        hash.addData(id);
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&print->takenAt), sizeof print->takenAt));
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&vectorBytes), sizeof vectorBytes));
        hash.addData(print->vector);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString SyncExport::takeNewDeviceID(Settings& settings)
{
    const QString old = SyncFolder::deviceID(settings);
    // The old names are the other installation's now: nothing of them is this one's.
    const QString made = SyncFolder::renewDeviceID(settings);
    Log::error(LogCategory::sync,
               QStringLiteral("another file stands under device %1; this one now writes as %2").arg(old, made));
    return copiedDeviceText.arg(old, made);
}

SyncExport::ExportState SyncExport::stateIn(Settings& settings)
{
    ExportState state;
    state.ratingsFile = SyncFolder::ratingsFileName(settings);
    state.fingerprintsFile = SyncFolder::fingerprintsFileName(settings);
    state.deviceName = deviceName();
    state.ratingsDigest = settings.stringValue(ratingsDigestKey);
    state.fingerprintsDigest = settings.stringValue(fingerprintsDigestKey);
    state.fingerprintCount = settings.intValue(fingerprintCountKey);
    state.ratingsWritten = settings.stringValue(ratingsWrittenKey);
    state.fingerprintsWritten = settings.stringValue(fingerprintsWrittenKey);
    state.ratingsPending = settings.stringValue(ratingsPendingKey);
    state.fingerprintsPending = settings.stringValue(fingerprintsPendingKey);
    state.fingerprintCountKept = settings.contains(fingerprintCountKey);
    state.settingsSuite = settings.application();
    return state;
}

void SyncExport::store(const ExportState& state, Settings& settings)
{
    if (!state.ratingsDigest.isEmpty() && state.ratingsDigest != settings.stringValue(ratingsDigestKey))
        settings.setString(ratingsDigestKey, state.ratingsDigest);
    if (!state.fingerprintsDigest.isEmpty()
        && state.fingerprintsDigest != settings.stringValue(fingerprintsDigestKey)) {
        settings.setString(fingerprintsDigestKey, state.fingerprintsDigest);
        settings.setInt(fingerprintCountKey, int(state.fingerprintCount));
    }
    if (!state.ratingsWritten.isEmpty() && state.ratingsWritten != settings.stringValue(ratingsWrittenKey))
        settings.setString(ratingsWrittenKey, state.ratingsWritten);
    if (!state.fingerprintsWritten.isEmpty()
        && state.fingerprintsWritten != settings.stringValue(fingerprintsWrittenKey))
        settings.setString(fingerprintsWrittenKey, state.fingerprintsWritten);
    for (const auto& [key, pending] : {std::pair(ratingsPendingKey, state.ratingsPending),
                                       std::pair(fingerprintsPendingKey, state.fingerprintsPending)}) {
        if (pending.isEmpty())
            settings.remove(key);
        else
            settings.setString(key, pending);
    }
    // At once: a kill before the settings' own flush would leave the record of
    // a file that is no longer the one in the folder, and the file taken for another's.
    settings.sync();
}

std::optional<SyncError> SyncExport::exportRatings(ModelContext* context, const QString& folder,
                                                   const CloudIdentity::Map& matched, ExportState& state)
{
    const CloudIdentity::Map toCloud = CloudIdentity::withoutShared(matched);
    if (!context)
        return refuseExport(QStringLiteral("no store"));
    SyncFile::Payload payload = ownPayload(state.deviceName);

    // Saved rows only: what a failed save left pending never leaves this installation.
    qint64 judged = 0;
    const auto readError = context->readRows(
        Review::staticEntity(),
        {Review::AssetID, Review::Weight, Review::IsRated, Review::Judgements, Review::UpdatedAt},
        "\"isRated\" != 0 OR \"judgements\" > 0", {}, [&](const StoreRow& row) {
            ++judged;
            const auto cloud = toCloud.constFind(row.text(Review::AssetID));
            if (cloud == toCloud.cend())
                return;
            payload.ratings.push_back({*cloud, row.real(Review::Weight), row.boolean(Review::IsRated),
                                       row.integer(Review::Judgements), row.real(Review::UpdatedAt)});
        });
    // A good file in the folder is never replaced by one that lost its rows
    // to a read that failed or to a library that could not be matched.
    if (readError)
        return refuseExport(QStringLiteral("cannot read the reviews: %1").arg(readError->message));
    FetchResult<Series> bursts = context->fetchAll<Series>();
    if (!bursts.ok())
        return refuseExport(QStringLiteral("cannot read the bursts: %1").arg(bursts.error->message));
    qint64 decided = 0;
    for (const Series* series : bursts.objects) {
        if (!series->resolvedAt() && series->challengerIndex() <= 1)
            continue;
        ++decided;
        const std::optional<QString> key = SyncMerge::cloudKey(series->members(), toCloud);
        if (!key)
            continue;
        std::optional<QString> champion;
        if (series->championID())
            if (const auto cloud = toCloud.constFind(*series->championID()); cloud != toCloud.cend())
                champion = *cloud;
        payload.verdicts.push_back(
            {*key, series->resolvedAt(), series->wasRejected(), champion, series->challengerIndex()});
    }
    if (matched.isEmpty() && (judged > 0 || decided > 0))
        return refuseExport(QStringLiteral("no photo could be matched; the file in the folder stays as it is"));

    qint64 rows = 0;
    return writeUnlessUnchanged(payload, digest(payload),
                                {state.ratingsFile, &SyncExport::digest, &ratingRows, state.ratingsDigest,
                                 state.ratingsWritten, state.ratingsPending, ratingsPendingKey, rows, std::nullopt},
                                folder, state);
}

std::optional<SyncError> SyncExport::exportFingerprints(ModelContext* context, const QString& folder,
                                                        const CloudIdentity::Map& matched, ExportState& state)
{
    const CloudIdentity::Map toCloud = CloudIdentity::withoutShared(matched);
    if (!context)
        return refuseExport(QStringLiteral("no store"));
    SyncFile::Payload payload = ownPayload(state.deviceName);
    qint64 stored = 0;
    const auto readError = context->readRows(
        Fingerprint::staticEntity(), {Fingerprint::AssetID, Fingerprint::Vector, Fingerprint::TakenAt}, {}, {},
        [&](const StoreRow& row) {
            const QByteArrayView bytes = row.blobView(Fingerprint::Vector);
            // Only vectors of our kind and version: a stale one is computed
            // again here, and a peer could make nothing of it.
            if (!VisualFingerprint::isCurrent(QByteArray::fromRawData(bytes.data(), bytes.size())))
                return;
            ++stored;
            const auto cloud = toCloud.constFind(row.text(Fingerprint::AssetID));
            if (cloud != toCloud.cend())
                payload.prints.push_back(
                    {*cloud, QByteArray(bytes.data(), bytes.size()), row.real(Fingerprint::TakenAt)});
        });
    if (readError)
        return refuseExport(QStringLiteral("cannot read the fingerprints: %1").arg(readError->message));
    if (matched.isEmpty() && stored > 0)
        return refuseExport(QStringLiteral("no photo could be matched; the file in the folder stays as it is"));

    const std::optional<qint64> keptRows
        = state.fingerprintCountKept ? std::optional<qint64>(state.fingerprintCount) : std::nullopt;
    return writeUnlessUnchanged(payload, printsDigest(payload.prints),
                                {state.fingerprintsFile, &printsDigestOf, &printRows, state.fingerprintsDigest,
                                 state.fingerprintsWritten, state.fingerprintsPending, fingerprintsPendingKey,
                                 state.fingerprintCount, keptRows},
                                folder, state);
}

SyncExport::Finished SyncExport::finish(const std::vector<SyncFile::Payload>& payloads,
                                        const CloudIdentity::Map& matched, bool fullExport, const QString& folder,
                                        ModelContext* context, ExportState& state)
{
    // A burst with one of two identical copies among its members has no key
    // both installations can resolve to the same photos: its verdict stays here.
    const CloudIdentity::Map toCloud = CloudIdentity::withoutShared(matched);
    Finished finished;
    if (!context) {
        finished.error = SyncError::notSaved(QStringLiteral("no store"));
        return finished;
    }
    const SyncMerge::LocalMap back = SyncMerge::localMap(toCloud);
    std::optional<StoreError> error;
    SyncMerge::repairChampions(back, context, &error);
    for (const SyncFile::Payload& payload : payloads) {
        if (error)
            break;
        finished.verdicts += SyncMerge::mergeVerdicts(payload.verdicts, toCloud, back, context, &error);
    }
    if (!error && context->hasChanges())
        error = context->save();
    if (error) {
        // What could not be stored is neither exported nor counted as read.
        finished.error = SyncError::notSaved(error->message);
        return finished;
    }
    finished.error = exportRatings(context, folder, matched, state);
    // Nothing more goes out under an ID another installation writes under:
    // the fingerprints file follows under the new one (a full exchange that
    // failed owes it to the next check).
    if (!finished.error && fullExport && !state.foreignOwnFile)
        finished.error = exportFingerprints(context, folder, matched, state);
    finished.localPrints = int(context->count<Fingerprint>().value_or(0));
    return finished;
}

} // namespace corvellane
