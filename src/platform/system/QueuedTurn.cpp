/*
 * Suspends the awaiting coroutine until a call queued on the application object has run.
 */
#include "platform/system/QueuedTurn.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace corvellane {

QCoro::Task<> queuedTurn()
{
    // QPromise cannot be copied, so the lambda shares it through a pointer.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> turn = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [promise] { promise->finish(); }, Qt::QueuedConnection);
    co_await turn;
}

} // namespace corvellane
