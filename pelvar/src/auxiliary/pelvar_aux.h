#pragma once

// The small device modules: nsok (device mode, client-id check, MAC address), s4t (motion setting)
// and the relay box ubox (alarm-sensor mode, digital inputs, relay outputs). Each keeps one
// session open, polls a few values and sets them on request.
//
// The module thread writes every field below; the getters read them as snapshots.

#include "frame/dl_module.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dl_aux {
constexpr int kMaxIo = 32;             // inputs and relays of a relay box
constexpr int kNameField = 256;        // a name holds 255 characters
constexpr int kClientIdSent = 15;      // characters of the client id that go out
constexpr int kIdleSleepMs = 100;      // a pass without a poll sleeps this long
constexpr int64_t kNsokPollMs = 2000;  // nsok mode poll period
constexpr int64_t kUboxPollMs = 1000;  // relay-box poll period
constexpr int64_t kS4tAliveMs = 20000; // s4t keep-alive period
constexpr int kStopWaitMs = 1000;      // how long a stop waits for the module thread
constexpr int kNsokModeUnknown = 3;    // the mode before the device reported one
} // namespace dl_aux

// Notify codes of these modules.
enum : int32_t {
    kAuxLoopStart = 0x70001,
    kAuxLoopEnd = 0x70002,
    kAuxSetAnswer = 0x7000b,
    kAuxModeChanged = 0x7000c,
    kAuxCheckOrInputs = 0x7000d,
    kAuxMacOrRelays = 0x7000e,
};

struct pelvar_nsok_t : dl_module_t
{
    std::atomic<int32_t> mode{dl_aux::kNsokModeUnknown}; // read by the getter at any time
    int32_t first = 0;
    char nsok_client_id[dl_aux::kNameField] = {};
    char mac[dl_aux::kNameField] = {};
};

struct pelvar_s4t_t : dl_module_t
{
};

struct pelvar_ubox_t : dl_module_t
{
    std::atomic<int32_t> as{0};     // read by the getter at any time
    std::atomic<int32_t> num_di{0}; // read by the exports at any time
    uint8_t di_kind[dl_aux::kMaxIo] = {};
    int32_t di_bits = 0;
    uint8_t di_state[dl_aux::kMaxIo] = {};
    int32_t di_attr[dl_aux::kMaxIo] = {};
    char di_name[dl_aux::kMaxIo][dl_aux::kNameField] = {};
    std::atomic<int32_t> num_relay{0}; // read by the exports at any time
    int32_t relay_bits = 0;
    uint8_t relay_state[dl_aux::kMaxIo] = {};
    char relay_name[dl_aux::kMaxIo][dl_aux::kNameField] = {};
    int32_t first = 0;
};

// Answer handlers: one received packet (command, payload as received) applied to the record,
// with the notifies it calls for. They never read outside the payload.
void dl_nsok_answer(pelvar_nsok_t* m, hnq_framing_t framing, uint16_t cmd, const uint8_t* p,
                    size_t n);
void dl_s4t_answer(pelvar_s4t_t* m, uint16_t cmd, const uint8_t* p, size_t n);
void dl_ubox_answer(pelvar_ubox_t* m, hnq_framing_t framing, uint16_t cmd, const uint8_t* p,
                    size_t n);
// The relay box's information answers: 0, or -1 when the payload is malformed (the record keeps
// no count beyond what was read whole).
int dl_ubox_read_inputs(pelvar_ubox_t* m, const uint8_t* p, size_t n);
int dl_ubox_read_relays(pelvar_ubox_t* m, const uint8_t* p, size_t n);

// Shared by the three loops: sends a request and applies its one answer. -1 when the send
// failed (reason 58) or the answer is missing (the session's reason).
int dl_aux_request(dl_module_t* m, uint16_t cmd, const void* payload, uint32_t len,
                   void (*apply)(dl_module_t* m, uint16_t cmd, const uint8_t* p, size_t n));

// Start, stop (1000 ms wait) and delete of a module handle with the given guard; -1 for any other
// handle.
int dl_aux_start(void* handle, uint32_t guard);
int dl_aux_stop(void* handle, uint32_t guard);
int dl_aux_delete(void* handle, uint32_t guard);
