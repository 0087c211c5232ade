#pragma once

// A library held in memory whose writes land off the GUI thread, for the
// benchmarks of the mirror into the library.

#include "platform/photos/MemoryPhotoService.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <thread>

namespace corvellane::bench {

// A library of 100,000 photos held in memory whose writes land off the GUI
// thread a little later, as the folder library's sidecar writes do, and are
// announced as changes with the photos' new stars.
class LandingLibrary : public MemoryPhotoService
{
public:
    // The folder library reads its catalogue off the GUI thread; with a list
    // given here, so does this one, or sorting 100,000 photos on the GUI
    // thread would pass for a turn of the start.
    QCoro::Task<SharedAssetList> fetchAllImages() override
    {
        if (!listed) {
            QCoro::Task<SharedAssetList> fetching = MemoryPhotoService::fetchAllImages();
            co_return co_await fetching;
        }
        QFuture<SharedAssetList> reading
            = QtConcurrent::run(&m_landing, [listed = listed] { return std::make_shared<const AssetList>(*listed); });
        co_return co_await reading;
    }
    QCoro::Task<PhotoChangeResult> performChanges(PhotoChangeRequest request) override
    {
        QFuture<AssetList> landing = QtConcurrent::run(&m_landing, [request] {
            // The sidecars' time off the GUI thread, shortened: each write is still announced on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            AssetList changed;
            changed.reserve(request.ratings.size());
            for (const auto& rating : request.ratings) {
                Asset asset;
                asset.localIdentifier = rating.localIdentifier;
                asset.rating = rating.stars;
                changed.push_back(asset);
            }
            return changed;
        });
        PhotoChange change;
        change.changed = co_await landing;
        change.fetchAfterChanges = fetched;
        emit libraryDidChange(change);
        co_return PhotoChangeResult{};
    }
    SharedAssetList fetched;
    // The library's photos in the order of their capture; none: the base's fetch.
    SharedAssetList listed;

private:
    // The folder library's own catalogue thread stands here: neither Qt's
    // shared pool, which the window's painting waits on, nor the program's
    // worker pool, which this library's writes must not crowd.
    QThreadPool m_landing;
};

} // namespace corvellane::bench
