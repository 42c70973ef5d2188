#include "platform/heap.h"

#if __has_include(<malloc.h>)
#include <malloc.h> // defines __GLIBC__ on the C library whose heap this tunes
#endif

namespace kestrune::Heap {

void limitArenas()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
}

void reuseLargeBlocks()
{
#if defined(__GLIBC__)
    // Larger blocks are still mapped: kept in an arena, one of them would hold more than it saves.
    constexpr int kLargestReused = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargestReused);
    mallopt(M_TRIM_THRESHOLD, kLargestReused);
#endif
}

void releaseFree()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace kestrune::Heap
