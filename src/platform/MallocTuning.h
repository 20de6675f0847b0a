// How the process's allocator hands large blocks back to the system.
#pragma once

namespace platform {

// Holds glibc's mmap threshold at its starting 128 KiB. Left alone, glibc raises the threshold to the
// size of every mmapped block freed (up to 32 MiB), after which the large buffers of converting and
// cleaning a page (tidy's lines, libxml2's and Qt's strings) come from the heap and stay with the
// process when freed, so each later step grows on what the earlier ones left behind. Held, they are
// mapped and given back when freed. Call first thing in main, before any thread starts.
void holdMallocThresholds();

} // namespace platform
