#pragma once

#include "platform/system/Log.h"

namespace corvellane {

// The sync's log category, one definition for all of its sources.
inline constexpr char syncLogCategory[] = "sync";

inline void logSync(const QString& message)
{
    Log::info(syncLogCategory, message);
}

} // namespace corvellane
