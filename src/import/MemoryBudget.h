#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvellane {

// Bounds what work running at once may hold in memory: each piece takes its
// estimate before it starts and gives it back when done; one that does not fit
// waits until enough is given back. A piece larger than the whole budget runs
// when nothing else does, so nothing waits for ever. Thread-safe.
class MemoryBudget
{
public:
    explicit MemoryBudget(qint64 bytes)
        : m_bytes(bytes)
    {
    }

    // A quarter of the machine's memory, at least 1 GiB.
    static qint64 defaultBytes();

    // Waits until `bytes` fit; false (nothing taken) when `cancelled` becomes true meanwhile.
    bool acquire(qint64 bytes, const std::atomic_bool* cancelled = nullptr);
    void release(qint64 bytes);
    qint64 inUse() const;
    qint64 bytes() const { return m_bytes; }

    // Takes on construction, gives back on destruction.
    class Hold
    {
    public:
        Hold(MemoryBudget& budget, qint64 bytes, const std::atomic_bool* cancelled = nullptr)
            : m_budget(budget)
            , m_bytes(bytes)
            , m_held(budget.acquire(bytes, cancelled))
        {
        }
        ~Hold()
        {
            if (m_held)
                m_budget.release(m_bytes);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool held() const { return m_held; }

    private:
        MemoryBudget& m_budget;
        qint64 m_bytes;
        bool m_held;
    };

private:
    const qint64 m_bytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_used = 0;
};

} // namespace corvellane
