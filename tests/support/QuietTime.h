#pragma once

#include "platform/photos/FolderPhotoService.h"
#include "support/TestClock.h"

#include <qcoro/qcorotask.h>

namespace corvellane::test {

// What a running program sees of changes on disk, on the test clock: the
// watcher reads what the kernel has queued (the file calls have returned, so
// it is all there), its quiet time passes, the rescan on the catalogue's
// thread finishes, and then the library's own delays pass. No real waiting.
inline void passQuietTime(TestClock& clock, FolderPhotoService& service)
{
    TestClock::settle();
    clock.advance(1.0);
    // The catalogue runs its work in order: once this answers, the rescan is done
    // and its outcome waits in the event queue ahead of this answer.
    QCoro::waitFor(service.existingAssets({}));
    TestClock::settle();
    clock.advance(1.0);
}

} // namespace corvellane::test
