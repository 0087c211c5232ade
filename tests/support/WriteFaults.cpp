#include "support/WriteFaults.h"

namespace corvellane::test {

void WriteFaults::failNthWrite(int n, const QRegularExpression& paths)
{
    const QMutexLocker lock(&m_mutex);
    m_paths = paths;
    m_armed = n > 0;
    m_once = true;
    m_countdown = n;
}

void WriteFaults::failWritesTo(const QRegularExpression& paths)
{
    const QMutexLocker lock(&m_mutex);
    m_paths = paths;
    m_armed = true;
    m_once = false;
}

void WriteFaults::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_armed = false;
}

bool WriteFaults::refuses(const QString& path)
{
    const QMutexLocker lock(&m_mutex);
    ++m_writes;
    if (!m_armed || !m_paths.match(path).hasMatch())
        return false;
    if (m_once) {
        if (--m_countdown > 0)
            return false;
        m_armed = false;
    }
    ++m_refused;
    return true;
}

int WriteFaults::writes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_writes;
}

int WriteFaults::refused() const
{
    const QMutexLocker lock(&m_mutex);
    return m_refused;
}

} // namespace corvellane::test
