#pragma once

#include <functional>
#include <map>
#include <memory>

namespace corvellane {

// A flag that work checks between its steps and that wakes sleeps waiting on
// it. Copies share one flag. GUI thread only.
class Cancellation
{
public:
    Cancellation();

    bool isCancelled() const;
    // Sets the flag and runs every registered callback once; later calls do nothing.
    void cancel();

    // Runs `callback` when the flag is set; returns a handle for removeCallback.
    // Not called for a flag that is already set.
    int onCancel(std::function<void()> callback);
    void removeCallback(int handle);

private:
    struct State
    {
        bool cancelled = false;
        int nextHandle = 1;
        std::map<int, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

} // namespace corvellane
