#pragma once

#include "platform/system/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvellane {

// Holds at most one piece of pending work on the GUI thread: replacing it
// cancels the old one (which ends at its next check of the cancellation) and
// starts the new one at once. Destroying the holder releases the work without
// cancelling it; whoever owns objects the work uses cancels it first.
class PendingTask
{
public:
    // The work gets the cancellation that the next replace() sets.
    using Work = std::function<QCoro::Task<>(Cancellation)>;

    PendingTask() = default;
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;
    ~PendingTask();

    void replace(Work work);
    void cancel();
    // A piece of work was started and has not finished yet.
    bool isPending() const;

private:
    static QCoro::Task<> run(Work work, Cancellation cancellation);

    Cancellation m_cancellation;
    std::optional<QCoro::Task<>> m_task;
};

} // namespace corvellane
