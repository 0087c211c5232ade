#include "platform/system/MemoryLimits.h"

#include <QThread>

#include <malloc.h>

namespace corvellane {

namespace {

// Arenas for the threads that allocate at once: the scan's readers (exiv2 makes
// a key and a value object for every tag), the decoders, the catalogue and the
// GUI thread. Threads beyond the count share an arena and its lock; with two
// arenas the readers of a first scan waited on each other for two thirds of its
// time. Large blocks are mapped on their own (below), so the arenas hold small
// ones and more of them cost little.
int arenas()
{
    return 2 * QThread::idealThreadCount() + 4;
}

// Blocks from here up (a decoded strip, a grid tile's thumbnail of 336 × 224) are
// mapped on their own, when no free room in a heap takes them, and unmapped when
// freed; setting it also stops glibc from raising it after each free.
constexpr int mappedFrom = 128 * 1024;
constexpr int trimFrom = 4 * 1024 * 1024;

} // namespace

bool MemoryLimits::apply()
{
    bool ok = mallopt(M_ARENA_MAX, arenas()) == 1;
    ok = mallopt(M_MMAP_THRESHOLD, mappedFrom) == 1 && ok;
    ok = mallopt(M_TRIM_THRESHOLD, trimFrom) == 1 && ok;
    return ok;
}

void MemoryLimits::releaseFreed()
{
    malloc_trim(0);
}

} // namespace corvellane
