// Relay-box module: reads the box's inputs and relays, polls mode, inputs and relays every
// second, and sets the mode or a relay on request.

#include "pelvar_aux.h"

#include "common/dl_clock.h"
#include "common/dl_common.h"
#include "common/dl_reason.h"

#include <cstring>

namespace {

// Runs a relay box of generation 3. On start it reads the input descriptions (kind, attribute,
// name) and relay names once, before the loop-start notice. The loop then polls mode, input bits
// and relay bits at once and again in each new kUboxPollMs period. It also forwards set-mode and
// set-relay requests that the C entry points post. Every answer goes through apply into
// dl_ubox_answer, which stores the values and notifies only on change, except that the first round
// after start is always reported; the getters read the stored values.
enum : int32_t { kReqSetAs = 1, kReqSetRelay = 2 };
enum : uint16_t {
    kCmdSetAs = 0xE100,
    kCmdAs = 0xE101,
    kCmdInputs = 0xE102,
    kCmdInputInfo = 0xE103,
    kCmdSetRelay = 0xE105,
    kCmdRelays = 0xE106,
    kCmdRelayInfo = 0xE107,
};
constexpr uint32_t kGeneration = 3;

// Unlike s4t, the framing comes from the device session, and the same framing decodes the answer
// words.
void apply(dl_module_t* base, uint16_t cmd, const uint8_t* p, size_t n)
{
    auto* m = static_cast<pelvar_ubox_t*>(base);
    dl_ubox_answer(m, hnq_ra_framing(m->ra), cmd, p, n);
}

int poll(pelvar_ubox_t* m)
{
    // The relay query goes last because its answer clears m->first, which the mode and input
    // answers of the first round still need; the first failed request ends the round with -1.
    for (uint16_t cmd : {kCmdAs, kCmdInputs, kCmdRelays})
        if (dl_aux_request(m, cmd, nullptr, 0, apply) != 0)
            return -1;
    return 0;
}

// A zero-terminated name of at most 255 characters starting at p[at]; the offset after its zero,
// or 0 when the payload ends first.
size_t readName(const uint8_t* p, size_t n, size_t at, char* out)
{
    // A result of 0 cannot be mistaken for success, because a name ends after its zero at offset 1
    // or more. For example, at 2 with p[2..4] 'A', 'B', 0 and n 5, end is 4 and 5 is returned. A
    // name whose length reaches kNameField is refused.
    size_t end = at;
    while (end < n && p[end])
        ++end;
    if (end >= n || end - at >= dl_aux::kNameField)
        return 0;
    dl_copy_wire_text(out, dl_aux::kNameField, p + at, end - at);
    return end + 1;
}

bool readInfo(pelvar_ubox_t* m)
{
    // Both descriptions are read synchronously, inputs first; a send, receive or parse failure at
    // either step fails the whole read.
    hnq_ra_t* s = m->ra;
    if (hnq_ra_send(s, kCmdInputInfo, nullptr, 0) < 0 || !hnq_ra_recv(s) ||
        dl_ubox_read_inputs(m, hnq_ra_payload(s), s->rx_len) != 0)
        return false;
    return hnq_ra_send(s, kCmdRelayInfo, nullptr, 0) >= 0 && hnq_ra_recv(s) &&
           dl_ubox_read_relays(m, hnq_ra_payload(s), s->rx_len) == 0;
}

int loop(dl_module_t* base)
{
    auto* m = static_cast<pelvar_ubox_t*>(base);
    if (m->ra->gen != kGeneration) {
        dl_module_set_reason(m, dl_reason::NotSupportedModel, nullptr, 0);
        return -1;
    }
    // num_di and num_relay are set here, before kAuxLoopStart and before the first poll.
    if (!readInfo(m)) {
        dl_module_set_reason(m, dl_reason::UboxInfo, nullptr, 0);
        return -1;
    }
    dl_module_notify(m, kAuxLoopStart, 0);
    // The first answers are reported even when they repeat the values kept from an earlier run.
    m->first = 1;
    int result = poll(m);
    int64_t period = dl_clock_ms() / dl_aux::kUboxPollMs;
    while (result == 0 && !hnq_thread_stopping(m->thread)) {
        hnq_msg_t msg;
        if (hnq_thread_get(m->thread, &msg, 0) == 0) {
            // Both request types are encoded as two words. Set-mode sends only the first (the
            // mode), and set-relay sends both (index, then state). A message of another type sends
            // nothing and leaves result at 0.
            const hnq_framing_t f = hnq_ra_framing(m->ra);
            int32_t v[2];
            std::memcpy(v, msg.data, sizeof v);
            uint8_t words[8];
            hnq_ra_put_word(f, words, static_cast<uint32_t>(v[0]));
            hnq_ra_put_word(f, words + 4, static_cast<uint32_t>(v[1]));
            if (msg.type == kReqSetAs)
                result = dl_aux_request(m, kCmdSetAs, words, 4, apply);
            else if (msg.type == kReqSetRelay)
                result = dl_aux_request(m, kCmdSetRelay, words, 8, apply);
            if (result != 0)
                break;
        }
        const int64_t now = dl_clock_ms() / dl_aux::kUboxPollMs;
        if (now != period) {
            period = now;
            result = poll(m);
        } else {
            hnq_thread_sleep(m->thread, dl_aux::kIdleSleepMs);
        }
    }
    dl_module_notify(m, kAuxLoopEnd, result);
    return result;
}

const dl_module_kind_t kUboxKind{kGuardUbox, 1, loop, dl_reason::NotifyConnectFailed, true};

pelvar_ubox_t* check(void* handle)
{
    return static_cast<pelvar_ubox_t*>(dl_module_check(handle, kGuardUbox));
}

void copyName(char* out, int len, const char* name)
{
    if (out && len > 0)
        dl_copy_text(out, static_cast<size_t>(len), name);
}

} // namespace

int dl_ubox_read_inputs(pelvar_ubox_t* m, const uint8_t* p, size_t n)
{
    // The count byte is checked against kMaxIo before any entry is stored, which keeps the
    // per-input arrays in range.
    if (n < 1 || p[0] > dl_aux::kMaxIo)
        return -1;
    const int count = p[0];
    size_t at = 1;
    // Each entry is a kind byte, an attribute byte and a zero-terminated name, so bytes 1, k, a,
    // 'X', 0 parse one input and leave at at 5. Entries are stored as they parse, but num_di
    // changes only after all of them succeed.
    for (int i = 0; i < count; ++i) {
        if (at + 2 > n)
            return -1;
        m->di_kind[i] = p[at];
        m->di_attr[i] = p[at + 1];
        at = readName(p, n, at + 2, m->di_name[i]);
        if (!at)
            return -1;
    }
    m->num_di = count;
    return 0;
}

int dl_ubox_read_relays(pelvar_ubox_t* m, const uint8_t* p, size_t n)
{
    if (n < 1 || p[0] > dl_aux::kMaxIo)
        return -1;
    const int count = p[0];
    size_t at = 1;
    for (int i = 0; i < count; ++i) {
        at = readName(p, n, at, m->relay_name[i]);
        if (!at)
            return -1;
    }
    m->num_relay = count;
    return 0;
}

void dl_ubox_answer(pelvar_ubox_t* m, hnq_framing_t framing, uint16_t cmd, const uint8_t* p,
                    size_t n)
{
    // An answer shorter than one word is ignored; word i is read at byte 4*i in the given framing.
    if (n < 4)
        return;
    const auto word = [&](size_t i) {
        return static_cast<int32_t>(hnq_ra_get_word(framing, p + 4 * i));
    };
    const int32_t w0 = word(0);
    switch (cmd) {
    // The set-mode answer reports a mode change without regard to m->first, and its optional
    // second word goes out as kAuxSetAnswer.
    case kCmdSetAs:
        if (w0 != m->as) {
            m->as = w0;
            dl_module_notify(m, kAuxModeChanged, w0);
        }
        if (n >= 8)
            dl_module_notify(m, kAuxSetAnswer, word(1));
        break;
    case kCmdAs:
        if (w0 != m->as || m->first) {
            m->as = w0;
            dl_module_notify(m, kAuxModeChanged, w0);
        }
        break;
    case kCmdInputs:
        if (w0 != m->di_bits || m->first) {
            // Bit i of the word is input i's state, for i below both num_di and kMaxIo: a word of
            // 5 gives 1, 0, 1 for inputs 0 to 2.
            for (int i = 0; i < m->num_di && i < dl_aux::kMaxIo; ++i)
                m->di_state[i] = (static_cast<uint32_t>(w0) >> i) & 1;
            m->di_bits = w0;
            dl_module_notify(m, kAuxCheckOrInputs, w0);
        }
        break;
    case kCmdRelays:
        if (w0 != m->relay_bits || m->first) {
            for (int i = 0; i < m->num_relay && i < dl_aux::kMaxIo; ++i)
                m->relay_state[i] = (static_cast<uint32_t>(w0) >> i) & 1;
            m->relay_bits = w0;
            dl_module_notify(m, kAuxMacOrRelays, w0);
            // m->first is cleared here, on the first relay answer, because m->first forces this
            // branch to run.
            m->first = 0;
        }
        break;
    // Answers to kCmdSetRelay land here and change nothing; relay states are refreshed only by the
    // kCmdRelays poll.
    default:
        break;
    }
}

extern "C" {

PELVAR_API void* pelvar_ubox_new(int clientId)
{
    return dl_module_create<pelvar_ubox_t>(&kUboxKind, static_cast<uint32_t>(clientId));
}

PELVAR_API int pelvar_ubox_start(void* handle)
{
    return dl_aux_start(handle, kGuardUbox);
}

PELVAR_API int pelvar_ubox_stop(void* handle)
{
    return dl_aux_stop(handle, kGuardUbox);
}

PELVAR_API int pelvar_ubox_delete(void* handle)
{
    return dl_aux_delete(handle, kGuardUbox);
}

PELVAR_API int pelvar_ubox_set_as(void* handle, int mode)
{
    pelvar_ubox_t* m = check(handle);
    if (!m)
        return -1;
    hnq_msg_t msg{};
    msg.type = kReqSetAs;
    // The mode's bytes are copied as they are, and the loop reads them back as the first int32_t.
    std::memcpy(msg.data, &mode, 4);
    return dl_module_post(m, &msg);
}

PELVAR_API int pelvar_ubox_set_relay(void* handle, int index, int state)
{
    pelvar_ubox_t* m = check(handle);
    // The index is checked against the relay count that readInfo stored.
    if (!m || index < 0 || index >= m->num_relay)
        return -1;
    hnq_msg_t msg{};
    msg.type = kReqSetRelay;
    std::memcpy(msg.data, &index, 4);
    std::memcpy(msg.data + 4, &state, 4);
    return dl_module_post(m, &msg);
}

PELVAR_API int pelvar_ubox_get_info(void* handle, int* numInputs, int* numRelays)
{
    pelvar_ubox_t* m = check(handle);
    if (!m)
        return -1;
    if (numInputs)
        *numInputs = m->num_di;
    if (numRelays)
        *numRelays = m->num_relay;
    return 0;
}

PELVAR_API int pelvar_ubox_get_as(void* handle, int* out)
{
    pelvar_ubox_t* m = check(handle);
    if (!m)
        return -1;
    if (out)
        *out = m->as;
    return 0;
}

PELVAR_API int pelvar_ubox_get_relay(void* handle, int index, int* state, char* name, int len)
{
    pelvar_ubox_t* m = check(handle);
    if (!m || index < 0 || index >= m->num_relay)
        return -1;
    if (state)
        *state = m->relay_state[index];
    copyName(name, len, m->relay_name[index]);
    return 0;
}

PELVAR_API int pelvar_ubox_get_di(void* handle, int index, int* kind, int* state, int* attribute,
                                  char* name, int len)
{
    pelvar_ubox_t* m = check(handle);
    if (!m || index < 0 || index >= m->num_di)
        return -1;
    if (kind)
        *kind = m->di_kind[index];
    if (state)
        *state = m->di_state[index];
    if (attribute)
        *attribute = m->di_attr[index];
    copyName(name, len, m->di_name[index]);
    return 0;
}

} // extern "C"
