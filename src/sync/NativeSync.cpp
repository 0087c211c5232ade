#include "sync/NativeSync.h"

#include "platform/store/ModelContext.h"

namespace corvellane {

void NativeSync::apply(const PhotoLibrary::NativeSnapshot& snapshot, ModelContext* context)
{
    Q_UNUSED(snapshot)
    if (!context)
        return;
    // Comparing with the state last applied comes with the native memory; until
    // then nothing is taken over, and what is pending is saved as after any apply.
    context->save();
}

} // namespace corvellane
