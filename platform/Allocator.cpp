/*
 * Fixes malloc's mmap and trim thresholds, returning true only when mallopt accepts both, and maps
 * anonymous memory pre-faulted with MAP_POPULATE, throwing bad_alloc on failure; freePresent must
 * be given the size that was mapped.
 */
#include "platform/Allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <new>

namespace Allocator {

bool useFixedMapThreshold()
{
    const bool map = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold)) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1;
    return map && trim;
}

void* allocatePresent(std::size_t bytes)
{
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void freePresent(void* block, std::size_t bytes)
{
    if (block)
        munmap(block, bytes);
}

} // namespace Allocator
