#pragma once

namespace corvellane {

// How the C library's allocator hands memory back. Decoding photos on several
// threads makes glibc give each thread an arena of its own and raise its threshold
// for mapping large blocks, so decode buffers land in arenas that seldom shrink: the
// process grows far past what it holds. Call first thing in main, before any thread.
class MemoryLimits
{
public:
    // A bounded number of arenas, large blocks always mapped (and so returned when freed), and free
    // heap tops given back. Returns false when the allocator refused a setting.
    static bool apply();
    // Hands the free pages inside the heaps back to the system, not only free tops:
    // images of many sizes evicted in turn leave holes the heap cannot shrink past.
    // Takes each heap's lock for a few milliseconds; call off the GUI thread.
    static void releaseFreed();
};

} // namespace corvellane
