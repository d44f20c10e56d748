#pragma once

// Tunables of the device access library, shared by the code and its tests.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dl_limits {

constexpr int kRingSlots = 256;         // worker message ring slots
constexpr int kMessageSize = 64;        // bytes per worker message
constexpr int kRingPostWaitAt = 252;    // a post waits while this many messages are unread
constexpr int kRingPostWaitStepMs = 10; // one wait step of a post into a full ring
constexpr int kRingPostWaitSteps = 500; // steps before the message is stored all the same
constexpr int kStopPollStepMs = 100;    // a stop's wait is counted in steps of this length
constexpr int kDeleteWaitMs = 1000;     // how long a delete waits for the worker to end
constexpr int kFirstRxBuffer = 262144;  // receive buffer made by the first login
constexpr int kRxHeadroom = 2056;       // growth headroom of the receive buffer (framed)
constexpr int kRxHeadroomDvrs = 1052;   // growth headroom of the receive buffer (DVRS)
constexpr int kSocketBuffer = 65536;    // socket send and receive buffer sizes
constexpr uint32_t kMaxPayloadDefault = 8u << 20; // largest payload accepted from a device
constexpr int kMaxChannels = 32;                  // channel table size
constexpr int kTextField = 256;                   // char[256] fields hold 255 characters
constexpr int kFileChunk = 0x8000;                // remote file transfer chunk
constexpr int kMaxBackupDates = 40000;            // entries of a backup's date list
// Longest silence a login waits through for the first answer in a framing; then that framing
// counts as unanswered and the next one is tried. Three framings fit in the 10 s connect time-out
// the callers give. Once a framing has answered, each later answer of the login may take as long
// as the caller's connect time-out.
constexpr int kLoginAnswerWaitMs = 3000;
constexpr size_t kScrambleKeyLength = 15;
// Default credential scramble text of the older protocols; must equal the recorders'. It can be
// replaced at pelvar_init by the environment variable PELVAR_SCRAMBLE_KEY (exactly 15 bytes).
constexpr char kScrambleKeyDefault[] = "Zx7#qLm2!vR9@tK";

} // namespace dl_limits

// Values tests and deployments may change at run time.
struct dl_tunables_t
{
    std::atomic<uint32_t> max_payload{dl_limits::kMaxPayloadDefault};
    std::atomic<int> ring_post_wait_step_ms{dl_limits::kRingPostWaitStepMs};
    std::atomic<int> delete_wait_ms{dl_limits::kDeleteWaitMs};
    std::atomic<int> login_answer_wait_ms{dl_limits::kLoginAnswerWaitMs};
};

dl_tunables_t& dl_tunables();
