// s4t module: sets a motion value on 0x5AA5 devices and keeps the session alive.

#include "pelvar_aux.h"

#include "common/dl_clock.h"
#include "common/dl_reason.h"

#include <cstring>

namespace {

// Drives a generation-4 device over 0x5AA5 framing from one worker loop. Queued motion requests go
// out as a two-word command, and an alive command goes out each time the clock enters a new
// kS4tAliveMs period. pelvar_s4t_set_motion only posts a message for the loop to pick up, while
// the other C entry points use the shared aux helpers. Answers to both commands return through
// apply into dl_s4t_answer, which reports motion answers only.
enum : int32_t { kReqSetMotion = 1 };
enum : uint16_t { kCmdMotion = 0xFF20, kCmdAlive = 0x0102 };
constexpr uint32_t kGeneration = 4;

// Answer callback for dl_aux_request; the cast relies on apply being passed only from loop, which
// kS4tKind ties to s4t modules.
void apply(dl_module_t* base, uint16_t cmd, const uint8_t* p, size_t n)
{
    dl_s4t_answer(static_cast<pelvar_s4t_t*>(base), cmd, p, n);
}

int loop(dl_module_t* m)
{
    // A wrong generation is refused before kAuxLoopStart, so no kAuxLoopEnd follows either.
    if (m->ra->gen != kGeneration) {
        dl_module_set_reason(m, dl_reason::NotSupportedModel, nullptr, 0);
        return -1;
    }
    dl_module_notify(m, kAuxLoopStart, 0);
    int result = 0;
    // This is a period index, not a timestamp: the alive command goes out when the index changes,
    // so at most once per period and not before the first boundary passes.
    int64_t period = dl_clock_ms() / dl_aux::kS4tAliveMs;
    while (result == 0 && !hnq_thread_stopping(m->thread)) {
        hnq_msg_t msg;
        // Timeout 0 polls without blocking; messages of any other type are taken and dropped.
        if (hnq_thread_get(m->thread, &msg, 0) == 0 && msg.type == kReqSetMotion) {
            int32_t v[2];
            std::memcpy(v, msg.data, sizeof v);
            uint8_t words[8];
            hnq_ra_put_word(HNQ_FRAMING_5AA5, words, static_cast<uint32_t>(v[0]));
            hnq_ra_put_word(HNQ_FRAMING_5AA5, words + 4, static_cast<uint32_t>(v[1]));
            if ((result = dl_aux_request(m, kCmdMotion, words, sizeof words, apply)) != 0)
                break;
        }
        const int64_t now = dl_clock_ms() / dl_aux::kS4tAliveMs;
        if (now != period) {
            period = now;
            result = dl_aux_request(m, kCmdAlive, nullptr, 0, apply);
        } else {
            hnq_thread_sleep(m->thread, dl_aux::kIdleSleepMs);
        }
    }
    dl_module_notify(m, kAuxLoopEnd, result);
    return result;
}

const dl_module_kind_t kS4tKind{kGuardS4t, 1, loop, dl_reason::NotifyConnectFailed, true};

pelvar_s4t_t* check(void* handle)
{
    return static_cast<pelvar_s4t_t*>(dl_module_check(handle, kGuardS4t));
}

} // namespace

void dl_s4t_answer(pelvar_s4t_t* m, uint16_t cmd, const uint8_t* p, size_t n)
{
    if (cmd != kCmdMotion || n < 8)
        return;
    const uint32_t a = hnq_ra_get_word(HNQ_FRAMING_5AA5, p);
    const uint32_t b = hnq_ra_get_word(HNQ_FRAMING_5AA5, p + 4);
    // The first word's low 16 bits become the high half and the second word is ORed in whole, so
    // words 1 and 2 report 0x00010002.
    dl_module_notify(m, kAuxSetAnswer, static_cast<int32_t>(a << 16 | b));
}

extern "C" {

PELVAR_API void* pelvar_s4t_new(int clientId)
{
    return dl_module_create<pelvar_s4t_t>(&kS4tKind, static_cast<uint32_t>(clientId));
}

PELVAR_API int pelvar_s4t_start(void* handle)
{
    return dl_aux_start(handle, kGuardS4t);
}

PELVAR_API int pelvar_s4t_stop(void* handle)
{
    return dl_aux_stop(handle, kGuardS4t);
}

PELVAR_API int pelvar_s4t_delete(void* handle)
{
    return dl_aux_delete(handle, kGuardS4t);
}

PELVAR_API int pelvar_s4t_set_motion(void* handle, int first, int second)
{
    pelvar_s4t_t* m = check(handle);
    if (!m)
        return -1;
    hnq_msg_t msg{};
    msg.type = kReqSetMotion;
    const int32_t v[2] = {first, second};
    std::memcpy(msg.data, v, sizeof v);
    return dl_module_post(m, &msg);
}

} // extern "C"
