// The play thread's loops: the 0x55AA play protocol of generations 2 and 3 (data blocks asked
// for and acknowledged one by one) and the 0x5AA5 play protocol of generation 4 (three data
// requests in flight, steps, the change request), each with its batch of control messages.

#include "common/dl_common.h"
#include "live/pelvar_live.h"
#include "pelvar_play.h"
#include "search/search_wire.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Control messages (word 0 of a message); the arguments start at byte 8, a double at byte 56.
enum : int32_t {
    MSG_STEP = -1,
    MSG_POS = -2,
    MSG_RATE = -3,
    MSG_SKIPP = -4,
    MSG_AUDIO = -5,
    MSG_SHOW = -6,
    MSG_SHOW_EX = -7,
    MSG_FPS = -8,
    MSG_SKIP_MODE = -9,
};

enum : uint16_t {
    CMD55_KEEPALIVE = 0x0001,
    CMD55_START = 0x8150,
    CMD55_POS = 0x8152,
    CMD55_RATE = 0x8153,
    CMD55_STEP = 0x8154,
    CMD55_DATA = 0x8155,
    CMD55_SHOW = 0x8156,
    CMD55_DATA2 = 0x8157,
    CMD55_SKIPP = 0x8158,
    CMD55_AUDIO = 0x8159,
    CMD55_SOUND = 0x815A,
    CMD5A_KEEPALIVE = 0x0102,
    CMD5A_START = 0x0480,
    CMD5A_CHANGE = 0x0482,
    CMD5A_DATA = 0x0483,
    CMD5A_STEP = 0x0484,
};

// Change-mask bits of 0x0482.
enum : uint32_t {
    // Bits of word 0 of a 0x0482 request. Each bit says which value words the recorder is to read,
    // as batch5a fills them.
    CHG_RATE = 1,
    CHG_POS = 2,
    CHG_SHOW = 4,
    CHG_SKIPP = 8,
    CHG_AUDIO = 16,
    CHG_SHOW_EX = 32,
    CHG_FPS = 64,
    CHG_SKIP_MODE = 128,
};

// 0x5AA5 answers are read big-endian, and 0x55AA blocks little-endian.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

int sendWords(pelvar_play_t* p, uint16_t cmd, std::initializer_list<int32_t> words)
{
    return hnq_ra_send_words(p->ra, cmd, words, p->gen4);
}

// Lets the module take the session's failure reason, and returns -1 so call sites can return it
// directly.
int failSession(pelvar_play_t* p)
{
    dl_module_take_session_reason(p);
    return -1;
}

// After control requests: paused, a keep-alive; playing, the data requests kept in flight.
int askAgain(pelvar_play_t* p, uint16_t keepAlive, uint16_t data)
{
    // Paused, a single keep-alive goes out. Playing, prefetch data requests go out, 3 by default,
    // to refill what the control answers overtook.
    if (p->rate.load() == 0.0)
        return sendWords(p, keepAlive, {}) < 0 ? failSession(p) : 0;
    for (int i = 0; i < p->prefetch; ++i)
        if (sendWords(p, data, {}) < 0)
            return failSession(p);
    return 0;
}

int32_t ms1000(double v)
{
    // Truncates toward zero: 1.5 gives 1500, -0.25 gives -250.
    return static_cast<int32_t>(v * 1000.0);
}

int32_t word(const hnq_msg_t& m, int i)
{
    int32_t v;
    // data begins at message byte 8, so word(m, 0) is the first argument that dl_play_message
    // stored.
    std::memcpy(&v, m.data + 4 * i, sizeof v);
    return v;
}

double real(const hnq_msg_t& m)
{
    double v;
    std::memcpy(&v, m.data + 48, sizeof v);
    return v;
}

void postSelf(pelvar_play_t* p, int32_t type, int32_t keep, std::initializer_list<int32_t> args,
              double value = 0.0)
{
    // Posts to the play thread's own queue, so the message is served by the next batch, after any
    // start request.
    const hnq_msg_t msg = dl_play_message(type, keep, args, value);
    hnq_thread_post(p->thread, &msg);
}

// The channel selection of a start, queued to the loop itself.
void queueSelection(pelvar_play_t* p)
{
    // A non-zero extended pair is sent as the extended selection. Otherwise a mask other than the
    // default -1 is sent. With -1 nothing is queued.
    if (p->show0 || p->show1)
        postSelf(p, MSG_SHOW_EX, 1, {p->show0, p->show1});
    else if (p->show_mask.load() != -1)
        postSelf(p, MSG_SHOW, 1, {p->show_mask.load()});
}

void notifyRate(pelvar_play_t* p)
{
    const double rate = p->rate.load();
    // Notifies only on a change, in thousandths: rate 1.5 gives 1500.
    if (rate != p->last_rate) {
        p->last_rate = rate;
        dl_module_notify(p, CB_PELVAR_PLAY_RATE, ms1000(rate));
    }
}

void storeNodata(pelvar_play_t* p, int32_t value)
{
    // nodata is always stored, but the callback fires only when it differs from the last value
    // notified.
    p->nodata = value;
    if (value != p->last_nodata) {
        p->last_nodata = value;
        dl_module_notify(p, CB_PELVAR_PLAY_NODATA, value);
    }
}

// Re-seeks to what is on screen after a channel change. A position the caller asked for while
// the change was under way is newer: queued after it, the re-seek would replace it (a queued
// position keeps only its latest) and the caller's jump would be lost.
void reseek(pelvar_play_t* p)
{
    // The earliest on-screen time, e.g. 12345 ms, becomes 12.345 s. It must be read before the
    // queues are cleared, because clearing zeroes the playing times it comes from.
    const int32_t e = dl_play_earliest(p);
    if (e != 0 && !hnq_thread_waiting(p->thread, MSG_POS))
        postSelf(p, MSG_POS, 0, {}, e / 1000.0);
}

void updateSkipMask(pelvar_play_t* p, int channel, int value)
{
    // Channel -1 sets or clears every bit, and 0..31 one bit: channel 3 with value 1 ORs in 8.
    // Other channels leave the mask alone.
    if (channel == -1) {
        p->skip_mask = value ? -1 : 0;
    } else if (channel >= 0 && channel < 32) {
        const uint32_t bit = 1u << channel;
        p->skip_mask = static_cast<int32_t>(value ? (uint32_t(p->skip_mask) | bit)
                                                  : (uint32_t(p->skip_mask) & ~bit));
    }
}

// ---- 0x55AA ----------------------------------------------------------------------------------

// Generation 2: the element's units decoded at once on the play thread.
void decodeInline(pelvar_play_t* p, int channel, const h264_nal_t* units, int n, int keep)
{
    play_slot_t& s = p->slot[channel];
    // Made on the play thread under the play lock, the same lock the decode threads use for slot
    // decoders.
    if (!s.decoder) {
        hnq_thread_lock(p->thread);
        s.decoder = hnq_codec_new(HNQ_CODEC_H264);
        hnq_thread_unlock(p->thread);
        if (!s.decoder)
            return;
    }
    // Only pictures 352 or 704 wide are delivered. A failed decode or any other width zeroes the
    // stored picture. The time is the block's, not the element's.
    if (hnq_codec_decode(n, units, s.decoder, keep) == 0 &&
        hnq_codec_get_picture(&s.picture, s.decoder) == 0 &&
        (s.picture.width == 352 || s.picture.width == 704)) {
        ++s.decoded;
        pelvar_av_cb cb = p->av_cb.load();
        if (cb && dl_module_enter(p)) {
            const pelvar_time_t when = dl_live_time_of(p->cur_date.load(), p->cur_ms.load());
            cb(p->av_user.load(), channel, &when,
               reinterpret_cast<const pelvar_picture_t*>(&s.picture), nullptr, nullptr);
            dl_module_leave(p);
        }
    } else {
        s.picture = hnq_picture_t{};
    }
}

// Elements of a generation-2 block; false when the rest of the block is to be abandoned.
bool element2(pelvar_play_t* p, const uint8_t* e, size_t room, size_t& used)
{
    // The header word holds the kind in bits 28–31, the channel in 24–27, keep in bit 7 and the
    // unit count in bits 0–6. Only 1 or 3 units are accepted.
    if (room < 4)
        return false;
    const uint32_t w = le32(e);
    const int kind = static_cast<int>(w >> 28);
    const int channel = static_cast<int>(w >> 24 & 15);
    const int keep = static_cast<int>(w >> 7 & 1);
    const int n = static_cast<int>(w & 0x7F);
    if (n != 1 && n != 3)
        return false;
    size_t at = 4;
    // Each unit has an 8-byte record: le16 ref idc, le16 type, then a 31-bit length.
    if (room - at < size_t(8 * n))
        return false;
    h264_nal_t units[play_limits::kMaxUnits];
    size_t total = 0;
    for (int u = 0; u < n; ++u) {
        const uint8_t* r = e + at + 8 * u;
        units[u].nal_ref_idc = le16(r);
        units[u].nal_unit_type = le16(r + 2);
        units[u].length = static_cast<int32_t>(le32(r + 4) & 0x7FFFFFFF);
        total += size_t(units[u].length);
    }
    at += size_t(8 * n);
    if (total > room - at)
        return false;
    size_t data = at;
    for (int u = 0; u < n; ++u) {
        units[u].payload = e + data;
        data += size_t(units[u].length);
    }
    // Rounds the data up to 4 bytes: one unit of 10 bytes gives 4 + 8 + 12 = 24 bytes used.
    // Elements of other channels or kinds are consumed without decoding.
    used = std::min(room, at + ((total + 3) & ~size_t(3)));
    if (channel >= p->cameras || kind != 0)
        return true;
    play_slot_t& s = p->slot[channel];
    // After a start or a position change, wait_params is 1 and single-unit elements are skipped;
    // the first three-unit element clears it.
    if (n == 3)
        s.wait_params = 0;
    if (s.wait_params.load())
        return true;
    decodeInline(p, channel, units, n, keep);
    return true;
}

// Generation 3: the element becomes a queued frame; key frames get the canned parameter sets.
bool element3(pelvar_play_t* p, const uint8_t* e, size_t room, size_t& used)
{
    if (room < 4)
        return false;
    const uint32_t w = le32(e);
    // The low 24 bits give the element length with its 72-byte header, bits 24–27 the channel, and
    // bit 31 marks the frame hidden.
    const size_t len = w & 0xFFFFFF;
    if (len > room || len < 72)
        return false;
    // Computed before the channel check, so an element for a camera outside the session is still
    // stepped over.
    used = std::min(room, (len + 3) & ~size_t(3));
    const int channel = static_cast<int>(w >> 24 & 15);
    if (channel >= p->cameras)
        return true;
    // A 20-bit frame length comes from bytes 8, 9 and the low nibble of byte 10. It must fit
    // behind the 72-byte header.
    const size_t frameLen = size_t(e[10] & 15) << 16 | size_t(e[9]) << 8 | e[8];
    if (frameLen > len - 72)
        return false;
    const bool key = e[10] < 64;
    const uint8_t* header = nullptr;
    int headerLen = 0;
    // For key frames, bytes 12 and 13 select the canned parameter sets that are put before the
    // data. If the lookup fails, the frame goes without them.
    if (key && hnq_codec_h264_header(e[12], e[13], &header, &headerLen) != 0)
        headerLen = 0;
    play_frame_t* f = dl_play_frame_new(static_cast<int>(frameLen) + headerLen);
    // Out of memory loses only this frame. The element is still consumed and the block goes on.
    if (!f)
        return true;
    if (headerLen)
        std::memcpy(f->data(), header, size_t(headerLen));
    std::memcpy(f->data() + headerLen, e + 72, frameLen);
    const int size = e[15] >> 4;
    const bool sixty = p->ra->ntsc != 0;
    // The size code is the high nibble of byte 15. Code 9 on a 60-field device gives 704 × 480,
    // code 2 on a 50-field device 352 × 288, and any other code 0 × 0.
    f->width = (size == 1 || size == 9) ? 704 : size == 2 ? 352 : 0;
    f->height = size == 9                  ? (sixty ? 480 : 576)
                : (size == 1 || size == 2) ? (sixty ? 240 : 288)
                                           : 0;
    f->key = key ? 1 : 0;
    f->hidden = (w >> 31) ? 1 : 0;
    // The frame takes the block's date and time, which dl_play_block_55aa stores before parsing
    // the elements.
    f->date = p->cur_date.load();
    f->ms = p->cur_ms.load();
    f->rate = p->rate.load();
    dl_play_queue(p, channel, f);
    return true;
}

void audio55(pelvar_play_t* p, const uint8_t* payload, uint32_t len)
{
    if (len < 12)
        return;
    // Made on first use: G711 at 6032 Hz on generation 2, G723 at 8000 Hz otherwise.
    if (!p->audio_decoder) {
        const bool gen2 = p->ra->gen == 2;
        p->audio_decoder = hnq_codec_new(gen2 ? HNQ_CODEC_G711 : HNQ_CODEC_G723);
        if (!p->audio_decoder)
            return;
        hnq_codec_set_rate(p->audio_decoder,
                           gen2 ? play_limits::kG711Rate2 : play_limits::kG723Rate3);
    }
    pelvar_audio_t audio{};
    // The first 12 bytes are the header (le32 date, le32 ms); the rest is decoded here on the play
    // thread and called back at once, neither queued nor paced.
    if (hnq_codec_decode(static_cast<int>(len - 12), payload + 12, p->audio_decoder, 0) != 0 ||
        hnq_codec_get_audio(p->audio_decoder, reinterpret_cast<hnq_audio_t*>(&audio)) != 0)
        return;
    pelvar_av_cb cb = p->av_cb.load();
    if (cb && dl_module_enter(p)) {
        const pelvar_time_t when = dl_live_time_of(static_cast<int32_t>(le32(payload)),
                                                   static_cast<int32_t>(le32(payload + 4)));
        cb(p->av_user.load(), p->audio_channel.load(), &when, nullptr, nullptr, &audio);
        dl_module_leave(p);
    }
}

// A data answer, an audio packet, or something the loop does not need.
void handle55(pelvar_play_t* p, uint16_t cmd, const uint8_t* payload, uint32_t len)
{
    // Anything else, keep-alives among it, is ignored while waiting for an answer.
    if ((cmd == CMD55_DATA || cmd == CMD55_DATA2) && len > 0)
        dl_play_block_55aa(p, payload, len);
    else if (cmd == CMD55_SOUND)
        audio55(p, payload, len);
}

// Sends one control request and reads until its answer; blocks met meanwhile are handled.
int exchange55(pelvar_play_t* p, uint16_t cmd, std::initializer_list<int32_t> words)
{
    if (sendWords(p, cmd, words) < 0)
        return failSession(p);
    for (;;) {
        // Data blocks answered during the wait are parsed but not asked for again; askAgain in the
        // batch makes up for them.
        if (!hnq_ra_recv(p->ra))
            return failSession(p);
        if (p->ra->rx_cmd == cmd)
            return 0;
        handle55(p, p->ra->rx_cmd, hnq_ra_payload(p->ra), p->ra->rx_len);
    }
}

int batch55(pelvar_play_t* p)
{
    int served = 0;
    hnq_msg_t m;
    bool last = false;
    // Each queued control message gets its own request and waits for its answer before the next.
    while (!last && hnq_thread_get(p->thread, &m, 1) == 0) {
        switch (m.type) {
        case MSG_SHOW_EX:
        case MSG_SHOW: {
            // The extended selection is sent as one mask, the OR of its two words.
            const int32_t mask = m.type == MSG_SHOW ? word(m, 0) : (word(m, 0) | word(m, 1));
            if (exchange55(p, CMD55_SHOW, {mask}) < 0)
                return -1;
            p->show_mask = mask;
            reseek(p);
            dl_play_clear_queues(p);
            break;
        }
        case MSG_AUDIO:
            if (exchange55(p, CMD55_AUDIO, {word(m, 0)}) < 0)
                return -1;
            p->audio_channel = word(m, 0);
            break;
        case MSG_SKIPP:
            // Only word 1, the value, goes out; the channel in word 0 has no place in this
            // request.
            if (exchange55(p, CMD55_SKIPP, {word(m, 1)}) < 0)
                return -1;
            break;
        case MSG_RATE:
            if (exchange55(p, CMD55_RATE, {ms1000(real(m))}) < 0)
                return -1;
            // The new rate is stored only after the recorder has answered. The queues are cleared
            // after it, so no frame paced at the old rate stays.
            p->rate = real(m);
            dl_play_clear_queues(p);
            break;
        case MSG_POS:
            if (exchange55(p, CMD55_POS, {p->date_id, ms1000(real(m))}) < 0)
                return -1;
            dl_play_clear_queues(p);
            // Generation-2 cameras skip single-unit elements until a three-unit element follows
            // the jump.
            for (int k = 0; k < p->cameras; ++k)
                p->slot[k].wait_params = 1;
            break;
        case MSG_STEP:
            if (exchange55(p, CMD55_STEP, {word(m, 0)}) < 0)
                return -1;
            p->rate = 0.0;
            dl_play_clear_queues(p);
            break;
        default:
            // -8 and -9 have no request on this protocol and end the batch. The requests served
            // before them still get their follow-up: the blocks their answers overtook were not
            // asked for again, and without it the recorder would have nothing left to send.
            last = true;
            continue;
        }
        ++served;
    }
    if (served == 0)
        return 0;
    // Restarting the count keeps the pacing reference from anchoring on blocks that answer
    // requests from before these changes; see the main loop.
    p->blocks_since = 0;
    return askAgain(p, CMD55_KEEPALIVE, CMD55_DATA);
}

// ---- 0x5AA5 ----------------------------------------------------------------------------------

int exchange5a(pelvar_play_t* p, const int32_t (&w)[11])
{
    // The eleven words of a change request make 44 bytes.
    uint8_t buf[44];
    for (int i = 0; i < 11; ++i)
        search_wire::put32(buf + 4 * i, static_cast<uint32_t>(w[i]), true);
    if (hnq_ra_send(p->ra, CMD5A_CHANGE, buf, sizeof buf) < 0)
        return failSession(p);
    for (;;) {
        if (!hnq_ra_recv(p->ra))
            return failSession(p);
        if (p->ra->rx_cmd == CMD5A_CHANGE)
            return 0;
        // Packets met while waiting are dispatched without flow control, so they neither wait nor
        // ask for more data.
        if (dl_play_dispatch_5aa5(p, p->ra->rx_cmd, hnq_ra_payload(p->ra), p->ra->rx_len, false) <
            0)
            return -1;
    }
}

int batch5a(pelvar_play_t* p)
{
    int served = 0;
    hnq_msg_t m;
    while (hnq_thread_get(p->thread, &m, 1) == 0) {
        // Every message counts as served, unknown ones too, so any message leads to askAgain.
        ++served;
        if (m.type == MSG_STEP) {
            // Steps go out without waiting for an answer. pending_steps counts the step answers
            // still due; while it is non-zero, data answers do not overwrite the rate.
            p->rate = 0.0;
            dl_play_reset_ref(p);
            if (sendWords(p, CMD5A_STEP, {word(m, 0)}) < 0)
                return failSession(p);
            ++p->pending_steps;
            continue;
        }
        int32_t w[11] = {};
        // Word layout: 0 the change mask, 1 rate, 2 position, 3 show mask, 4 skip mask, 5 audio
        // channel, 6 date id, 7–8 extended selection, 9 frames per speed, 10 skip mode. MSG_RATE
        // 2.0 gives w[0] = 1 and w[1] = 2000.
        switch (m.type) {
        case MSG_SKIP_MODE:
            w[0] = CHG_SKIP_MODE;
            w[10] = p->skip_mode = word(m, 0);
            break;
        case MSG_FPS:
            w[0] = CHG_FPS;
            p->frames_per_speed = real(m);
            w[9] = std::abs(ms1000(p->frames_per_speed));
            break;
        case MSG_SHOW_EX:
            // Under memory management every decoder is let go before the recorder switches
            // channels.
            if (p->memory_management.load())
                dl_play_release_decoders(p);
            w[0] = CHG_SHOW | CHG_SHOW_EX;
            w[3] = word(m, 0) | word(m, 1);
            w[7] = p->show0 = word(m, 0);
            w[8] = p->show1 = word(m, 1);
            p->show_mask = w[3];
            break;
        case MSG_SHOW:
            w[0] = CHG_SHOW;
            w[3] = word(m, 0);
            p->show_mask = w[3];
            break;
        case MSG_AUDIO:
            w[0] = CHG_AUDIO;
            w[5] = word(m, 0);
            p->audio_channel = w[5];
            break;
        case MSG_SKIPP:
            updateSkipMask(p, word(m, 0), word(m, 1));
            w[0] = CHG_SKIPP;
            w[4] = p->skip_mask;
            break;
        case MSG_RATE:
            w[0] = CHG_RATE;
            w[1] = ms1000(real(m));
            break;
        case MSG_POS:
            w[0] = CHG_POS;
            w[2] = ms1000(real(m));
            w[6] = p->date_id;
            break;
        default:
            continue;
        }
        if (exchange5a(p, w) < 0)
            return -1;
        const uint8_t* a = hnq_ra_payload(p->ra);
        const uint32_t alen = p->ra->rx_len;
        switch (m.type) {
        case MSG_SHOW_EX:
        case MSG_SHOW:
            reseek(p);
            dl_play_clear_queues(p);
            break;
        case MSG_RATE: {
            const double old = p->rate.load();
            const double now = real(m);
            const int32_t e = dl_play_earliest(p);
            // Pausing from play with a frame on screen sends a position request (mask, position at
            // byte 8, date id at byte 24) without waiting for it. Its later answer reaches the
            // loop's dispatch, which leaves it alone.
            if (now == 0.0 && old != 0.0 && e > 0) {
                // Pausing: the recorder goes back to the frame on screen.
                uint8_t buf[36] = {};
                search_wire::put32(buf, CHG_POS, true);
                search_wire::put32(buf + 8, static_cast<uint32_t>(e), true);
                search_wire::put32(buf + 24, static_cast<uint32_t>(p->date_id), true);
                if (hnq_ra_send(p->ra, CMD5A_CHANGE, buf, sizeof buf) < 0)
                    return failSession(p);
            }
            // Cleared before the new rate is stored, so pacing never applies the new rate to
            // frames queued at the old one.
            dl_play_clear_queues(p);
            p->rate = now;
            break;
        }
        case MSG_POS:
            dl_play_clear_queues(p);
            // A position answer that carries the CHG_POS bit in its first word and more than 28
            // bytes brings a new stream description from byte 28.
            if (alen > 28 && (be32(a) & CHG_POS))
                dl_play_set_description(p, a + 28, alen - 28);
            break;
        default:
            break;
        }
    }
    if (served == 0)
        return 0;
    return askAgain(p, CMD5A_KEEPALIVE, CMD5A_DATA);
}

void startSlots(pelvar_play_t* p, bool decodeThreads)
{
    // The session's camera count, clamped to 0..32. Every camera slot waits for parameters.
    p->cameras = std::clamp(static_cast<int>(p->ra->num_cam), 0, play_limits::kCameras);
    for (int k = 0; k < play_limits::kCameras; ++k) {
        p->slot[k].wait_params = 1;
        // Decode threads run for 0x5AA5 and for generation 3. Generation 2 decodes inline on the
        // play thread, but its audio slot still gets a thread.
        if (decodeThreads && k < p->cameras)
            dl_play_start_slot(p, k);
    }
    dl_play_start_slot(p, play_limits::kAudioSlot);
}

} // namespace

hnq_msg_t dl_play_message(int32_t type, int32_t keep, std::initializer_list<int32_t> args,
                          double value)
{
    hnq_msg_t msg{};
    msg.type = type;
    msg.keep = keep;
    int i = 0;
    // At most 12 arguments are stored, at data bytes 0..47. Any more are dropped, so they cannot
    // overwrite the double at data byte 48.
    for (int32_t a : args)
        if (i < 12)
            std::memcpy(msg.data + 4 * i++, &a, sizeof a);
    std::memcpy(msg.data + 48, &value, sizeof value);
    return msg;
}

void dl_play_set_description(pelvar_play_t* p, const uint8_t* words, uint32_t len)
{
    uint32_t d[play_limits::kDescriptionWords] = {};
    for (uint32_t i = 0; i < play_limits::kDescriptionWords && 4 * i + 4 <= len; ++i)
        d[i] = be32(words + 4 * i);
    // Word 0 becomes 2 when either of its low two bits is set, else 0.
    p->desc[0] = (d[0] & 3u) ? 2 : 0;
    p->desc[1] = static_cast<int32_t>(d[1]);
    // The highest set flag wins: 0x80000000 gives ADPCM even when the G711 bit is set too. With no
    // flag the code is 0.
    p->desc[2] = (d[2] & 0x80000000u)   ? HNQ_CODEC_ADPCM
                 : (d[2] & 0x40000000u) ? HNQ_CODEC_G711
                 : (d[2] & 0x20000000u) ? HNQ_CODEC_G723
                                        : 0;
    // The other words are kept raw. The audio thread reads word 3 as its rate; words 64–71 and
    // 72–79 are the widths and heights of indexed video.
    for (int i = 3; i < play_limits::kDescriptionWords; ++i)
        p->desc[i] = static_cast<int32_t>(d[i]);
}

void dl_play_store_time(pelvar_play_t* p, int32_t date, int32_t ms)
{
    p->cur_date = date;
    p->cur_ms = ms;
    {
        std::lock_guard<std::mutex> l(p->time_lock);
        // The record is built under time_lock because the callback receives its address, not a
        // copy.
        p->cur_time = dl_live_time_of(date, ms);
    }
    // Only a change of millisecond notifies; a date change with the same millisecond does not.
    if (ms != p->last_ms) {
        p->last_ms = ms;
        dl_module_notify(p, CB_PELVAR_PLAY_TIME, reinterpret_cast<intptr_t>(&p->cur_time));
    }
}

void dl_play_block_55aa(pelvar_play_t* p, const uint8_t* b, uint32_t len)
{
    if (len < 16)
        return;
    // Header: le16 element count, le16 no-data value, le32 date, le32 ms, le32 rate in
    // thousandths. 4000 gives 4.0, and -1000 reverse at 1.0.
    const int count = le16(b);
    const int32_t nodata = le16(b + 2);
    const int32_t date = static_cast<int32_t>(le32(b + 4));
    const int32_t ms = static_cast<int32_t>(le32(b + 8));
    p->rate = static_cast<int32_t>(le32(b + 12)) / 1000.0;
    // Stored before the elements are parsed, so generation-3 frames take this block's time.
    p->cur_date = date;
    p->cur_ms = ms;
    size_t at = 16;
    const bool gen2 = p->ra->gen == 2;
    for (int i = 0; i < count && at < len; ++i) {
        size_t used = 0;
        const bool ok =
            gen2 ? element2(p, b + at, len - at, used) : element3(p, b + at, len - at, used);
        if (!ok || used == 0)
            break; // an element that does not fit ends the block
        at += used;
    }
    storeNodata(p, nodata);
    dl_play_store_time(p, date, ms);
    ++p->blocks_since;
}

int dl_play_dispatch_5aa5(pelvar_play_t* p, uint16_t cmd, const uint8_t* a, uint32_t len,
                          bool flowControl)
{
    // Commands 0x0460–0x047F are video, 0x04A0–0x04BF indexed video, 0x04C0–0x04DF audio and
    // 0x04E0–0x04FF text, with the channel in the low bits. 0x0465 is camera 5's video, and 0x04C3
    // audio of channel 3.
    const bool video = cmd >= 0x0460 && cmd <= 0x047F;
    if (video || (cmd >= 0x04A0 && cmd <= 0x04DF)) {
        const int c = cmd & 31;
        const int range = video ? 0 : cmd < 0x04C0 ? 1 : 2; // video, indexed video, audio
        if (c >= p->cameras)
            return 0;
        // Video header of 16 bytes: be32 ms, be16 width and height, key at byte 8, flags at 11,
        // hint at 12, and a shown flag at 13, where 0 hides the frame.
        if (range == 0 && len >= 16) {
            play_frame_t* f = dl_play_frame_new(static_cast<int>(len - 16));
            if (!f)
                return 0;
            std::memcpy(f->data(), a + 16, len - 16);
            f->ms = static_cast<int32_t>(be32(a));
            f->width = be16(a + 4);
            f->height = be16(a + 6);
            f->key = a[8] ? 1 : 0;
            f->flags = a[11];
            f->hint = a[12];
            f->hidden = a[13] ? 0 : 1;
            f->rate = p->rate.load();
            p->slot[c].codec_type = (a[11] & 3) ? 2 : 0;
            p->slot[c].hint = a[12];
            dl_play_queue(p, c, f);
        } else if (range == 1 && len >= 12) {
            play_frame_t* f = dl_play_frame_new(static_cast<int>(len - 12));
            if (!f)
                return 0;
            std::memcpy(f->data(), a + 12, len - 12);
            f->ms = static_cast<int32_t>(be32(a));
            f->key = a[4] ? 1 : 0;
            const int res = a[5];
            // Past the description's eight sizes the picture size is unknown.
            f->width = res < 8 ? p->desc[64 + res].load() : 0;
            f->height = res < 8 ? p->desc[72 + res].load() : 0;
            f->hidden = a[8] ? 0 : 1;
            f->rate = p->rate.load();
            dl_play_queue(p, c, f);
        } else if (range == 2 && len >= 4 && c == p->audio_channel.load()) {
            // Only the selected audio channel is queued. After its be32 time the data is cut into
            // five equal pieces 200 ms apart: 1004 bytes give 200-byte pieces at ms, ms+200 …
            // ms+800. Remainder bytes are dropped, and fewer than 5 data bytes queue nothing.
            const uint32_t piece = (len - 4) / play_limits::kAudioPieces;
            const int32_t ms = static_cast<int32_t>(be32(a));
            for (int i = 0; piece && i < play_limits::kAudioPieces; ++i) {
                play_frame_t* f = dl_play_frame_new(static_cast<int>(piece));
                if (!f)
                    continue;
                std::memcpy(f->data(), a + 4 + piece * i, piece);
                f->ms = ms + play_limits::kAudioPieceMs * i;
                f->channel = c;
                f->rate = p->rate.load();
                dl_play_queue(p, play_limits::kAudioSlot, f);
            }
        }
        return 0;
    }
    if (cmd >= 0x04E0 && cmd <= 0x04FF) {
        const int c = cmd - 0x04E0;
        if (c >= p->cameras || len < 4)
            return 0;
        play_frame_t* f = dl_play_frame_new(static_cast<int>(len - 4));
        if (!f)
            return 0;
        std::memcpy(f->data(), a + 4, len - 4);
        f->ms = static_cast<int32_t>(be32(a));
        f->text = 1;
        f->rate = p->rate.load();
        dl_play_queue(p, c, f);
        return 0;
    }
    // Data and step answers: be32 no-data, date at byte 4, ms at 8, rate in thousandths at 12.
    if ((cmd != CMD5A_DATA && cmd != CMD5A_STEP) || len < 16)
        return 0;
    storeNodata(p, static_cast<int32_t>(be32(a)));
    const int32_t ms = static_cast<int32_t>(be32(a + 8));
    if (p->pending_steps == 0)
        p->rate = static_cast<int32_t>(be32(a + 12)) / 1000.0;
    if (cmd == CMD5A_STEP && p->pending_steps > 0)
        --p->pending_steps;
    dl_play_store_time(p, static_cast<int32_t>(be32(a + 4)), ms);
    // Only the main loop's data answers while playing wait and ask again, one request per answer,
    // so the prefetch count stays in flight.
    if (flowControl && cmd == CMD5A_DATA && p->rate.load() != 0.0) {
        const double now = dl_play_now();
        // The first data answer with a positive time anchors the reference, as does one that finds
        // the anchor in the future.
        if ((p->ref_stream.load() < 0 || p->ref_local.load() > now) && ms > 0) {
            p->ref_stream = ms;
            p->ref_local = now;
        }
        const int d = dl_play_delay(p, ms);
        const int32_t earliest = dl_play_earliest(p);
        const int e = earliest ? dl_play_delay(p, earliest) : d;
        // With 500 ms buffering, an answer due in 700 ms sleeps 200 ms. Beyond 499 ms ahead, or
        // not ahead at all, the buffer-based wait is used instead.
        const int ahead = d - p->buffering.load();
        if (ahead >= 1 && ahead <= 499)
            hnq_thread_sleep(p->thread, ahead);
        else
            dl_play_buffering_wait(p);
        // The reference is dropped when this answer is more than 3 s ahead or the screen is more
        // than 1 s late; the next answer anchors anew.
        if (d > play_limits::kTooFarAheadMs || e < play_limits::kTooLateMs)
            dl_play_reset_ref(p);
        if (sendWords(p, CMD5A_DATA, {}) < 0)
            return failSession(p);
    }
    // An optional word at byte 16 is notified when it changes to a non-zero value.
    if (len > 19) {
        const int32_t v = static_cast<int32_t>(be32(a + 16));
        if (v != p->last_devval) {
            p->last_devval = v;
            if (v != 0)
                dl_module_notify(p, CB_PELVAR_PLAY_INFO, v);
        }
    }
    return 0;
}

int dl_play_loop_5aa5(pelvar_play_t* p)
{
    // Posted before the start request, so the first batch sends them on the running session.
    queueSelection(p);
    if (p->frames_per_speed > 0)
        postSelf(p, MSG_FPS, 0, {}, p->frames_per_speed);
    if (p->skip_mode != 0)
        postSelf(p, MSG_SKIP_MODE, 0, {p->skip_mode});
    if (sendWords(p, CMD5A_START,
                  {p->date_id, ms1000(p->start_pos), ms1000(p->rate.load()), -1, p->skip_mask,
                   p->audio_channel.load(), p->erec_only}) < 0 ||
        !hnq_ra_recv(p->ra) || p->ra->rx_cmd != CMD5A_START)
        return failSession(p);
    const uint32_t len = p->ra->rx_len;
    // The description starts at byte 8 of the start answer, and a shorter answer gives an empty
    // one.
    dl_play_set_description(p, hnq_ra_payload(p->ra) + std::min<uint32_t>(len, 8),
                            len > 8 ? len - 8 : 0);
    startSlots(p, true);
    dl_play_reset_ref(p);
    p->prefetch = play_limits::kPrefetch;
    p->pending_steps = 0;
    p->nodata = -1;
    p->last_nodata = -1;
    dl_module_notify(p, CB_PELVAR_PLAY_NODATA, -1);
    if (askAgain(p, CMD5A_KEEPALIVE, CMD5A_DATA) < 0)
        return -1;
    while (!hnq_thread_stopping(p->thread)) {
        if (batch5a(p) < 0)
            return -1;
        notifyRate(p);
        if (!hnq_ra_recv(p->ra))
            return failSession(p);
        if (dl_play_dispatch_5aa5(p, p->ra->rx_cmd, hnq_ra_payload(p->ra), p->ra->rx_len, true) < 0)
            return -1;
        // Paused with no step answers due, the loop waits 200 ms and keeps the session alive.
        if (p->rate.load() == 0.0 && p->pending_steps == 0) {
            hnq_thread_sleep(p->thread, play_limits::kPausedWaitMs);
            if (sendWords(p, CMD5A_KEEPALIVE, {}) < 0)
                return failSession(p);
        }
    }
    return 0;
}

int dl_play_loop_55aa(pelvar_play_t* p)
{
    queueSelection(p);
    if (sendWords(p, CMD55_START,
                  {p->date_id, ms1000(p->start_pos), ms1000(p->rate.load()), 0, 0, p->skip_mask}) <
            0 ||
        !hnq_ra_recv(p->ra) || p->ra->rx_cmd != CMD55_START)
        return failSession(p);
    // The posted position is what starts the data flow here: batch55 serves it, and its askAgain
    // sends the first data requests.
    postSelf(p, MSG_POS, 0, {}, p->start_pos);
    p->nodata = 0xffff;
    p->last_nodata = 0xffff;
    dl_module_notify(p, CB_PELVAR_PLAY_NODATA, 0xffff);
    startSlots(p, p->ra->gen == 3);
    dl_play_reset_ref(p);
    while (!hnq_thread_stopping(p->thread)) {
        if (batch55(p) < 0)
            return -1;
        notifyRate(p);
        if (!hnq_ra_recv(p->ra))
            return failSession(p);
        const uint16_t cmd = p->ra->rx_cmd;
        const uint8_t* a = hnq_ra_payload(p->ra);
        const uint32_t len = p->ra->rx_len;
        if (cmd == CMD55_DATA) {
            if (len > 0)
                dl_play_block_55aa(p, a, len);
            const double now = dl_play_now();
            const int32_t ms = p->cur_ms.load();
            // Anchors only after more than prefetch blocks since the last control batch. With the
            // default 3 that is the fourth block, the first to answer a request made after the
            // change.
            if ((p->ref_stream.load() < 0 || p->ref_local.load() > now) && ms > 0 &&
                p->blocks_since > p->prefetch) {
                p->ref_stream = ms;
                p->ref_local = now;
            }
            const int d = dl_play_delay(p, ms);
            // A block more than 5 s off the reference resets it, and the next block anchors anew.
            if (d > play_limits::kReanchorMs || d < -play_limits::kReanchorMs)
                dl_play_reset_ref(p);
            dl_play_buffering_wait(p);
            // Each answered block is asked for again, keeping the requests in flight.
            if (sendWords(p, CMD55_DATA, {1}) < 0)
                return failSession(p);
        } else if (cmd == CMD55_KEEPALIVE) {
            // Keep-alives are returned only while paused.
            if (p->rate.load() == 0.0 && sendWords(p, CMD55_KEEPALIVE, {}) < 0)
                return failSession(p);
        } else if (cmd == CMD55_SOUND) {
            audio55(p, a, len);
        }
        // Paused, each packet is followed by a 200 ms wait.
        if (p->rate.load() == 0.0)
            hnq_thread_sleep(p->thread, play_limits::kPausedWaitMs);
    }
    return 0;
}
