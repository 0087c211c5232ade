// The thumbnail prefetch and the scoring pass of ImportSession.

#include "import/ImportImages.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <tuple>

namespace corvellane {

namespace {

// Progress is published, and scores written, once per this many photos. The
// photos of one batch are worked on side by side.
constexpr size_t batchSize = 10;

} // namespace

QCoro::Task<> ImportSession::prefetchThumbnails(Cancellation cancellation)
{
    ImagingLibraries::initialize("corvellane");
    const std::vector<ImportItem> list = m_items;
    auto alive = m_lifetime.guard();
    setPrefetching(true);
    for (size_t start = 0; start < list.size(); start += batchSize) {
        if (cancellation.isCancelled())
            break;
        const size_t end = std::min(list.size(), start + batchSize);
        std::vector<QCoro::Task<QImage>> loading;
        for (size_t i = start; i < end; ++i)
            loading.push_back(ImportImages::load(list[i].url, ImportImages::gridSide));
        for (QCoro::Task<QImage>& task : loading)
            co_await task;
        if (!*alive)
            co_return;
        setThumbnailsReady(int(end));
    }
    setPrefetching(false);
}

QCoro::Task<> ImportSession::scoreAll(Cancellation cancellation)
{
    std::vector<ImportItem> unscored;
    for (const ImportItem& item : m_items)
        if (!m_scores.count(item.id))
            unscored.push_back(item);
    if (unscored.empty())
        co_return;
    ImagingLibraries::initialize("corvellane");
    auto alive = m_lifetime.guard();
    const QString path = ImportFiles::file(m_storeName, QStringLiteral("-scores"));
    setScoring(true);
    setScored(int(m_items.size() - unscored.size()));
    for (size_t start = 0; start < unscored.size(); start += batchSize) {
        if (cancellation.isCancelled())
            break;
        const size_t end = std::min(unscored.size(), start + batchSize);
        std::vector<QFuture<std::optional<ImportScore>>> scoring;
        for (size_t i = start; i < end; ++i) {
            const QString url = unscored[i].url; // the primary file, never the RAW partner
            scoring.push_back(
                QtConcurrent::run(&ImportImages::scoringPool(), [url] { return ImportImages::score(url); }));
        }
        for (size_t i = start; i < end; ++i) {
            QFuture<std::optional<ImportScore>>& running = scoring[i - start];
            const std::optional<ImportScore> score = co_await running;
            if (!*alive)
                co_return;
            // A score that is not finite would compare with nothing: the photo stays unscored.
            if (score && score->isUsable()) {
                m_scores[unscored[i].id] = *score;
                emit scoresChanged(unscored[i].id);
            }
        }
        setScored(int(m_items.size() - unscored.size() + end));
        // Scores not written (logged) are computed again at the next opening.
        std::ignore = ImportFiles::writeScores(m_scores, path);
    }
    setScoring(false);
}

} // namespace corvellane
