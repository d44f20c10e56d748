#pragma once

// The clock the modules' periods read (polls, keep-alives). Tests may hold it still and move it
// by hand, so a 20-second period passes without waiting for it.

#include <cstdint>

// Milliseconds of a monotonic clock, or the value a test set.
int64_t dl_clock_ms();
// Holds the clock at ms (a test's own clock); a negative value gives it back to the system.
void dl_clock_set_ms(int64_t ms);
