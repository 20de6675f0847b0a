#include "platform/MallocTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void holdMallocThresholds()
{
#if defined(__GLIBC__)
    // Setting the threshold also stops glibc moving it, and the trim threshold with it (which stays
    // at its own 128 KiB start), so the top of the heap is given back too.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace platform
