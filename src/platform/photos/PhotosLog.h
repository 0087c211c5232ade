#pragma once

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

namespace corvellane {

// Errors of the photo library and its images, logged under one category.
inline void logPhotos(const QString& message)
{
    Log::error(LogCategory::photos, message);
}

} // namespace corvellane
