#include "platform/system/Cancellation.h"

namespace corvellane {

Cancellation::Cancellation()
    : m_state(std::make_shared<State>())
{
}

bool Cancellation::isCancelled() const
{
    return m_state->cancelled;
}

void Cancellation::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // A callback may drop the last other copy: keep the state alive meanwhile.
    auto state = m_state;
    auto callbacks = std::move(state->callbacks);
    state->callbacks.clear();
    for (auto& [handle, callback] : callbacks)
        callback();
}

int Cancellation::onCancel(std::function<void()> callback)
{
    const int handle = m_state->nextHandle++;
    if (!m_state->cancelled)
        m_state->callbacks.emplace(handle, std::move(callback));
    return handle;
}

void Cancellation::removeCallback(int handle)
{
    m_state->callbacks.erase(handle);
}

} // namespace corvellane
