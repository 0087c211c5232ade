#include "photos/JudgedReviews.h"

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/LiveQuery.h"
#include "platform/store/ModelContext.h"

#include <algorithm>

namespace corvellane {

JudgedReviews::JudgedReviews(ModelContext* context, PhotoLibrary* library, QObject* parent)
    : QObject(parent)
    , m_library(library)
    , m_query(LiveQuery::make<Review>(
          context, "isRated = 1 OR markedForDeletion = 1",
          [](const Review& r) { return r.isRated() || r.markedForDeletion(); }, this))
{
    // The index takes a save in as soon as the main context does, as the
    // query's members do (the query connected first, so it hears first): a
    // view reading it before the news arrives sees what the store holds.
    connect(context, &ModelContext::merged, this, &JudgedReviews::update);
    connect(m_query, &LiveQuery::changed, this, [this] {
        update();
        emit changed();
    });
    update();
}

JudgedReviews::~JudgedReviews() = default;

qsizetype JudgedReviews::toDeleteCount() const
{
    qsizetype count = 0;
    for (const QString& id : m_markedIDs)
        count += m_library->asset(id) ? 1 : 0;
    return count;
}

void JudgedReviews::update()
{
    const LiveQuery::Delta delta = m_query->takeDelta();
    if (delta.reset) {
        const std::vector<Review*> all = m_query->results<Review>();
        m_byID = Review::mapByAssetID(all);
        m_rowKeys.clear();
        m_markedIDs.clear();
        for (Review* review : all) {
            m_rowKeys.insert(review->persistentID(), review->assetID());
            if (review->markedForDeletion())
                m_markedIDs.insert(review->assetID());
        }
    } else if (delta.ids.isEmpty()) {
        return;
    } else {
        // The store keeps photo identifiers unique, so a row and its
        // identifier stand for each other: only the rows that changed move.
        for (const qint64 row : delta.ids) {
            const QString old = m_rowKeys.take(row);
            if (!old.isEmpty()) {
                m_byID.remove(old);
                m_markedIDs.remove(old);
            }
            auto* review = static_cast<Review*>(m_query->result(row));
            if (!review)
                continue;
            m_rowKeys.insert(row, review->assetID());
            m_byID.insert(review->assetID(), review);
            if (review->markedForDeletion())
                m_markedIDs.insert(review->assetID());
        }
    }
    ++m_revision;
}

std::vector<Review*> JudgedReviews::marked() const
{
    std::vector<Review*> marked;
    marked.reserve(size_t(m_markedIDs.size()));
    for (const QString& id : m_markedIDs)
        marked.push_back(m_byID.value(id));
    // Store order is row order.
    std::sort(marked.begin(), marked.end(),
              [](const Review* a, const Review* b) { return a->persistentID() < b->persistentID(); });
    return marked;
}

} // namespace corvellane
