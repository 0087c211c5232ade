// The folder scan of ImportSession: lists the photos off the GUI thread and
// publishes them into the session.

#include "import/ImportScan.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/ParallelFor.h"
#include "platform/system/WorkerPool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace corvellane {

namespace {

constexpr size_t chunkSize = 32;

// The items of a chunk in frame order; frames that are no readable image give none.
std::vector<ImportItem> describeChunk(const std::vector<ImportScan::Frame>& chunk, const QString& folder)
{
    std::vector<std::optional<ImportItem>> described(chunk.size());
    parallelFor(int(chunk.size()), [&](int i) { described[size_t(i)] = ImportScan::item(chunk[size_t(i)], folder); });
    std::vector<ImportItem> items;
    items.reserve(chunk.size());
    for (std::optional<ImportItem>& item : described)
        if (item)
            items.push_back(std::move(*item));
    return items;
}

} // namespace

QCoro::Task<> ImportSession::scan()
{
    ImagingLibraries::initialize("corvellane");
    setScanning(true);
    setScanned(0);
    auto alive = m_lifetime.guard();
    const QString folder = m_folder;

    // Each future is named before it is awaited: g++ 12 mishandles temporaries
    // (lambdas with captures among them) inside a co_await expression.
    using Listed = std::pair<std::vector<ImportScan::Frame>, QStringList>;
    QFuture<Listed> listing = QtConcurrent::run(workerPool(), [folder] {
        ImportScan::Listing files = ImportScan::imageFiles(folder);
        return Listed{ImportScan::frames(files.files), std::move(files.leftOut)};
    });
    Listed listed = co_await listing;
    if (!*alive)
        co_return;
    const std::vector<ImportScan::Frame> frames = std::move(listed.first);
    QStringList leftOut = std::move(listed.second);

    std::vector<ImportItem> built;
    built.reserve(frames.size());
    for (size_t start = 0; start < frames.size(); start += chunkSize) {
        const size_t end = std::min(frames.size(), start + chunkSize);
        std::vector<ImportScan::Frame> chunk(frames.begin() + qsizetype(start), frames.begin() + qsizetype(end));
        QFuture<std::vector<ImportItem>> describing = QtConcurrent::run(
            workerPool(), [chunk = std::move(chunk), folder] { return describeChunk(chunk, folder); });
        std::vector<ImportItem> items = co_await describing;
        if (!*alive)
            co_return;
        std::move(items.begin(), items.end(), std::back_inserter(built));
        setScanned(int(end));
    }

    QFuture<std::vector<ImportItem>> sorting = QtConcurrent::run(workerPool(), [built = std::move(built)]() mutable {
        ImportScan::sort(built);
        return std::move(built);
    });
    std::vector<ImportItem> sorted = co_await sorting;
    if (!*alive)
        co_return;
    m_items = std::move(sorted);
    m_leftOut = std::move(leftOut);
    emit itemsChanged();
    setScanning(false);
}

} // namespace corvellane
