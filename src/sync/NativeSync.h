#pragma once

#include "photos/PhotoLibrary.h"

namespace corvellane {

class ModelContext;

// Carries ratings and deletion marks changed in the photo library itself into
// the store.
class NativeSync
{
public:
    NativeSync() = delete;

    // Applies the snapshot to the Reviews of the context and saves it (a save
    // error is dropped). GUI thread.
    static void apply(const PhotoLibrary::NativeSnapshot& snapshot, ModelContext* context);
};

} // namespace corvellane
