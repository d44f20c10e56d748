/*
 * A millisecond clock that reads steady_clock unless a test has held it at a value; any negative
 * value given is stored as -1 and returns it to the system clock.
 */
#include "dl_clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<int64_t> g_setMs{-1}; // -1: the system's monotonic clock
}

int64_t dl_clock_ms()
{
    const int64_t set = g_setMs.load();
    if (set >= 0)
        return set;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void dl_clock_set_ms(int64_t ms)
{
    g_setMs.store(ms < 0 ? -1 : ms);
}
