/*
 * Builds one schema object on the first call and hands out a reference to it, so all callers share
 * the same entity list and version number.
 */
#include "model/JudgementSchema.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "model/Series.h"
#include "model/SeriesStamp.h"

namespace corvellane {

const ModelContainer::Schema& JudgementSchema::schema()
{
    // Version 1.0.0 as major * 10000 + minor * 100 + patch.
    static const ModelContainer::Schema schema{
        {&Review::staticEntity(), &Fingerprint::staticEntity(), &Series::staticEntity(), &SeriesStamp::staticEntity()},
        10000,
    };
    return schema;
}

} // namespace corvellane
