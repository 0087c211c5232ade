/*
 * Puts informational messages into the log under the sync category.
 */
#pragma once

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

namespace corvellane {

inline void logSync(const QString& message)
{
    Log::info(LogCategory::sync, message);
}

} // namespace corvellane
