#include "photos/AlbumSync.h"

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace corvellane {

// "corvellane", a space, the black star U+2605.
const QString AlbumSync::defaultPrefix = QStringLiteral("corvellane \u2605");

AlbumSync::AlbumSync(PhotoLibrary* library, QString prefix, QObject* parent)
    : QObject(parent)
    , m_library(library)
    , m_prefix(std::move(prefix))
{
}

int AlbumSync::pull(ModelContext* context)
{
    if (!m_library || !context)
        return 0;
    // Taken once: a photo in two albums is set by each, the later one last.
    QSet<QString> rated;
    const FetchResult<Review> reviews = context->fetchAll<Review>();
    if (!reviews.ok()) {
        // Read as none, every album's stars would overwrite ratings made here.
        Log::error(LogCategory::sync,
                   QStringLiteral("cannot read the reviews for the star albums: %1").arg(reviews.error->message));
        return 0;
    }
    for (const Review* review : reviews.objects) {
        if (review->isRated())
            rated.insert(review->assetID());
    }
    // One rating for each photo, from the album of most stars that holds it
    // (the one read last), and one save for the whole pull.
    QHash<QString, int> starsByPhoto;
    for (int stars = 1; stars <= 5; ++stars) {
        const std::optional<QSet<QString>> members = m_library->firstAlbumMembers(m_prefix + QString::number(stars));
        if (!members)
            continue;
        for (const QString& id : *members) {
            if (!rated.contains(id))
                starsByPhoto.insert(id, stars);
        }
    }
    if (starsByPhoto.isEmpty())
        return 0;
    const QSet<QString> ids(starsByPhoto.keyBegin(), starsByPhoto.keyEnd());
    const FetchResult<Review> found = context->fetchWhereIn<Review>(Review::AssetID, ids);
    if (!found.ok()) {
        // Read as none, new Reviews would stand beside the unseen ones.
        Log::error(LogCategory::sync,
                   QStringLiteral("cannot read the reviews of the star albums' photos: %1").arg(found.error->message));
        return 0;
    }
    QHash<QString, Review*> index = Review::mapByAssetID(found.objects);
    QStringList ordered(ids.cbegin(), ids.cend());
    std::sort(ordered.begin(), ordered.end());
    for (const QString& id : std::as_const(ordered)) {
        Review* review = index.value(id);
        if (!review)
            review = context->insert(std::make_unique<Review>(id));
        review->set(double(starsByPhoto.value(id)));
    }
    if (const std::optional<StoreError> error = context->save()) {
        Log::error(LogCategory::sync,
                   QStringLiteral("the star albums' ratings could not be stored: %1").arg(error->message));
        // Undone, the views show what the store holds; the next pull tries again.
        if (const std::optional<StoreError> unread = context->rollback())
            Log::error(LogCategory::sync,
                       QStringLiteral("the star albums' ratings could not be undone: %1").arg(unread->message));
        return 0;
    }
    return int(ordered.size());
}

} // namespace corvellane
