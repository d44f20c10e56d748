#pragma once

// Tunables of the playback module, shared by the code and its tests.

namespace play_limits {

constexpr int kSlots = 33;            // 32 camera slots and the audio slot
constexpr int kAudioSlot = 32;        // the slot of the audio frames
constexpr int kCameras = 32;          // camera slots
constexpr int kFramePadding = 16;     // zero bytes after a queued frame's data
constexpr int kPrefetch = 3;          // data requests kept in flight while playing
constexpr int kBufferingMs = 500;     // stream kept ahead of the screen by a new handle
constexpr int kPausedWaitMs = 200;    // a paused loop waits this long between keep-alives
constexpr int kSlotWaitMs = 10;       // a decode or audio thread waits this long for frames
constexpr int kVideoHoldCapMs = 1000; // a video frame is held at most this long
constexpr int kAudioHoldCapMs = 500;  // an audio frame is held at most this long
constexpr int kCatchUpSteps = 100;    // 1 ms waits of a late channel for the others
constexpr int kCatchUpMinMs = 200;    // ... until it is this close to the earliest channel
constexpr int kBufferWaitStepMs = 2;  // one step of the play thread's buffering wait
constexpr int kReanchorMs = 5000;     // 0x55AA: a block this far off the reference resets it
constexpr int kTooFarAheadMs = 3000;  // 0x5AA5: a status this far ahead resets the reference
constexpr int kTooLateMs = -1000;     // 0x5AA5: screens this late reset the reference
constexpr int kDateWaitSteps = 5;     // 100 ms waits for the date of a frame that has none
constexpr int kDecoderPauseMs = 100;  // memory management: pause before a decoder is made
constexpr int kReleasePolls = 20;     // 10 ms polls for a released decoder
constexpr int kStopWaitMs = 2000;     // stop's wait for the play thread and each decode thread
constexpr int kKilledSleepMs = 1000;  // pause after a play thread had to be given up
constexpr int kDescriptionWords = 80; // words of the stream description
constexpr int kMaxUnits = 3;          // H.264 units of one generation-2 element
constexpr int kAudioPieces = 5;       // 0x5AA5 audio packets are cut into this many pieces
constexpr int kAudioPieceMs = 200;    // ... this far apart
constexpr int kG711Rate2 = 6032;      // generation-2 audio sample rate
constexpr int kG723Rate3 = 8000;      // generation-3 audio sample rate

} // namespace play_limits
