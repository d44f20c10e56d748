// nsok module: reports the device's MAC address, polls its mode, sets it and checks a client id.

#include "pelvar_aux.h"

#include "common/dl_clock.h"
#include "common/dl_common.h"
#include "common/dl_reason.h"

#include <cstring>

namespace {

// Message types posted to the module thread by pelvar_nsok_set_mode and
// pelvar_nsok_check_client_id.
enum : int32_t { kReqSetMode = 1, kReqCheckClientId = 3 };
// kCmdMac is asked once after login and kCmdMode is polled every 2000 ms; all four are handled in
// dl_nsok_answer.
enum : uint16_t { kCmdMac = 0x0008, kCmdSetMode = 0xE120, kCmdMode = 0xE121, kCmdCheck = 0xE122 };

// Passes the session's framing so the answer's words are read in that session's byte order.
void apply(dl_module_t* base, uint16_t cmd, const uint8_t* p, size_t n)
{
    auto* m = static_cast<pelvar_nsok_t*>(base);
    dl_nsok_answer(m, hnq_ra_framing(m->ra), cmd, p, n);
}

// A MAC that cannot be read leaves the text empty; the module still runs.
int afterLogin(dl_module_t* base)
{
    auto* m = static_cast<pelvar_nsok_t*>(base);
    // Returning 0 even here lets the module run without a MAC.
    if (hnq_ra_send(m->ra, kCmdMac, nullptr, 0) < 0 || !hnq_ra_recv(m->ra)) {
        dl_module_take_session_reason(m);
        return 0;
    }
    dl_copy_wire_text(m->mac, sizeof m->mac, hnq_ra_payload(m->ra), m->ra->rx_len);
    // The notify value is the address of the record's own mac text, not a copy.
    dl_module_notify(m, kAuxMacOrRelays, static_cast<int64_t>(reinterpret_cast<intptr_t>(m->mac)));
    return 0;
}

// Each pass takes at most one posted message without waiting, then polls the mode once per new
// 2000 ms period and otherwise sleeps 100 ms. The first failed request or a stop ends the loop,
// and LoopEnd carries that result.
int loop(dl_module_t* base)
{
    auto* m = static_cast<pelvar_nsok_t*>(base);
    dl_module_notify(m, kAuxLoopStart, 0);
    // The first answer is reported even when it repeats the mode assumed so far.
    m->first = 1;
    int result = dl_aux_request(m, kCmdMode, nullptr, 0, apply);
    int64_t period = dl_clock_ms() / dl_aux::kNsokPollMs;
    while (result == 0 && !hnq_thread_stopping(m->thread)) {
        hnq_msg_t msg;
        if (hnq_thread_get(m->thread, &msg, 0) == 0) {
            if (msg.type == kReqSetMode) {
                uint8_t words[8];
                int32_t v[2];
                // The two words that post stored in the first 8 bytes of the message.
                std::memcpy(v, msg.data, sizeof v);
                // This request's words go out little-endian whatever the framing.
                hnq_ra_put_word(HNQ_FRAMING_55AA, words, static_cast<uint32_t>(v[0]));
                hnq_ra_put_word(HNQ_FRAMING_55AA, words + 4, static_cast<uint32_t>(v[1]));
                result = dl_aux_request(m, kCmdSetMode, words, sizeof words, apply);
            } else if (msg.type == kReqCheckClientId) {
                uint8_t id[dl_aux::kClientIdSent + 1] = {};
                // The 15 characters come from byte 8 of the message; id[15] stays zero, so 16
                // bytes go out ending in a zero.
                std::memcpy(id, msg.data + 8, dl_aux::kClientIdSent);
                result = dl_aux_request(m, kCmdCheck, id, sizeof id, apply);
            }
            if (result != 0)
                break;
        }
        // Clock time as a period index: at 5990 ms the index is still 2 and the pass sleeps; at
        // 6000 ms it becomes 3 and a poll goes out.
        const int64_t now = dl_clock_ms() / dl_aux::kNsokPollMs;
        if (now != period) {
            period = now;
            // A poll that cannot be sent means the connection is gone.
            result = dl_aux_request(m, kCmdMode, nullptr, 0, apply);
        } else {
            hnq_thread_sleep(m->thread, dl_aux::kIdleSleepMs);
        }
    }
    dl_module_notify(m, kAuxLoopEnd, result);
    return result;
}

const dl_module_kind_t kNsokKind{kGuardNsok, 1,         loop, dl_reason::NotifyConnectFailed,
                                 true,       afterLogin};

pelvar_nsok_t* check(void* handle)
{
    return static_cast<pelvar_nsok_t*>(dl_module_check(handle, kGuardNsok));
}

// Stores a and b in the first 8 bytes of the message data, where the loop reads them back.
int post(dl_module_t* m, int32_t type, int32_t a, int32_t b)
{
    hnq_msg_t msg{};
    msg.type = type;
    std::memcpy(msg.data, &a, 4); // words 2 and 3 of the message
    std::memcpy(msg.data + 4, &b, 4);
    return dl_module_post(m, &msg);
}

} // namespace

void dl_nsok_answer(pelvar_nsok_t* m, hnq_framing_t framing, uint16_t cmd, const uint8_t* p,
                    size_t n)
{
    // The i-th 32-bit word of the payload, in the framing's byte order; each case checks n covers
    // the words it reads.
    const auto word = [&](size_t i) {
        return static_cast<int32_t>(hnq_ra_get_word(framing, p + 4 * i));
    };
    switch (cmd) {
    case kCmdSetMode:
        if (n >= 8)
            dl_module_notify(m, kAuxSetAnswer, word(1));
        break;
    case kCmdMode:
        // first forces a notify even when the mode equals the assumed 3.
        if (n >= 4 && (word(0) != m->mode || m->first)) {
            m->mode = word(0);
            dl_module_notify(m, kAuxModeChanged, word(0));
            m->first = 0;
        }
        break;
    case kCmdCheck:
        dl_module_notify(m, kAuxCheckOrInputs, n >= 4 ? word(0) : -1);
        break;
    default:
        break;
    }
}

extern "C" {

PELVAR_API void* pelvar_nsok_new(int clientId)
{
    return dl_module_create<pelvar_nsok_t>(&kNsokKind, static_cast<uint32_t>(clientId));
}

PELVAR_API int pelvar_nsok_start(void* handle)
{
    return dl_aux_start(handle, kGuardNsok);
}

PELVAR_API int pelvar_nsok_stop(void* handle)
{
    return dl_aux_stop(handle, kGuardNsok);
}

PELVAR_API int pelvar_nsok_delete(void* handle)
{
    return dl_aux_delete(handle, kGuardNsok);
}

PELVAR_API int pelvar_nsok_set_mode(void* handle, int mode, const int* second)
{
    pelvar_nsok_t* m = check(handle);
    // A null second sends 0 as the second word.
    return m ? post(m, kReqSetMode, mode, second ? *second : 0) : -1;
}

PELVAR_API int pelvar_nsok_get_mode(void* handle, int* out)
{
    pelvar_nsok_t* m = check(handle);
    if (!m)
        return -1;
    // A null out only checks the handle.
    if (out)
        *out = m->mode;
    return 0;
}

PELVAR_API int pelvar_nsok_check_client_id(void* handle, const char* id)
{
    pelvar_nsok_t* m = check(handle);
    // Unlike set_mode, a check is refused while the module thread is not running.
    if (!m || !hnq_thread_running(m->thread))
        return -1;
    dl_copy_text(m->nsok_client_id, sizeof m->nsok_client_id, id);
    // The request carries its own copy, so the thread never reads the field being written.
    hnq_msg_t msg{};
    msg.type = kReqCheckClientId;
    // Ids longer than 15 characters are cut to 15; shorter ones are followed by the zeros of the
    // cleared message.
    const size_t n = strnlen(m->nsok_client_id, dl_aux::kClientIdSent);
    std::memcpy(msg.data + 8, m->nsok_client_id, n);
    return dl_module_post(m, &msg);
}

PELVAR_API int pelvar_nsok_get_macaddr(void* handle, char* out)
{
    pelvar_nsok_t* m = check(handle);
    if (!m)
        return -1;
    if (out)
        dl_copy_text(out, sizeof m->mac, m->mac);
    return 0;
}

} // extern "C"
