#include "ui/cull/TurnMemo.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace corvellane {

void TurnMemo::clear()
{
    byID.reset();
    workingSet.reset();
}

void TurnMemo::queueClearing()
{
    if (m_clearing)
        return;
    m_clearing = true;
    std::weak_ptr<TurnMemo*> weak = m_self;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            const auto self = weak.lock();
            if (!self)
                return;
            TurnMemo* memo = *self;
            memo->byID.reset();
            memo->workingSet.reset();
            memo->m_clearing = false;
        },
        Qt::QueuedConnection);
}

} // namespace corvellane
