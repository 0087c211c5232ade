#pragma once

#include "platform/store/ModelContainer.h"

namespace corvellane {

// The store's schema: Review, Fingerprint, Series, SeriesStamp, version 1.0.0.
class JudgementSchema
{
public:
    static const ModelContainer::Schema& schema();
};

} // namespace corvellane
