#include "platform/system/MemoryLimits.h"

#include <malloc.h>

namespace corvellane {

namespace {

// Two arenas besides the main one: the decoders take turns at the allocator's lock,
// which costs nothing next to a decode.
constexpr int arenas = 2;
// Blocks from here up (a decoded strip, a grid tile's thumbnail of 336 × 224) are
// mapped on their own, when no free room in a heap takes them, and unmapped when
// freed; setting it also stops glibc from raising it after each free.
constexpr int mappedFrom = 128 * 1024;
constexpr int trimFrom = 4 * 1024 * 1024;

} // namespace

bool MemoryLimits::apply()
{
    bool ok = mallopt(M_ARENA_MAX, arenas) == 1;
    ok = mallopt(M_MMAP_THRESHOLD, mappedFrom) == 1 && ok;
    ok = mallopt(M_TRIM_THRESHOLD, trimFrom) == 1 && ok;
    return ok;
}

void MemoryLimits::releaseFreed()
{
    malloc_trim(0);
}

} // namespace corvellane
