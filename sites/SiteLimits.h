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

namespace VendorSiteLimits {

using namespace std::chrono_literals;

constexpr int kCalendarBytesPerChannel = 9697; // calendar block bytes of one channel
constexpr int kMinDayMapChannels = 16;         // a day map is at least this wide
constexpr auto kLogPoll = 5ms;                 // asking again while the recorder still searches
constexpr auto kChannelPause = 10ms;           // between channels of a seek, stop and restart
// A search enumeration ends at the latest after this many records, whatever the recorder says.
constexpr int kMaxSearchRecords = 100000;

} // namespace VendorSiteLimits
