#include "platform/Allocator.h"

#include <malloc.h>

namespace Allocator {

bool useFixedMapThreshold()
{
    const bool map = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold)) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1;
    return map && trim;
}

} // namespace Allocator
