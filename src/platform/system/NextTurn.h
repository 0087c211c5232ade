#pragma once

#include <QObject>

#include <functional>

namespace corvellane {

// Runs a piece of work once on the next turn of the event loop, however often
// it was asked for during this one: a view marks itself stale from many
// signals and refreshes once. The work is dropped with its owner.
class NextTurn
{
public:
    NextTurn(QObject* owner, std::function<void()> work);

    void schedule();
    bool isScheduled() const { return m_scheduled; }

private:
    QObject* m_owner;
    std::function<void()> m_work;
    bool m_scheduled = false;
};

} // namespace corvellane
