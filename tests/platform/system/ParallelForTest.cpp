#include "platform/system/ParallelFor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace corvellane {
namespace {

// Every item exactly once, whatever the split: a piece lost or shared at a
// boundary would leave a photo unmatched or judged twice.
TEST(ParallelForTest, RangesCoverEveryItemOnce)
{
    struct Case
    {
        size_t count;
        size_t grain;
    };
    for (const Case c :
         {Case{0, 8}, Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{100'001, 8192}, Case{1'000'003, 1}, Case{5, 0}}) {
        auto visits = std::make_unique<std::atomic<int>[]>(c.count + 1);
        parallelRanges(c.count, c.grain, [&](size_t begin, size_t end) {
            ASSERT_LE(begin, end);
            ASSERT_LE(end, c.count);
            for (size_t i = begin; i < end; ++i)
                visits[i].fetch_add(1);
        });
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(visits[i].load(), 1) << "item " << i << " of " << c.count << " with grain " << c.grain;
    }
}

// The caller always works too, so a full pool cannot keep it waiting.
TEST(ParallelForTest, FinishesWhenThePoolHasNoFreeThread)
{
    QThreadPool* shared = QThreadPool::globalInstance();
    const int previous = shared->maxThreadCount();
    shared->setMaxThreadCount(1);
    QThreadPool* pool = workerPool();
    std::atomic<bool> release{false};
    pool->start([&] {
        while (!release.load())
            QThread::msleep(1);
    });
    std::atomic<int> done{0};
    parallelFor(16, [&](int) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), 16);
    release = true;
    pool->waitForDone();
    shared->setMaxThreadCount(previous);
}

// Qt paints large fills on its shared pool and the GUI thread waits for them:
// a pass over every photo must leave that pool's threads free.
TEST(ParallelForTest, LeavesTheSharedPoolFree)
{
    std::atomic<int> busiest{0};
    parallelFor(64, [&](int) {
        const int active = QThreadPool::globalInstance()->activeThreadCount();
        for (int seen = busiest.load(); active > seen && !busiest.compare_exchange_weak(seen, active);) { }
        QThread::msleep(1);
    });
    EXPECT_EQ(busiest.load(), 0);
}

} // namespace
} // namespace corvellane
