#pragma once

// Tunables of the device sites, used by the code and its tests alike.

#include <chrono>
#include <cstddef>

namespace SiteLimits {

using namespace std::chrono_literals;

constexpr int kMaxDecoders = 32;          // channel decoders of a site, one per channel 0..31
constexpr std::size_t kAudioQueueMax = 3; // compressed audio frames waiting; more are dropped

// The playback clock advances by one tick times the speed multiplier every tick.
constexpr std::chrono::milliseconds kClockTick = 30ms;
// The clock jumps to the earliest next frame only when that lies more than this ahead of it.
constexpr std::chrono::milliseconds kClockResync = 3000ms;

} // namespace SiteLimits
