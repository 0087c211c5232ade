#pragma once

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace corvellane {

// exiv2 writes a warning about every odd maker note to standard error; our own log says what matters.
inline void muteExiv2Once()
{
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

} // namespace corvellane
