#include "platform/system/WorkerPool.h"

#include <QThreadPool>

namespace corvellane {

namespace {
Q_GLOBAL_STATIC(QThreadPool, workers)
}

QThreadPool* workerPool()
{
    workers()->setMaxThreadCount(QThreadPool::globalInstance()->maxThreadCount());
    return workers();
}

} // namespace corvellane
