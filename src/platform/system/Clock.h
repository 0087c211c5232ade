#pragma once

#include <functional>

namespace corvellane {

// Wall-clock time as seconds since 1970, the form dates take in the store.
// Tests replace it so that time stamps can be checked exactly.
class Clock
{
public:
    static double now();
    static void setOverride(std::function<double()> clock);
    static void clearOverride();
};

} // namespace corvellane
