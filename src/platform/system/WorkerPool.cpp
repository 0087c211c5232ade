#include "platform/system/WorkerPool.h"

#include <QThreadPool>

namespace corvellane {

namespace {
Q_GLOBAL_STATIC(QThreadPool, workers)
Q_GLOBAL_STATIC(QThreadPool, longWorkers)

QThreadPool* sizedLikeTheSharedPool(QThreadPool* pool)
{
    // The one place that reads the shared pool: for its size only.
    pool->setMaxThreadCount(QThreadPool::globalInstance()->maxThreadCount());
    return pool;
}
} // namespace

QThreadPool* workerPool()
{
    return sizedLikeTheSharedPool(workers());
}

QThreadPool* longWorkPool()
{
    return sizedLikeTheSharedPool(longWorkers());
}

} // namespace corvellane
