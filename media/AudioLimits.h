#pragma once

#include <chrono>

// Tunables of the audio output, used by the players and their tests alike.
namespace AudioLimits {

using namespace std::chrono_literals;

constexpr double kRingSeconds = 4.0;  // audio the looping ring holds
constexpr int kPrefillPerMille = 30;  // prefill = ring x 30 / 1000 (120 ms): start silence
                                      // and the underrun threshold
constexpr int kJumpLimitPrefills = 3; // a play cursor moving more than 3 prefills in one
                                      // tick is a glitch: that tick writes nothing
constexpr auto kRefillPeriod = 20ms;  // ring top-up interval
constexpr int kFillPercent = 99;      // share of the free ring space one refill may use
constexpr int kQueueDropAbove = 10;   // with more frames queued the oldest is dropped,
                                      // so at most 11 wait
constexpr int kHeldFramesMax = 3;     // frames kept while audio is off and not held
constexpr int kOpenRate11020 = 11020; // a rate some recorders report ...
constexpr int kOpenRate11025 = 11025; // ... and the rate it is opened at
constexpr long kVolumeFull = 0;       // volume in hundredths of a decibel
constexpr long kVolumeSilent = -10000;

constexpr int kWaveBuffers = 256; // ring of buffers of the simple player
constexpr int kWaveBufferBytes = 1024;
constexpr auto kWaveCloseGrace = 3000ms; // Close waits for the queued audio plus this
                                         // before it gives up on a stalled device

constexpr int kDeviceBufferMs = 100; // the sound system's own buffer behind the ring

} // namespace AudioLimits
