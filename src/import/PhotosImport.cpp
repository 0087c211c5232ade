#include "import/PhotosImport.h"

#include "import/HEICConversion.h"
#include "import/ImportSession.h"
#include "platform/photos/PhotoService.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace corvellane {

namespace {

void logError(const QString& message)
{
    Log::error(LogCategory::folderImport, message);
}

// A folder of the user's own (0700, as QTemporaryDir makes it) for one batch's HEIC files.
std::unique_ptr<QTemporaryDir> makeBatchFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("corvellane-import-XXXXXX")));
    if (!folder->isValid()) {
        logError(QStringLiteral("no temporary folder for the HEIC files: %1").arg(folder->errorString()));
        return nullptr;
    }
    return folder;
}

void removeTemporaries(const std::vector<ImportPlan>& plans, std::unique_ptr<QTemporaryDir>& folder)
{
    for (const ImportPlan& plan : plans)
        for (const QString& file : plan.temporary)
            QFile::remove(file);
    if (folder)
        folder->remove();
    folder.reset();
}

PhotoCreationItem creationItem(const ImportPlan& plan, const ImportItem& source, const std::map<QString, int>& ratings,
                               const QString& folderName)
{
    PhotoCreationItem item;
    item.key = plan.id;
    // The folder's lasting name, the file's path in it, its size and capture
    // time as the file writes it (not an instant, which the time zone of the
    // moment would decide): a batch the library took just before the program
    // died is found again rather than copied twice, and a new photo at an old
    // path (a card numbered anew) is not taken for the old one.
    item.origin = folderName + QLatin1Char('/') + plan.id
        + QStringLiteral("#%1@%2")
              .arg(source.bytes)
              .arg(source.capturedAs.isEmpty() ? QStringLiteral("-") : source.capturedAs);
    // Before, the capture time was written as an instant in the zone of the moment.
    if (source.date)
        item.earlierOrigin = folderName + QLatin1Char('/') + plan.id
            + QStringLiteral("#%1@%2").arg(source.bytes).arg(source.date->toMSecsSinceEpoch());
    item.photoPath = plan.photo;
    item.expectedSize = plan.expectedSize;
    item.expectedModified = plan.expectedModified;
    item.originalName = plan.photoName;
    item.alternatePath = plan.alternate.value_or(QString());
    const auto stars = ratings.find(plan.id);
    // 0 or no entry sets no rating.
    item.stars = stars != ratings.end() && stars->second >= 1 ? std::min(stars->second, 5) : 0;
    return item;
}

} // namespace

PhotosImport::Phase PhotosImport::Phase::running(int done, int total)
{
    Phase phase;
    phase.kind = Kind::running;
    phase.done = done;
    phase.total = total;
    return phase;
}

PhotosImport::Phase PhotosImport::Phase::finished(int imported, int failed, const QString& album, qint64 saved,
                                                  int unconverted)
{
    Phase phase;
    phase.kind = Kind::finished;
    phase.imported = imported;
    phase.failed = failed;
    phase.album = album;
    phase.saved = saved;
    phase.unconverted = unconverted;
    return phase;
}

PhotosImport::Phase PhotosImport::Phase::failure(const QString& message)
{
    Phase phase;
    phase.kind = Kind::failed;
    phase.message = message;
    return phase;
}

PhotosImport::PhotosImport(PhotoService& library, QObject* parent)
    : QObject(parent)
    , m_library(&library)
{
    // x265 spreads each encoding over threads of its own; a few photos at a time
    // keep the cores busy without holding many 24 MP images in memory.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
}

PhotosImport::~PhotosImport()
{
    m_lifetime.end();
    m_cancelled->store(true);
    m_pool.waitForDone();
    // The run may never resume (the program quits): its HEIC files go now.
    if (!m_batchFolder.isEmpty())
        QDir(m_batchFolder).removeRecursively();
}

void PhotosImport::setPhase(const Phase& phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void PhotosImport::cancel()
{
    if (m_running)
        m_cancelled->store(true);
}

QCoro::Task<> PhotosImport::forgetVanished(ImportSession* sessionPointer, PhotoService& libraryRef)
{
    QPointer<ImportSession> session(sessionPointer);
    QPointer<PhotoService> library(&libraryRef);
    if (!session || !library)
        co_return;
    std::vector<std::pair<QString, QString>> imports;
    QStringList identifiers;
    for (const auto& [id, decision] : session->decisions())
        if (decision.imported) {
            imports.emplace_back(id, *decision.imported);
            identifiers.append(*decision.imported);
        }
    if (imports.empty())
        co_return;
    QCoro::Task<std::optional<QSet<QString>>> checking = library->existingAssets(identifiers);
    const std::optional<QSet<QString>> present = co_await checking;
    if (!session)
        co_return;
    if (!present) {
        // Forgetting on a library that could not answer would import everything again.
        logError(QStringLiteral("cannot tell which imports the library still holds; none forgotten"));
        co_return;
    }
    bool changed = false;
    for (const auto& [id, identifier] : imports) {
        if (present->contains(identifier))
            continue;
        const auto found = session->decisions().find(id);
        // The decision may have changed while the library was asked.
        if (found == session->decisions().end() || found->second.imported != identifier)
            continue;
        ImportDecision kept = found->second;
        kept.imported.reset();
        kept.importedBytes.reset();
        kept.importedDate.reset();
        kept.importedCapture.reset();
        session->setDecision(id, kept); // an empty decision is removed
        changed = true;
    }
    if (changed)
        session->scheduleSave();
}

QCoro::Task<> PhotosImport::run(ImportSession* sessionPointer, QString albumName, std::optional<HEICMode> convert)
{
    if (m_running) {
        logError(QStringLiteral("import refused: one is already running"));
        co_return;
    }
    QPointer<ImportSession> session(sessionPointer);
    if (!session || !m_library)
        co_return;
    m_running = true;
    m_cancelled->store(false);
    const auto alive = m_lifetime.guard();
    const auto cancelled = m_cancelled;
    // Ends the run, whatever path it leaves by, if the object still exists.
    struct Running
    {
        PhotosImport* self;
        Lifetime::Guard alive;
        ~Running()
        {
            if (*alive)
                self->m_running = false;
        }
    } running{this, alive};

    const QString album = albumName.trimmed();
    QCoro::Task<> forgetting = forgetVanished(session, *m_library);
    co_await forgetting;
    if (!*alive || !session || !m_library)
        co_return;
    const std::vector<ImportItem> pending = session->pending();
    const int total = int(pending.size());
    if (total == 0) {
        setPhase(Phase::finished(0, 0, album, 0));
        co_return;
    }
    setPhase(Phase::running(0, total));

    QString albumIdentifier;
    if (!album.isEmpty()) {
        std::vector<PhotoAlbum> found = m_library->albumsTitled(album);
        if (found.empty()) {
            PhotoChangeRequest request;
            request.albums.push_back({QString(), album, {}, {}});
            QCoro::Task<PhotoChangeResult> makingAlbum = m_library->performChanges(request);
            const std::optional<QString> error = (co_await makingAlbum).error;
            if (!*alive)
                co_return;
            if (error) {
                logError(QStringLiteral("album failed: %1").arg(*error));
                setPhase(Phase::failure(*error));
                co_return;
            }
            if (!m_library)
                co_return;
            found = m_library->albumsTitled(album);
        }
        // None found after a creation that reported success: on without an album.
        if (!found.empty())
            albumIdentifier = found.front().identifier;
    }

    int imported = 0;
    int failed = 0;
    int unconverted = 0;
    qint64 saved = 0;
    QStringList failures;
    auto finished = [&] {
        Phase phase = Phase::finished(imported, failed, album, saved, unconverted);
        phase.failures = failures;
        return phase;
    };
    for (int start = 0; start < total; start += batchSize) {
        const int end = std::min(start + batchSize, total);
        std::unique_ptr<QTemporaryDir> folder = convert ? makeBatchFolder() : nullptr;
        const QString folderPath = folder ? folder->path() : QString();
        m_batchFolder = folderPath;
        const std::optional<HEICMode> mode = folder ? convert : std::nullopt;
        std::vector<QFuture<ImportPlan>> making;
        for (int i = start; i < end; ++i) {
            const ImportItem item = pending[size_t(i)];
            if (mode)
                making.push_back(QtConcurrent::run(&m_pool, [item, mode, folderPath, cancelled, budget = m_budget] {
                    // Bounded by memory as well as by the pool's threads: a few
                    // huge photos wait for each other instead of exhausting it.
                    // One refused for its size takes nothing.
                    const qint64 pixels = qint64(item.pixelWidth) * item.pixelHeight;
                    const qint64 estimate
                        = pixels > HEICConversion::pixelLimit ? 0 : pixels * HEICConversion::bytesPerPixel;
                    MemoryBudget::Hold hold(*budget, estimate, cancelled.get());
                    return ImportPlan::make(item, mode, folderPath, cancelled.get());
                }));
        }
        std::vector<ImportPlan> plans;
        for (int i = start; i < end; ++i) {
            if (mode) {
                plans.push_back(co_await making[size_t(i - start)]);
                // The bar moves with each photo converted, not with each batch.
                if (*alive && !cancelled->load())
                    setPhase(Phase::running(i + 1, total));
            } else {
                plans.push_back(ImportPlan::unconverted(pending[size_t(i)]));
                if (convert) // the folder for the HEIC files could not be made
                    plans.back().fellBack = true;
            }
        }
        if (!*alive || !session || !m_library || cancelled->load()) {
            removeTemporaries(plans, folder);
            if (*alive) {
                m_batchFolder.clear();
                if (session)
                    session->flush();
                setPhase(finished());
            }
            co_return;
        }

        // Stars as they are now: a change made during the import counts for the batches not begun.
        std::map<QString, int> ratings;
        std::map<QString, const ImportItem*> itemByID;
        for (int i = start; i < end; ++i) {
            const ImportItem& item = pending[size_t(i)];
            ratings[item.id] = session->decision(item).stars;
            itemByID[item.id] = &item;
        }
        std::map<QString, const ImportPlan*> byID;
        for (const ImportPlan& plan : plans)
            byID[plan.id] = &plan;
        auto count = [&](const QString& id) {
            const ImportPlan* plan = byID.at(id);
            ++imported;
            saved += plan->convertedFrom - plan->convertedTo;
            if (plan->fellBack)
                ++unconverted;
        };

        std::vector<PhotoCreationItem> items;
        for (const ImportPlan& plan : plans)
            items.push_back(creationItem(plan, *itemByID.at(plan.id), ratings, session->storeName()));
        QCoro::Task<PhotoCreation> creating = m_library->createAssets(items, albumIdentifier);
        const PhotoCreation created = co_await creating;
        if (!*alive || !session) {
            removeTemporaries(plans, folder);
            if (!session && !created.error)
                logError(
                    QStringLiteral("the folder under review closed during the import; its last batch is not recorded"));
            co_return;
        }
        if (!created.error) {
            for (const auto& [id, localIdentifier] : created.created) {
                if (!byID.contains(id))
                    continue;
                session->recordImport(*itemByID.at(id), localIdentifier);
                count(id);
            }
        } else {
            logError(QStringLiteral("batch failed: %1").arg(*created.error));
            for (size_t i = 0; i < plans.size(); ++i) {
                if (!m_library)
                    break;
                std::vector<PhotoCreationItem> one;
                one.push_back(items[i]);
                QCoro::Task<PhotoCreation> creatingOne = m_library->createAssets(std::move(one), albumIdentifier);
                const PhotoCreation alone = co_await creatingOne;
                if (!*alive || !session) {
                    removeTemporaries(plans, folder);
                    co_return;
                }
                if (!alone.error && alone.created.size() == 1 && alone.created.front().first == plans[i].id) {
                    session->recordImport(*itemByID.at(plans[i].id), alone.created.front().second);
                    count(plans[i].id);
                } else {
                    const QString why = alone.error
                        ? *alone.error
                        : QStringLiteral("Couldn't import %1.").arg(QFileInfo(plans[i].photo).fileName());
                    logError(QStringLiteral("file failed: %1: %2").arg(plans[i].id, why));
                    failures.append(why);
                    ++failed;
                }
            }
        }
        // At once, not after the debounce: a crash now must not import this batch again.
        session->flush();
        setPhase(Phase::running(end, total));
        removeTemporaries(plans, folder);
        m_batchFolder.clear();
        if (!m_library)
            break;
    }
    session->flush();
    setPhase(finished());
}

} // namespace corvellane
