#include "import/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace corvellane {

qint64 MemoryBudget::defaultBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    return std::max<qint64>(physical / 4, 1LL << 30);
}

bool MemoryBudget::acquire(qint64 bytes, const std::atomic_bool* cancelled)
{
    bytes = std::max<qint64>(bytes, 0);
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (cancelled && cancelled->load())
            return false;
        if (m_used == 0 || m_used + bytes <= m_bytes) {
            m_used += bytes;
            return true;
        }
        // Woken by a release; now and then to see a cancellation.
        m_freed.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void MemoryBudget::release(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_used -= std::max<qint64>(bytes, 0);
    }
    m_freed.notify_all();
}

qint64 MemoryBudget::inUse() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

} // namespace corvellane
