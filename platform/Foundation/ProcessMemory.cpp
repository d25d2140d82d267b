#include "Foundation/ProcessMemory.h"

#include <cstdlib> // defines __GLIBC__ for the test below

#ifdef __GLIBC__
#include <malloc.h>
#endif

void ConfigureProcessMemory() {
#ifdef __GLIBC__
    // Every page has threads of its own (its render queue, its SSH thread),
    // each with a heap of its own in glibc. Small blocks left unmerged when
    // freed, and a heap's free end below a threshold that glibc raises with
    // every large block freed, stay with that heap, and malloc_trim cannot
    // shrink the heaps of threads: the memory of closed pages stayed
    // resident. Freed blocks merge at once, and the free end of any heap
    // beyond 2 MiB goes back; blocks up to 16 MiB still come from the heaps,
    // as glibc's own rule would let them after the first large ones.
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}
