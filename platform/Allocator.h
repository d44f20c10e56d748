#pragma once

#include <cstddef>

// The C library's allocator moves its limit for giving a block a mapping of its own up to 32 MiB
// as large blocks are freed. Tables that a library grows step by step with realloc (the MP4
// muxer's sample index grows 64 KiB at a time, per track) then stay in the heap and are copied
// whole at every step: a long download copied gigabytes. With a fixed limit such a table gets a
// mapping of its own once it outgrows the heap's free space past the limit, and from then on
// grows by remapping, without copies. A lower limit would catch tables sooner but has the wall
// map and unmap its picture-sized blocks all the time.
namespace Allocator {

constexpr std::size_t kMapThreshold = 1u << 20;
// Free memory kept at the heap's top before it is given back, twice the limit, as the
// allocator's own moving rule pairs them.
constexpr std::size_t kTrimThreshold = 2 * kMapThreshold;

// Called once at the start of a program, before its threads. False when the allocator in use
// (a sanitizer's, for one) does not take the setting.
bool useFixedMapThreshold();

// A zeroed block of its own whose pages are all present at once: one call, where writing a fresh
// block faults once per page (costly under virtualisation). Throws std::bad_alloc.
void* allocatePresent(std::size_t bytes);
void freePresent(void* block, std::size_t bytes);

} // namespace Allocator
