#pragma once

#include "photos/PhotoLibrary.h"

#include <functional>

namespace corvellane {

class ModelContext;
class NativeMemory;

// Carries ratings and deletion marks changed in the photo library itself into
// the store: only what differs from the state applied last time, so a rating
// made here since is not overridden by an old one shown there.
class NativeSync
{
public:
    NativeSync() = delete;

    // Applies the snapshot to the Reviews of the context and saves once. The
    // state is remembered only once the store kept it: a snapshot that could
    // not be stored is compared with the older state, and applied, next time.
    // A save owed to the store's own writer (ModelContext::save) is kept only
    // once it lands: the state is remembered then, and not at all should it
    // fail. `dealt` runs once the snapshot is remembered or given up: now, or
    // when the owed save ends (not once the memory is gone). GUI thread.
    static void apply(const PhotoLibrary::NativeSnapshot& snapshot, ModelContext* context, NativeMemory& memory,
                      const std::function<void()>& dealt = {});

    // Sets the library's hook to apply() each snapshot, and tells the library
    // once what a snapshot handed is in the memory's file, so the notes of the
    // writes it saw back can go. `alive` false: the hook does nothing. The
    // context and the memory must outlive the hook.
    static void attach(PhotoLibrary& library, ModelContext* context, NativeMemory& memory,
                       std::function<bool()> alive = {});
};

} // namespace corvellane
