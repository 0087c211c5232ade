// The final step of an exchange, this installation's own files, and the
// exchange this program runs between the read step and the summary.

#include "sync/LibrarySync.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "platform/vision/VisualFingerprint.h"
#include "sync/BatchedSave.h"
#include "sync/SyncFolder.h"
#include "sync/SyncLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <sys/stat.h>

namespace corvellane {

const QString LibrarySync::ratingsDigestKey = QStringLiteral("sync.ratingsDigest");
const QString LibrarySync::fingerprintCountKey = QStringLiteral("sync.lastFingerprintCount");
const QString LibrarySync::fingerprintsDigestKey = QStringLiteral("sync.fingerprintsDigest");
const QString LibrarySync::copiedDeviceText
    = QStringLiteral("Another installation wrote this one's file in the shared folder: both used device ID %1 "
                     "(settings copied to another computer?). This one now writes as %2; the next sync exchanges.");
const QString LibrarySync::ratingsWrittenKey = QStringLiteral("sync.ratingsWritten");
const QString LibrarySync::fingerprintsWrittenKey = QStringLiteral("sync.fingerprintsWritten");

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

// The own file in the folder, not the one written last, was written by
// another installation under this one's device ID (settings copied to a new
// computer): another device's name, or a written time after this
// installation's last write. An older copy of this installation's own file,
// or one that cannot be read, is not: it is simply written again.
bool writtenByAnother(const QString& path, const QString& record, const QString& deviceName)
{
    const std::optional<double> ours = recordedWrittenAt(record);
    if (!ours)
        return false; // nothing written by this version yet: nothing to tell it from
    const std::optional<SyncFile::Payload> found = SyncFile::read(path);
    if (!found)
        return false;
    return found->deviceName != deviceName || found->writtenAt > *ours;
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

// An empty file of this installation, stamped now.
SyncFile::Payload ownPayload(const QString& deviceName)
{
    SyncFile::Payload payload;
    payload.writtenAt = Clock::now();
    payload.deviceName = deviceName;
    return payload;
}

// The step both files end with: the file in the folder stays when its rows
// are those of the last one written and it is still that file; otherwise the
// file is written and its digest kept in `lastDigest`, what was written in
// `lastWritten`. `wrote` says whether a new file went out.
std::optional<SyncError> writeUnlessUnchanged(const SyncFile::Payload& payload, const QString& digestNow,
                                              const QString& name, const QString& folder, QString& lastDigest,
                                              QString& lastWritten, bool& foreign, bool& wrote)
{
    wrote = false;
    const bool ours = stillOurs(name, folder, lastWritten);
    if (digestNow == lastDigest && ours)
        return std::nullopt;
    if (name.isEmpty())
        return refuseExport(QStringLiteral("no file name"));
    const QString target = QDir(folder).filePath(name);
    if (!ours && writtenByAnother(target, lastWritten, payload.deviceName)) {
        // Never written over: it is that installation's file, to be read as such.
        logSync(QStringLiteral("%1 in the shared folder was written by another installation with this device ID")
                    .arg(name));
        foreign = true;
        return std::nullopt;
    }
    if (std::optional<SyncError> error = SyncFile::write(payload, target))
        return error;
    lastDigest = digestNow;
    lastWritten = writtenRecord(fileIdentity(target), payload.writtenAt);
    wrote = true;
    return std::nullopt;
}

} // namespace

QString LibrarySync::deviceName()
{
    return deviceName(QSysInfo::machineHostName());
}

QString LibrarySync::deviceName(const QString& hostName)
{
    const QString name = hostName.trimmed();
    // No platform's word: peers on any system read it.
    return name.isEmpty() ? QStringLiteral("this computer") : name;
}

QString LibrarySync::digest(const SyncFile::Payload& payload)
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

QString LibrarySync::printsDigest(const std::vector<SyncFile::Print>& prints)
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

QString LibrarySync::takeNewDeviceID()
{
    const QString old = SyncFolder::deviceID(m_settings);
    const QString made = SyncFolder::renewDeviceID(m_settings);
    // The old names are the other installation's now: nothing of them is this one's.
    for (const QString& key :
         {ratingsDigestKey, fingerprintsDigestKey, fingerprintCountKey, ratingsWrittenKey, fingerprintsWrittenKey})
        m_settings.remove(key);
    Log::error(LogCategory::sync,
               QStringLiteral("another installation writes as device %1; this one now writes as %2").arg(old, made));
    return copiedDeviceText.arg(old, made);
}

LibrarySync::ExportState LibrarySync::exportState() const
{
    ExportState state;
    state.ratingsFile = SyncFolder::ratingsFileName(m_settings);
    state.fingerprintsFile = SyncFolder::fingerprintsFileName(m_settings);
    state.deviceName = deviceName();
    state.ratingsDigest = m_settings.stringValue(ratingsDigestKey);
    state.fingerprintsDigest = m_settings.stringValue(fingerprintsDigestKey);
    state.fingerprintCount = m_settings.intValue(fingerprintCountKey);
    state.ratingsWritten = m_settings.stringValue(ratingsWrittenKey);
    state.fingerprintsWritten = m_settings.stringValue(fingerprintsWrittenKey);
    return state;
}

void LibrarySync::storeExportState(const ExportState& state)
{
    if (!state.ratingsDigest.isEmpty() && state.ratingsDigest != m_settings.stringValue(ratingsDigestKey))
        m_settings.setString(ratingsDigestKey, state.ratingsDigest);
    if (!state.fingerprintsDigest.isEmpty()
        && state.fingerprintsDigest != m_settings.stringValue(fingerprintsDigestKey)) {
        m_settings.setString(fingerprintsDigestKey, state.fingerprintsDigest);
        m_settings.setInt(fingerprintCountKey, int(state.fingerprintCount));
    }
    if (!state.ratingsWritten.isEmpty() && state.ratingsWritten != m_settings.stringValue(ratingsWrittenKey))
        m_settings.setString(ratingsWrittenKey, state.ratingsWritten);
    if (!state.fingerprintsWritten.isEmpty()
        && state.fingerprintsWritten != m_settings.stringValue(fingerprintsWrittenKey))
        m_settings.setString(fingerprintsWrittenKey, state.fingerprintsWritten);
}

std::optional<SyncError> LibrarySync::exportRatings(ModelContext* context, const QString& folder,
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
        const std::optional<QString> key = cloudKey(series->members(), toCloud);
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

    bool wrote = false;
    return writeUnlessUnchanged(payload, digest(payload), state.ratingsFile, folder, state.ratingsDigest,
                                state.ratingsWritten, state.foreignOwnFile, wrote);
}

std::optional<SyncError> LibrarySync::exportFingerprints(ModelContext* context, const QString& folder,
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

    bool wrote = false;
    std::optional<SyncError> error
        = writeUnlessUnchanged(payload, printsDigest(payload.prints), state.fingerprintsFile, folder,
                               state.fingerprintsDigest, state.fingerprintsWritten, state.foreignOwnFile, wrote);
    if (wrote)
        state.fingerprintCount = qint64(payload.prints.size());
    return error;
}

LibrarySync::Finished LibrarySync::finish(const std::vector<SyncFile::Payload>& payloads,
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
    const LocalMap back = localMap(toCloud);
    std::optional<StoreError> error;
    repairChampions(back, context, &error);
    for (const SyncFile::Payload& payload : payloads) {
        if (error)
            break;
        finished.verdicts += mergeVerdicts(payload.verdicts, toCloud, back, context, &error);
    }
    if (!error && context->hasChanges())
        error = context->save();
    if (error) {
        // What could not be stored is neither exported nor counted as read.
        finished.error = SyncError::notSaved(error->message);
        return finished;
    }
    finished.error = exportRatings(context, folder, matched, state);
    if (!finished.error && fullExport)
        finished.error = exportFingerprints(context, folder, matched, state);
    finished.localPrints = int(context->count<Fingerprint>().value_or(0));
    return finished;
}

QString LibrarySync::summaryText(const std::vector<FileRead>& files, const Merged& merged, const Finished& finished)
{
    qint64 ratings = 0, prints = 0, verdicts = 0, features = 0;
    QStringList devices;
    for (const FileRead& file : files) {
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
    QString text = QStringLiteral("From %1 %2 (%3): %4 ratings, %5 fingerprints, %6 bursts, %7 measures.\n")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(devices.join(QStringLiteral(", ")))
                       .arg(ratings)
                       .arg(prints)
                       .arg(verdicts)
                       .arg(features);
    text += QStringLiteral("Changed here: %1 ratings, %2 fingerprints, %3 bursts, %4 photos' measures.\n")
                .arg(merged.ratings)
                .arg(merged.prints)
                .arg(finished.verdicts)
                .arg(merged.features);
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

    std::vector<SyncFile::Payload> payloads;
    payloads.reserve(exchange.files.size());
    for (const FileRead& file : exchange.files)
        payloads.push_back(file.payload);

    report(matchingStage);
    QCoro::Task<CloudIdentity::Map> matching = cloudIDs(library);
    const CloudIdentity::Map toCloud = co_await matching;
    lapped("sync.match");
    if (!*alive || !library)
        co_return result;
    // Only a complete listing tells which photos left the library.
    std::optional<QSet<QString>> present;
    if (library->hasLoaded() && library->loadProblem().isEmpty() && allowsLoading(library->authorization())
        && !library->assets().empty()) {
        QSet<QString> ids;
        ids.reserve(qsizetype(library->assets().size()));
        for (const Asset& asset : library->assets())
            ids.insert(asset.localIdentifier);
        present = std::move(ids);
    }

    Merged merged;
    {
        report(mergingStage);
        QFuture<Merged> merging = track(QtConcurrent::run([container, payloads, toCloud, present, stopped = m_stopped] {
            std::unique_ptr<ModelContext> context = container->makeContext();
            return mergeIncoming(payloads, toCloud, present, context.get(), 0, stopped.get());
        }));
        merged = co_await merging;
        lapped("sync.merge");
        if (!*alive || isStopped())
            co_return result;
        if (merged.error) {
            result.error = SyncError::notSaved(*merged.error).description();
            co_return result;
        }
        // Ratings taken from other installations reach the library (the
        // sidecars, for other programs) like the user's own, so another
        // program's later change is seen against the value now there.
        if (library && !merged.stars.isEmpty()) {
            std::map<int, QStringList> byStars;
            for (auto it = merged.stars.cbegin(); it != merged.stars.cend(); ++it) {
                const std::optional<int> held = library->heldRating(it.key());
                if (held && *held != it.value())
                    byStars[it.value()].append(it.key());
            }
            for (const auto& [stars, ids] : byStars)
                library->setRating(stars, ids);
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
    const ExportState before = exportState();
    const bool fullExport = !exchange.onlyChanged;
    const QString folder = exchange.folder;
    QFuture<std::pair<Finished, ExportState>> finishing
        = track(QtConcurrent::run([container, payloads, toCloud, fullExport, folder, before] {
              std::unique_ptr<ModelContext> context = container->makeContext();
              ExportState state = before;
              Finished finished = finish(payloads, toCloud, fullExport, folder, context.get(), state);
              return std::make_pair(std::move(finished), state);
          }));
    const std::pair<Finished, ExportState> done = co_await finishing;
    lapped("sync.write");
    if (!*alive)
        co_return result;
    storeExportState(done.second);
    if (done.second.foreignOwnFile) {
        // Not a success: this installation's file did not go out, and the
        // other one's was not read. The next check writes under a new ID and
        // reads the other one's file.
        result.error = takeNewDeviceID();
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
    const ExportState before = exportState();
    QFuture<std::pair<std::optional<SyncError>, ExportState>> exporting
        = track(QtConcurrent::run([container, folder, toCloud, before, fingerprints] {
              std::unique_ptr<ModelContext> own = container->makeContext();
              ExportState state = before;
              std::optional<SyncError> error = fingerprints ? exportFingerprints(own.get(), folder, toCloud, state)
                                                            : exportRatings(own.get(), folder, toCloud, state);
              return std::make_pair(error, state);
          }));
    const auto done = co_await exporting;
    if (!*alive)
        co_return std::nullopt;
    storeExportState(done.second);
    if (done.second.foreignOwnFile)
        co_return takeNewDeviceID();
    if (done.first)
        co_return done.first->description();
    co_return std::nullopt;
}

} // namespace corvellane
