#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include "platform/system/WorkerPool.h"

#include <algorithm>
#include <atomic>

namespace corvellane {

// Runs work(i) for every i below count on the calling thread and on the
// worker pool's threads that are free right now. Only helpers that really
// started are waited for, and each finishes at most the item it holds: the
// caller may itself be a pool thread or the GUI thread, and waiting for work
// queued behind a busy pool could take any time.
template<class Work>
void parallelFor(int count, const Work& work)
{
    std::atomic<int> next{0};
    auto drain = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    };
    QSemaphore done;
    int helpers = 0;
    QThreadPool* pool = workerPool();
    for (int h = 1; h < std::min(count, pool->maxThreadCount()); ++h) {
        if (!pool->tryStart([&] {
                drain();
                done.release();
            }))
            break;
        ++helpers;
    }
    drain();
    done.acquire(helpers);
}

// Splits [0, count) into pieces of at least `grain` items and runs
// work(begin, end) for each as parallelFor does.
template<class Work>
void parallelRanges(size_t count, size_t grain, const Work& work)
{
    if (count == 0)
        return;
    const size_t pieces = std::clamp<size_t>(count / std::max<size_t>(grain, 1), 1, 64);
    parallelFor(int(pieces), [&](int piece) {
        const size_t begin = count * size_t(piece) / pieces;
        const size_t end = count * size_t(piece + 1) / pieces;
        work(begin, end);
    });
}

} // namespace corvellane
