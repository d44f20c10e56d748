#pragma once

// Tunables of the live module, shared by the code and its tests.

#include <cstdint>

namespace live_limits {

constexpr int kSlots = 33;                 // 32 camera slots and the audio slot
constexpr int kAudioSlot = 32;             // the slot of the audio input
constexpr int kCameras = 32;               // camera slots
constexpr int kFramePadding = 16;          // zero bytes after a video frame's data
constexpr int kFramePaddingDvrs = 32;      // the same on "DVRS PACKET1.0" sessions
constexpr int kMaxBufferingMs = 5000;      // largest presentation delay
constexpr double kBufferingMs = 500.0;     // presentation delay of a new handle
constexpr double kStatsWindowMs = 30000.0; // statistics window of the presentation timing
constexpr double kDelayLimitMs = 600000.0; // a delay this long or longer counts as unknown
constexpr double kAdjustEveryMs = 2000.0;  // the catch-up counts change at most this often
constexpr int kLateMs = -1000;             // frames later than this may start the thinning
constexpr int kLateQueue = 5;              // ... when more frames than this are queued
constexpr int kKeyOnlyFromMs = -5000;      // later than this: key frames only
constexpr int kAllSkipFromMs = -4000;      // later than this: the widest decimation
constexpr int kWidestDecimation = 30;      // show one of 31 frames
constexpr int kSkewMs = 200;               // a channel may run this far ahead of the slowest
constexpr int kSkewWaitSteps = 50;         // 1 ms waits for the slowest channel, at most
constexpr int kIdleQueue = 4;              // a video thread waits for frames below this many
constexpr int kAudioWaitMs = 10;           // wait of the audio thread for a frame
constexpr int kAudioDelayCapMs = 1000;     // audio is held back at most this long
constexpr int kWorkerStopMs = 1000;        // stop's wait for the session thread
constexpr int kWorkerStopDvrsMs = 5000;    // ... on "DVRS PACKET1.0" sessions
constexpr int kDecodeStopMs = 2000;        // stop's wait for each decode thread
constexpr int kPlayerStopMs = 5000;        // wait for the backup-player worker
constexpr uint32_t kFirmwarePtzRights = 0x01030600; // generation 1 checks PTZ rights from here
constexpr int kMaxNalUnits = 3;                     // units the H.264 decoder takes per picture

} // namespace live_limits
