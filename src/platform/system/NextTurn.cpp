#include "platform/system/NextTurn.h"

#include <utility>

namespace corvellane {

NextTurn::NextTurn(QObject* owner, std::function<void()> work)
    : m_owner(owner)
    , m_work(std::move(work))
{
}

void NextTurn::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Queued on the owner, so a call still pending when the owner (and this
    // member of it) goes is never delivered.
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            m_scheduled = false;
            m_work();
        },
        Qt::QueuedConnection);
}

} // namespace corvellane
