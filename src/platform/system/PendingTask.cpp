#include "platform/system/PendingTask.h"

namespace corvellane {

PendingTask::~PendingTask() = default;

void PendingTask::replace(Work work)
{
    m_cancellation.cancel();
    m_cancellation = Cancellation();
    m_task.emplace(run(std::move(work), m_cancellation));
}

void PendingTask::cancel()
{
    m_cancellation.cancel();
}

bool PendingTask::isPending() const
{
    return m_task && !m_task->isReady();
}

QCoro::Task<> PendingTask::run(Work work, Cancellation cancellation)
{
    // `work` lives in this frame, so a capturing lambda outlives its coroutine.
    QCoro::Task<> running = work(cancellation);
    co_await running;
}

} // namespace corvellane
