#pragma once

// Tunables of the decode items and the render thread, used by the code and its tests alike.

#include <chrono>

namespace DecodeLimits {

using namespace std::chrono_literals;

constexpr int kLiveQueueDropAt = 60;      // a live queue this long starts dropping frames
constexpr int kLiveQueueResumeBelow = 30; // dropping ends at a key frame with fewer waiting
constexpr int kBufferFullAt = 60;         // playback: the source is asked to pause
constexpr int kBufferResumeBelow = 30;    // playback: the paused source is asked to resume

// Pacing: a frame further ahead of the playback clock than this is held back.
constexpr std::chrono::microseconds kForwardLead = 240000us; // normal play, either direction
constexpr std::chrono::microseconds kStepLead = 33000us;     // single steps
// A held frame is looked at again after this long, so speed and go-to changes of the site
// take effect within one poll.
constexpr std::chrono::milliseconds kPacingPoll = 10ms;

constexpr int kMp4FrameRate = 30; // frame rate handed to the MP4 exporter

// The render thread pauses this long after drawing all cells.
constexpr std::chrono::milliseconds kRenderPeriod = 30ms;

} // namespace DecodeLimits
