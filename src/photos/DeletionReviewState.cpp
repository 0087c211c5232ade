#include "photos/DeletionReviewState.h"

#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/system/Plural.h"

#include <QSet>

#include <algorithm>

namespace corvellane {

const QString DeletionReviewState::errorPrefix = QStringLiteral("Couldn't delete: ");

DeletionReviewState::DeletionReviewState(PhotoLibrary* library, Judgements* judgements, JudgedReviews* reviews,
                                         QObject* parent)
    : QObject(parent)
    , m_library(library)
    , m_judgements(judgements)
    , m_reviews(reviews)
{
    connect(m_reviews, &JudgedReviews::changed, this, &DeletionReviewState::markDirty);
    connect(m_library, &PhotoLibrary::assetsChanged, this, &DeletionReviewState::markDirty);
    refresh();
}

DeletionReviewState::~DeletionReviewState()
{
    m_lifetime.end();
}

void DeletionReviewState::setBurstSize(BurstSize size)
{
    m_burstSize = std::move(size);
    m_sizesFor.clear();
    m_sizes.clear();
    refresh();
}

// ---- the list

void DeletionReviewState::markDirty()
{
    m_dirty = true;
    m_refreshTurn.schedule();
}

void DeletionReviewState::ensureFresh()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    const QSet<QString>& marked = m_reviews->markedIDs();
    m_assets.clear();
    // The library's order; each photo once however many reviews name it.
    for (const Asset& asset : m_library->assets())
        if (marked.contains(asset.localIdentifier))
            m_assets.push_back(asset);
    // Before the library has loaded every mark would look orphaned.
    m_orphans.clear();
    if (m_library->hasLoaded() && m_library->loadProblem().isEmpty()) {
        for (const QString& id : std::as_const(marked))
            if (!m_library->asset(id))
                m_orphans.append(id);
        m_orphans.sort();
    }
}

void DeletionReviewState::refresh()
{
    ensureFresh();
    if (m_sizesFor != assetIDs()) {
        const quint64 generation = ++m_sizesGeneration;
        QMetaObject::invokeMethod(
            this, [this, generation] { computeSizes(generation); }, Qt::QueuedConnection);
    }
    emit changed();
}

void DeletionReviewState::computeSizes(quint64 generation)
{
    if (generation != m_sizesGeneration)
        return;
    QHash<QString, int> sizes;
    for (const Asset& asset : assets())
        sizes.insert(asset.localIdentifier, m_burstSize ? std::max(1, m_burstSize(asset)) : 1);
    m_sizes = std::move(sizes);
    m_sizesFor = assetIDs();
    emit changed();
}

QStringList DeletionReviewState::orphanIDs()
{
    ensureFresh();
    return m_orphans;
}

QString DeletionReviewState::orphanNote()
{
    const qsizetype count = orphanIDs().size();
    if (count == 0)
        return QString();
    return plural(count, tr("%n marked photo is no longer in the library."),
                  tr("%n marked photos are no longer in the library."));
}

void DeletionReviewState::clearOrphanMarks()
{
    const QStringList ids = orphanIDs();
    if (ids.isEmpty() || m_isDeleting)
        return;
    // A refused save is undone and told by the judging object.
    m_judgements->markMany(ids, false);
}

const std::vector<Asset>& DeletionReviewState::assets()
{
    ensureFresh();
    return m_assets;
}

QStringList DeletionReviewState::assetIDs()
{
    QStringList ids;
    for (const Asset& asset : assets())
        ids.append(asset.localIdentifier);
    return ids;
}

qint64 DeletionReviewState::photoCount()
{
    qint64 count = 0;
    for (const Asset& asset : assets())
        count += sizeOf(asset.localIdentifier);
    return count;
}

bool DeletionReviewState::canDelete()
{
    // The sizes must belong to this very list: after unmarking one photo and
    // marking another the number matches but the sizes do not.
    return !assets().empty() && !m_isDeleting && m_sizesFor == assetIDs();
}

QString DeletionReviewState::title()
{
    const qint64 marked = qint64(assets().size());
    const qint64 count = photoCount();
    if (count == marked)
        return tr("To delete: %1").arg(marked);
    return plural(count, tr("To delete: %n photo (%1 marked, bursts in full)"),
                  tr("To delete: %n photos (%1 marked, bursts in full)"))
        .arg(marked);
}

QString DeletionReviewState::footerNote()
{
    if (m_error)
        return *m_error;
    if (photoCount() == qint64(assets().size()))
        return tr("Deleted photos go to the trash and can be restored from there.");
    return tr("A burst is deleted as a whole. Deleted photos go to the trash and can be restored from there.");
}

QString DeletionReviewState::deleteLabel()
{
    return m_isDeleting ? QString() : tr("Delete %1").arg(photoCount());
}

QString DeletionReviewState::burstText(int size)
{
    return tr("burst · %1").arg(size);
}

void DeletionReviewState::setDeleting(bool value)
{
    if (m_isDeleting == value)
        return;
    m_isDeleting = value;
    emit isDeletingChanged();
    emit changed();
}

void DeletionReviewState::setError(const std::optional<QString>& value)
{
    if (m_error == value)
        return;
    m_error = value;
    emit errorChanged();
    emit changed();
}

// ---- actions

void DeletionReviewState::unmark(const QString& id)
{
    // The photo is on its way to the trash: its mark must stay what was confirmed.
    if (m_isDeleting)
        return;
    m_judgements->setMarked(id, false);
}

QCoro::Task<bool> DeletionReviewState::deleteAll()
{
    if (!canDelete())
        co_return false;
    auto alive = m_lifetime.guard();
    const QStringList ids = assetIDs();
    setError(std::nullopt);
    setDeleting(true);
    QCoro::Task<PhotoDeletion> deleting = m_library->deleteAssets(ids);
    const PhotoDeletion result = co_await deleting;
    if (!*alive)
        co_return false;

    // Only the photos that left the library lose their Reviews; the others
    // keep their marks and ratings and stay listed.
    m_judgements->dropDeleted(result.deleted);
    setDeleting(false);
    if (!result.deleted.isEmpty())
        emit photosDeleted(result.deleted);

    if (result.failed.isEmpty())
        co_return !result.cancelled; // the user's cancellation of the confirmation says nothing
    QString reason;
    for (const QString& id : ids) {
        if (result.failed.contains(id)) {
            reason = result.failed.value(id);
            break;
        }
    }
    if (reason.isEmpty())
        reason = result.failed.cbegin().value();
    if (result.deleted.isEmpty())
        setError(errorPrefix + reason);
    else
        setError(plural(ids.size(), tr("Deleted %1 of %n photo; couldn't delete %2: %3"),
                        tr("Deleted %1 of %n photos; couldn't delete %2: %3"))
                     .arg(result.deleted.size())
                     .arg(result.failed.size())
                     .arg(reason));
    co_return false;
}

} // namespace corvellane
