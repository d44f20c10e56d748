#pragma once

namespace zux2test {

// The most memory a test program may hold at once: the suite runs many programs side by side on
// machines with a few gigabytes in all.
constexpr long kMemoryPeakLimitMb = 1024;

// This process's memory peak so far (VmHWM) in MB; -1 when unknown.
long memoryPeakMb();

// Makes the program fail at its end when its memory peak went over kMemoryPeakLimitMb. Every
// test main calls it once GoogleTest is initialised. Not under ASan or TSan, whose shadow memory
// and quarantine of freed blocks count as the program's own.
void failOnMemoryPeak();

} // namespace zux2test
