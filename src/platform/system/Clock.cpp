#include "platform/system/Clock.h"

#include <chrono>
#include <mutex>

namespace corvellane {

namespace {
std::mutex overrideMutex;
std::function<double()> overrideClock;
}

double Clock::now()
{
    {
        std::lock_guard lock(overrideMutex);
        if (overrideClock)
            return overrideClock();
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Clock::setOverride(std::function<double()> clock)
{
    std::lock_guard lock(overrideMutex);
    overrideClock = std::move(clock);
}

void Clock::clearOverride()
{
    setOverride({});
}

} // namespace corvellane
