#include "photos/AlbumSync.h"

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"

#include <QSet>

#include <algorithm>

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
        Log::error(QStringLiteral("sync"), QStringLiteral("cannot read the reviews for the star albums: %1").arg(reviews.error->message));
        return 0;
    }
    for (const Review* review : reviews.objects) {
        if (review->isRated())
            rated.insert(review->assetID());
    }
    int count = 0;
    for (int stars = 1; stars <= 5; ++stars) {
        const std::optional<QSet<QString>> members = m_library->firstAlbumMembers(m_prefix + QString::number(stars));
        if (!members)
            continue;
        QStringList ids(members->cbegin(), members->cend());
        std::sort(ids.begin(), ids.end());
        for (const QString& id : std::as_const(ids)) {
            if (rated.contains(id))
                continue;
            Review* review = Review::upsert(id, context, [stars](Review& r) { r.set(double(stars)); });
            if (!review)
                continue; // the fetch failed: better no rating than a second record
            context->save();
            ++count;
        }
    }
    return count;
}

} // namespace corvellane
