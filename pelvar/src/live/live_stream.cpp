// The session thread's stream loop of a live handle on 0x5AA5 devices: starting the streams,
// carrying the exports' requests, and dispatching what the device sends to the channel slots,
// the events and the notify callback.

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "live_dvrs.h"
#include "live_older.h"
#include "live_record.h"
#include "pelvar_live.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Reasons of the stream loop.
constexpr int kReasonWatchStart = 75;
// Set by dl_live_stream when the session is not a dvrs session and its framing is neither 0x5AA5
// nor 0x55AA.
constexpr int kReasonNotSupported = 71;

// The longest a pass waits for a packet before it looks at the ring, the timers and the stop
// flag again.
constexpr int kPassWaitMs = 100;
// The longest a stop waits for the device's answer to 0x0302; the stop gives the whole session
// thread a second.
constexpr int kStopAnswerMs = 500;

// Reads four bytes as a big-endian unsigned word, the order of the fixed fields of the 0x5AA5
// packets; for example 00 00 01 02 gives 258.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Big-endian 16-bit read; p[0] is promoted to int before the shift, so nothing is lost until the
// final cast.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The inverse of be32: writes v most significant byte first.
void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Packs each word big-endian into a 32-byte buffer, which has room for eight words (the longest
// call here passes six). An empty list sends a null payload of length 0.
int sendWords(hnq_ra_t* s, uint16_t cmd, std::initializer_list<uint32_t> words)
{
    uint8_t buf[32];
    size_t n = 0;
    for (uint32_t w : words) {
        putBe32(buf + n, w);
        n += 4;
    }
    return hnq_ra_send(s, cmd, n ? buf : nullptr, static_cast<uint32_t>(n));
}

// num_cam is clamped to 0..kCameras, so a device that reports more cameras than there are slots
// never indexes past the channel arrays, and a negative count gives 0.
int channelCount(const pelvar_live_t* l)
{
    return std::clamp(static_cast<int>(l->ra->num_cam), 0, live_limits::kCameras);
}

pelvar_time_t timeOf(int32_t date, int32_t ms)
{
    return dl_live_time_of(date, ms);
}

// Takes the failure's reason over through dl_module_take_session_reason and returns the loop's
// failure value, so callers can write return fail(l).
int fail(pelvar_live_t* l)
{
    dl_module_take_session_reason(l);
    return -1;
}

} // namespace

// The callback is loaded once; with none set, or when dl_module_enter refuses, nothing is
// reported, and dl_module_leave is only called after a successful enter.
void dl_live_event(pelvar_live_t* l, const pelvar_time_t& when, int type, int index,
                   const char* text)
{
    pelvar_event_cb cb = l->event_cb.load();
    if (!cb || !dl_module_enter(l))
        return;
    cb(l->event_user.load(), &when, type, index, text);
    dl_module_leave(l);
}

namespace {

void sendEvent(pelvar_live_t* l, const pelvar_time_t& when, int type, int index, const char* text)
{
    dl_live_event(l, when, type, index, text);
}

// Stores stream capabilities; sizesWide: the 0x0306 form (64 u16 sizes), else 8 u32 sizes.
void storeCaps(pelvar_live_t* l, const uint8_t* p, size_t n, bool sizesWide)
{
    // Copying into a zeroed 512-byte buffer lets a short payload read as zeros instead of past its
    // end; bytes beyond 512 are ignored. Layout: four head words at 0..15, 60 rate words at
    // 16..255, sizes from 256.
    uint8_t buf[512] = {};
    std::memcpy(buf, p, std::min(n, sizeof buf));
    l->caps_flags = be32(buf);
    l->caps_param = be32(buf + 4);
    l->caps_audio = be32(buf + 8);
    l->caps_audio_rate = static_cast<int32_t>(be32(buf + 12));
    for (int i = 0; i < 60; ++i)
        l->rate_table[i] = static_cast<int32_t>(be32(buf + 16 + 4 * i));
    // Both tables are cleared first so the entries the narrow form leaves unfilled give 0, since
    // frameHead indexes up to 64 entries.
    std::memset(l->width_table, 0, sizeof l->width_table);
    std::memset(l->height_table, 0, sizeof l->height_table);
    // Wide form: 64 u16 widths at 256..383 and 64 u16 heights at 384..511; narrow form: 8 u32
    // widths at 256..287 and 8 u32 heights at 288..319.
    if (sizesWide) {
        for (int i = 0; i < 64; ++i) {
            l->width_table[i] = be16(buf + 256 + 2 * i);
            l->height_table[i] = be16(buf + 384 + 2 * i);
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            l->width_table[i] = static_cast<int32_t>(be32(buf + 256 + 4 * i));
            l->height_table[i] = static_cast<int32_t>(be32(buf + 288 + 4 * i));
        }
    }
}

// Either of the two low bits of caps_flags gives kind 2, otherwise 0; prepare passes it to
// dl_live_start_slot for every video slot.
int videoKind(const pelvar_live_t* l)
{
    return (l->caps_flags & 3u) ? 2 : 0;
}

// The top three bits are tested in the order 31, 30, 29 and the first set one wins; for example
// 0x60000000 has bits 30 and 29 and gives 256.
int audioKind(const pelvar_live_t* l)
{
    const uint32_t audio = l->caps_audio.load();
    if (audio & 0x80000000u)
        return 1024;
    if (audio & 0x40000000u)
        return 256;
    if (audio & 0x20000000u)
        return 512;
    return 0;
}

// Milliseconds of the session thread's own steady clock (the status deadlines and timers).
double steadyMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are combined in doubles, so fractions of a millisecond are kept for
    // the deadlines.
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

} // namespace

// ---- Dispatch of one received packet -----------------------------------------------------------

namespace {

// Tests the channel's bit in dl_live_loss_mask; while it is set, videoFrame drops the channel's
// frames and makes it wait for a key frame.
bool lossBits(const pelvar_live_t* l, uint32_t bit)
{
    return (dl_live_loss_mask(l) & bit) != 0;
}

// The frame facts of either header form; rate in thousandths of a frame a second.
struct FrameHead
{
    int32_t width = 0, height = 0, rate = 0, extra = 0;
};

// The second form carries width and height as u16 at 4 and 6, whole frames a second at 9 (scaled
// by 1000 here) and the extra byte at 10. The first form carries indexes into the tables storeCaps
// filled: size index at 5, rate index at 6, extra at 7.
FrameHead frameHead(const pelvar_live_t* l, const uint8_t* p, bool second)
{
    FrameHead h;
    if (second) {
        h.width = be16(p + 4);
        h.height = be16(p + 6);
        h.rate = p[9] * 1000;
        h.extra = p[10];
        return h;
    }
    // The signed casts turn bytes 128..255 into negative indexes, which the range checks below map
    // to 0.
    const int res = static_cast<int8_t>(p[5]);
    const int rate = static_cast<int8_t>(p[6]);
    // Indexes beyond the tables give 0 rather than a neighbour's value.
    h.rate = rate >= 0 && rate < 60 ? l->rate_table[rate] : 0;
    if (res >= 0 && res < 64) {
        h.width = l->width_table[res];
        h.height = l->height_table[res];
    }
    h.extra = p[7];
    return h;
}

// The first form has an 8-byte head and the second a 16-byte head; a frame needs at least one data
// byte, and channels at or beyond channelCount are dropped. n lies in 0..31 because dispatch takes
// it from a 32-command range.
void videoFrame(pelvar_live_t* l, int n, const uint8_t* p, uint32_t len, bool second)
{
    const uint32_t head = second ? 16 : 8;
    if (n >= channelCount(l) || len < head + 1)
        return;
    const uint32_t bit = 1u << n;
    // The first word is the frame's time in milliseconds of the day; its date comes from the
    // latest status report.
    const int32_t t = static_cast<int32_t>(be32(p));
    const bool key = (second ? p[8] : p[4]) != 0;
    const int length = static_cast<int>(len - head);
    const FrameHead fh = frameHead(l, p, second);
    // Recording comes before the show and loss checks, so hidden or lost channels are still
    // recorded. The rate is passed in whole frames: 25000 thousandths gives 25.
    if (dl_live_rec_on(l))
        dl_live_rec_video(l, n, key, fh.rate / 1000, fh.width, fh.height, l->current_date, t,
                          p + head, length);
    // The order matters: a key frame clears key_wait, but a hidden or lost channel sets it again
    // right after, so a channel reaches its slot only from a key frame that arrives while it is
    // shown and not lost.
    if (key)
        l->key_wait[n] = 0;
    const bool lost = lossBits(l, bit);
    if (!(l->show_mask.load() & bit) || lost)
        l->key_wait[n] = 1;
    if (lost || l->key_wait[n])
        return;
    // Only frames that reach a slot move the anchor.
    dl_live_anchor(l, t);
    // A failed allocation drops the frame without a report.
    live_frame_t* f = dl_live_frame_new(length, live_limits::kFramePadding);
    if (!f)
        return;
    f->date = l->current_date;
    f->time = t;
    f->key = key ? 1 : 0;
    f->channel = n;
    f->width = fh.width;
    f->height = fh.height;
    f->rate = fh.rate;
    f->extra = fh.extra;
    // Only the second form carries the slot's kind and decimation, at bytes 11 and 12, inside its
    // 16-byte head.
    if (second) {
        live_slot_t& s = l->slot[n];
        s.kind = (p[11] & 3u) ? 2 : 0;
        s.decimate = p[12];
    }
    std::memcpy(f->data(), p + head, static_cast<size_t>(length));
    dl_live_append(l, n, f);
}

// The 8-byte head holds the time word; the channel is checked against the camera count, and every
// audio frame goes to kAudioSlot with its channel kept in the frame.
void audioFrame(pelvar_live_t* l, int n, const uint8_t* p, uint32_t len)
{
    if (len < 9 || n >= channelCount(l))
        return;
    uint32_t length = len - 8;
    // Trailing zero bytes are the device's padding.
    while (length > 0 && p[8 + length - 1] == 0)
        --length;
    if (length == 0)
        return;
    if (dl_live_rec_on(l))
        dl_live_rec_audio(l, n, l->current_date, static_cast<int32_t>(be32(p)), p + 8,
                          static_cast<int>(length));
    live_frame_t* f = dl_live_frame_new(static_cast<int>(length), live_limits::kFramePadding);
    if (!f)
        return;
    f->date = l->current_date;
    f->time = static_cast<int32_t>(be32(p));
    f->channel = n;
    std::memcpy(f->data(), p + 8, length);
    dl_live_append(l, live_limits::kAudioSlot, f);
}

// The text follows an 8-byte head whose first word is the time; exactly 8 bytes give an empty
// text, which the recording treats as the end of the collected one. Each text is reported as event
// type 3 with the channel as index.
void textInput(pelvar_live_t* l, int n, const uint8_t* p, uint32_t len)
{
    if (len < 8)
        return;
    char text[dl_limits::kTextField];
    dl_copy_wire_text(text, sizeof text, p + 8, len - 8);
    if (dl_live_rec_on(l))
        dl_live_rec_text(l, n, l->current_date, static_cast<int32_t>(be32(p)), text);
    sendEvent(l, timeOf(l->current_date, static_cast<int32_t>(be32(p))), 3, n, text);
}

} // namespace

// Reports one event per bit for the first count bits, count clamped to 0..32; with every set, all
// bits are reported, otherwise only bits that differ between before and after, with the after bit
// as the text. For example before 0101, after 0110, count 4 gives index 0 with "0" and index 1
// with "1".
void dl_live_mask_events(pelvar_live_t* l, const pelvar_time_t& when, int type, int count,
                         uint32_t before, uint32_t after, bool every)
{
    count = std::clamp(count, 0, 32);
    for (int i = 0; i < count; ++i) {
        const uint32_t bit = 1u << i;
        if (!every && !((before ^ after) & bit))
            continue;
        sendEvent(l, when, type, i, (after & bit) ? "1" : "0");
    }
}

namespace {

void maskEvents(pelvar_live_t* l, const pelvar_time_t& when, int type, int count, uint32_t before,
                uint32_t after, bool every)
{
    dl_live_mask_events(l, when, type, count, before, after, every);
}

// Row f of health_flags is taken from the event mask named by order[f], each camera bit becoming a
// byte 0 or 1; used when a status report is too short to carry its own health masks.
void healthFlagsFromMasks(pelvar_live_t* l)
{
    const int order[8] = {LIVE_EV4, LIVE_EV6, LIVE_EV7,  LIVE_EV2,
                          LIVE_EV1, LIVE_EV8, LIVE_EV22, LIVE_EV5};
    for (int f = 0; f < 8; ++f) {
        const uint32_t m = l->event_mask[order[f]].load();
        for (int c = 0; c < live_limits::kCameras; ++c)
            l->health_flags[f][c] = (m >> c) & 1u;
    }
}

} // namespace

// The framing-aware reader shadows be32 so the same parser serves 0x55AA answers. Head: count,
// value A, value B, capacity in millions, value D in tenths; each entry is state, two sizes in
// millions, and three more words.
void dl_live_storage(pelvar_live_t* l, const uint8_t* p, uint32_t len, hnq_framing_t framing)
{
    auto be32 = [framing](const uint8_t* q) { return hnq_ra_get_word(framing, q); };
    if (len < 20)
        return;
    const uint32_t n = be32(p);
    // A count the payload cannot hold is a malformed answer.
    if (n > (len - 20) / 24)
        return;
    pelvar_sd_info_t& sd = l->sd;
    // The arrays are replaced only when the count changes or none exist; at least one element is
    // allocated, so a count of 0 still leaves state non-null as the mark of a valid answer. Any
    // failed allocation frees all of them, sets count -1 and skips the notify.
    if (static_cast<int32_t>(n) != sd.count || !sd.state) {
        dl_live_free_storage(sd);
        const size_t k = std::max<size_t>(n, 1);
        sd.state = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        sd.size1 = static_cast<double*>(std::calloc(k, sizeof(double)));
        sd.size2 = static_cast<double*>(std::calloc(k, sizeof(double)));
        sd.item3 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        sd.item4 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        sd.item5 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        sd.count = static_cast<int32_t>(n);
        if (!sd.state || !sd.size1 || !sd.size2 || !sd.item3 || !sd.item4 || !sd.item5) {
            dl_live_free_storage(sd);
            sd.count = -1;
            return;
        }
    }
    sd.value_a = be32(p + 4);
    sd.value_b = be32(p + 8);
    sd.capacity = double(be32(p + 12)) * 1e6;
    sd.value_d = double(be32(p + 16)) / 10.0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = p + 20 + 24 * i;
        sd.state[i] = static_cast<int32_t>(be32(e));
        sd.size1[i] = double(be32(e + 4)) * 1e6;
        sd.size2[i] = double(be32(e + 8)) * 1e6;
        sd.item3[i] = static_cast<int32_t>(be32(e + 12));
        sd.item4[i] = static_cast<int32_t>(be32(e + 16));
        sd.item5[i] = static_cast<int32_t>(be32(e + 20));
    }
    // The 0x55AA answer has no value C.
    if (framing == HNQ_FRAMING_5AA5)
        sd.value_c = len >= 24 + 24 * n ? static_cast<int32_t>(be32(p + 20 + 24 * n)) : 55;
    // The callback receives a pointer into the handle, not a copy; the arrays it points at are
    // replaced when a later answer brings a different count.
    dl_module_notify(l, CB_PELVAR_SD_INFO, reinterpret_cast<intptr_t>(&sd));
}

namespace {

// Storage answer: N devices of 24 bytes each after a 20-byte head.
void storage(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    dl_live_storage(l, p, len, HNQ_FRAMING_5AA5);
}

} // namespace

// Converts seconds since the epoch to UTC calendar fields with full years and 1-based months;
// negative seconds are clamped to the epoch itself. gmtime_r writes into the local tm, not shared
// storage.
pelvar_time_t dl_live_utc_of(int32_t seconds)
{
    const time_t t = seconds < 0 ? 0 : seconds;
    tm parts{};
    gmtime_r(&t, &parts);
    pelvar_time_t out{};
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return out;
}

namespace {

// Health answer: M items of 8 bytes after a 24-byte head, then optional words and masks.
void health(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    // Head: flags, values A and B in millions, first and last recorded times as UTC seconds, and
    // the item count M at byte 20; each item is two words.
    if (len < 24)
        return;
    const uint32_t m = be32(p + 20);
    // Rejects an M the payload cannot hold without multiplying: len 40 allows (40 - 24) / 8 = 2
    // items.
    if (m > (len - 24) / 8)
        return;
    pelvar_health_t& h = l->health;
    // Same rule as the storage arrays: replaced only when M changes or none exist, at least one
    // element, and count -1 with no notify when any allocation fails.
    if (static_cast<int32_t>(m) != h.count || !h.item0) {
        dl_live_free_health(h);
        const size_t k = std::max<size_t>(m, 1);
        h.item0 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        h.item7 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        h.size1 = static_cast<double*>(std::calloc(k, sizeof(double)));
        h.size2 = static_cast<double*>(std::calloc(k, sizeof(double)));
        h.item3 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        h.item4 = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        h.count = static_cast<int32_t>(m);
        if (!h.item0 || !h.item7 || !h.size1 || !h.size2 || !h.item3 || !h.item4) {
            dl_live_free_health(h);
            h.count = -1;
            return;
        }
    }
    for (int f = 0; f < 8; ++f)
        h.channel_flags[f] = l->health_flags[f];
    h.flags = static_cast<int32_t>(be32(p));
    h.value_a = double(be32(p + 4)) * 1e6;
    h.value_b = double(be32(p + 8)) * 1e6;
    h.first_recorded = dl_live_utc_of(static_cast<int32_t>(be32(p + 12)));
    h.last_recorded = dl_live_utc_of(static_cast<int32_t>(be32(p + 16)));
    for (uint32_t i = 0; i < m; ++i) {
        h.item0[i] = static_cast<int32_t>(be32(p + 24 + 8 * i));
        h.item7[i] = static_cast<int32_t>(be32(p + 28 + 8 * i));
    }
    // Each further word is taken when it is there; an answer may end after the first.
    const uint32_t tail = 24 + 8 * m;
    // value_f defaults to 55 and value_e to 0 when their words are missing; the eight camera masks
    // are taken only when all 32 bytes after those two words are present.
    h.value_f = len >= tail + 4 ? static_cast<int32_t>(be32(p + tail)) : 55;
    h.value_e = len >= tail + 8 ? static_cast<int32_t>(be32(p + tail + 4)) : 0;
    if (len >= tail + 8 + 32) {
        // Word w of the tail sets row order[w]; for example the fourth word sets row 4 and the
        // fifth row 3.
        const int order[8] = {0, 1, 2, 4, 3, 6, 5, 7}; // flags of H+0 .. H+28
        for (int w = 0; w < 8; ++w) {
            const uint32_t mask = be32(p + tail + 8 + 4 * w);
            for (int c = 0; c < live_limits::kCameras; ++c)
                l->health_flags[order[w]][c] = (mask >> c) & 1u;
        }
    }
    // The latest storage answer is folded in; per-device sizes are copied for min(sd.count,
    // h.count) entries, and sd.count -1 copies none, leaving the rest as the previous answer or
    // calloc left them.
    const pelvar_sd_info_t& sd = l->sd;
    h.sd_value_a = sd.value_a;
    h.sd_value_b = sd.value_b;
    h.sd_value_d = sd.value_d;
    if (sd.state) {
        const int k = std::min(std::max(sd.count, 0), h.count);
        for (int i = 0; i < k; ++i) {
            h.size1[i] = sd.size1[i];
            h.size2[i] = sd.size2[i];
            h.item3[i] = sd.item3[i];
            h.item4[i] = sd.item4[i];
        }
    }
    dl_module_notify(l, CB_PELVAR_HEALTH, reinterpret_cast<intptr_t>(&h));
}

void deviceClock(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    // dl_copy_wire_text bounds the copy to 64 bytes; a text of 18 characters or fewer cannot hold
    // the 19 of YYYY/MM/DD HH:MM:SS and is ignored.
    char text[64];
    dl_copy_wire_text(text, sizeof text, p, len);
    if (std::strlen(text) <= 18)
        return;
    pelvar_time_t& t = l->dvr_time;
    // The time is cleared first, so fields sscanf cannot parse stay 0.
    t = pelvar_time_t{};
    std::sscanf(text, "%04d/%02d/%02d %02d:%02d:%02d", &t.year, &t.month, &t.day, &t.hour,
                &t.minute, &t.second);
    dl_module_notify(l, CB_PELVAR_DVR_TIME, reinterpret_cast<intptr_t>(&t));
}

// After a count word, each record is a 24-byte head (code, six u16 values at 4..15, a value at 16,
// text length at 20) followed by its text. The loop stops at the count, when fewer than 24 bytes
// are left, or at a text that overruns; earlier records are still reported.
void eventRecords(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 4)
        return;
    const uint32_t count = be32(p);
    uint32_t at = 4;
    pelvar_event_record_t r;
    // at never passes len, because each step adds only a text length already checked against what
    // is left, so len - at cannot wrap.
    for (uint32_t i = 0; i < count && len - at >= 24; ++i) {
        const uint8_t* e = p + at;
        const uint32_t textLen = be32(e + 20);
        if (textLen > len - at - 24)
            break;
        std::memset(&r, 0, sizeof r);
        r.code = static_cast<int32_t>(be32(e));
        for (int k = 0; k < 6; ++k)
            r.values[k] = be16(e + 4 + 2 * k);
        r.value = static_cast<int32_t>(be32(e + 16));
        // The text is cut to the size of r.text; when it fills r.text there is no terminating
        // zero, and text_length gives the length kept.
        const uint32_t kept = std::min<uint32_t>(textLen, sizeof r.text);
        std::memcpy(r.text, e + 24, kept);
        r.text_length = static_cast<int32_t>(kept);
        dl_module_notify(l, CB_PELVAR_EVENT_RECORD, reinterpret_cast<intptr_t>(&r));
        at += 24 + textLen;
    }
}

// The payload must be one string whose only zero byte is its last (else reason 83), must contain
// "dll:" (else 84), and must yield all four fields of up to 255 characters (else 85). The result
// is 1 for a dll naming win32.7z, 0 for rs.dll, and -1 otherwise with no reason set.
int setupKind(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    const void* end = std::memchr(p, 0, len);
    if (!end || static_cast<const uint8_t*>(end) + 1 != p + len) {
        dl_module_set_reason(l, 83, nullptr, 0);
        return -1;
    }
    const char* text = reinterpret_cast<const char*>(p);
    if (!std::strstr(text, "dll:")) {
        dl_module_set_reason(l, 84, nullptr, 0);
        return -1;
    }
    char dll[256] = {}, conf[256] = {}, img[256] = {}, log[256] = {};
    std::sscanf(text, "dll:%255s conf:%255s img:%255s log:%255s", dll, conf, img, log);
    if (!dll[0] || !conf[0] || !img[0] || !log[0]) {
        dl_module_set_reason(l, 85, nullptr, 0);
        return -1;
    }
    if (std::strstr(dll, "win32.7z"))
        return 1;
    return std::strstr(dll, "rs.dll") ? 0 : -1;
}

// Five signed bytes per channel come first, then optionally two more per channel after all the
// fives; with 4 channels, 20 bytes give the basic values and 28 bytes add values 5 and 6 from
// bytes 20..27.
void colourTable(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    const uint32_t channels = static_cast<uint32_t>(channelCount(l));
    if (len < 5 * channels)
        return;
    const bool more = len >= 7 * channels && len > 5 * channels;
    for (uint32_t n = 0; n < channels; ++n) {
        pelvar_color_t c{};
        for (int v = 0; v < 5; ++v)
            c.value[v] = static_cast<int8_t>(p[5 * n + v]);
        if (more) {
            c.value[5] = static_cast<int8_t>(p[5 * channels + 2 * n]);
            c.value[6] = static_cast<int8_t>(p[5 * channels + 2 * n + 1]);
        }
        dl_live_store_color(l, static_cast<int>(n), c);
    }
    // The notify passes the handle's colour table itself, after every channel has been stored.
    dl_module_notify(l, CB_PELVAR_COLOR, reinterpret_cast<intptr_t>(l->color));
}

// Byte 0 is the channel, signed, and must be below channelCount; bytes 1..5 are the basic values,
// a seventh byte adds value 5 and an eighth value 6, which is 0 when absent.
void channelColour(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 6)
        return;
    const int n = static_cast<int8_t>(p[0]);
    if (n < 0 || n >= channelCount(l))
        return;
    pelvar_color_t c{};
    for (int v = 0; v < 5; ++v)
        c.value[v] = static_cast<int8_t>(p[1 + v]);
    if (len > 6) {
        c.value[5] = static_cast<int8_t>(p[6]);
        c.value[6] = len > 7 ? static_cast<int8_t>(p[7]) : 0;
    }
    dl_live_store_color(l, n, c);
    dl_module_notify(l, CB_PELVAR_COLOR, reinterpret_cast<intptr_t>(l->color));
}

// After a count word come n length bytes, then the names back to back; n is capped at 31, and both
// the length bytes and their sum must fit. For example n = 2 with lengths 3 and 5 needs len of at
// least 4 + 2 + 8 = 14.
void alarmNames(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 4)
        return;
    const uint32_t n = be32(p);
    if (n > 31 || len - 4 < n)
        return;
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        total += p[4 + i];
    if (len - 4 - n < total)
        return;
    const uint8_t* name = p + 4 + n;
    for (uint32_t i = 0; i < n; ++i) {
        char text[dl_limits::kTextField];
        dl_copy_wire_text(text, sizeof text, name, p[4 + i]);
        // Narrow texts are UTF-8 here already: no conversion, and all 255 bytes kept.
        dl_live_store_alarm_name(l, static_cast<int>(i), text);
        name += p[4 + i];
    }
    dl_module_notify(l, CB_PELVAR_ALARM_NAME, 0);
}

} // namespace

// Date, milliseconds and six masks are required; later words are optional. EV8 becomes 0 below 36
// bytes, the spare mask keeps its stored value below 40, EV5B becomes 0 below 44, and below 56
// EV20, EV21 and EV22 copy EV1, EV2 and the spare mask.
void dl_live_status_report(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 32)
        return;
    uint32_t m[LIVE_EV_COUNT] = {};
    const int32_t date = static_cast<int32_t>(be32(p));
    const int32_t ms = static_cast<int32_t>(be32(p + 4));
    m[LIVE_EV4] = be32(p + 8);
    m[LIVE_EV1] = be32(p + 12);
    m[LIVE_EV2] = be32(p + 16);
    m[LIVE_EV5] = be32(p + 20);
    m[LIVE_EV6] = be32(p + 24);
    m[LIVE_EV7] = be32(p + 28);
    const bool hasEight = len >= 36;
    m[LIVE_EV8] = hasEight ? be32(p + 32) : 0;
    m[LIVE_EV_SPARE] = len >= 40 ? be32(p + 36) : l->event_mask[LIVE_EV_SPARE].load();
    m[LIVE_EV5B] = len >= 44 ? be32(p + 40) : 0;
    if (len >= 56) {
        m[LIVE_EV20] = be32(p + 44);
        m[LIVE_EV21] = be32(p + 48);
        m[LIVE_EV22] = be32(p + 52);
    } else {
        m[LIVE_EV20] = m[LIVE_EV1];
        m[LIVE_EV21] = m[LIVE_EV2];
        m[LIVE_EV22] = m[LIVE_EV_SPARE];
    }
    const pelvar_time_t when = timeOf(date, ms);
    // Frames received after this report are stamped with its date.
    l->current_date = date;

    const int channels = channelCount(l);
    const int sensors = l->ra->num_sensor;
    const int alarms = l->ra->num_alarm;
    struct Kind
    {
        int type, mask, count;
    };
    // Sensor and alarm events count the session's sensors and alarms; every other kind counts
    // channels.
    const Kind kinds[] = {{4, LIVE_EV4, channels},   {1, LIVE_EV1, sensors},
                          {2, LIVE_EV2, channels},   {5, LIVE_EV5, channels},
                          {6, LIVE_EV6, channels},   {7, LIVE_EV7, channels},
                          {8, LIVE_EV8, alarms},     {20, LIVE_EV20, channels},
                          {21, LIVE_EV21, channels}, {22, LIVE_EV22, channels}};
    // status_count is 0 after prepare, so the first report announces every bit of every kind;
    // later reports skip unchanged kinds and report only changed bits.
    const bool first = l->status_count == 0;
    // The spare mask has no events of its own and is stored before the loop.
    l->event_mask[LIVE_EV_SPARE] = m[LIVE_EV_SPARE];
    for (const Kind& k : kinds) {
        const uint32_t before = l->event_mask[k.mask].load();
        const uint32_t beforeB = l->event_mask[LIVE_EV5B].load();
        const bool five = k.type == 5;
        // Kind 5 also counts as changed when only EV5B differs.
        const bool changed = before != m[k.mask] || (five && beforeB != m[LIVE_EV5B]);
        if (!first && !changed)
            continue;
        l->event_mask[k.mask] = m[k.mask];
        if (five)
            l->event_mask[LIVE_EV5B] = m[LIVE_EV5B];
        // On later reports, a changed bit of kind 4 makes that channel wait for a key frame, and a
        // bit that rose in kind 4, 6 or 7 empties the channel's slot.
        if (!first && (k.type == 4 || k.type == 6 || k.type == 7)) {
            const uint32_t rose = m[k.mask] & ~before;
            for (int c = 0; c < channels; ++c) {
                const uint32_t bit = 1u << c;
                if (k.type == 4 && ((before ^ m[k.mask]) & bit))
                    l->key_wait[c] = 1;
                if (rose & bit)
                    dl_live_empty_slot(l, c);
            }
        }
        // A first report without the EV8 word reports no alarm events at all rather than all
        // zeros.
        if (first && k.type == 8 && !hasEight)
            continue;
        if (five) {
            // A bit counts as changed when either of the two masks changed it.
            const uint32_t diff = (before ^ m[LIVE_EV5]) | (beforeB ^ m[LIVE_EV5B]);
            for (int i = 0; i < std::clamp(k.count, 0, 32); ++i) {
                const uint32_t bit = 1u << i;
                if (first || (diff & bit))
                    sendEvent(l, when, 5, i,
                              (m[LIVE_EV5B] & bit)  ? "2"
                              : (m[LIVE_EV5] & bit) ? "1"
                                                    : "0");
            }
            continue;
        }
        maskEvents(l, when, k.type, k.count, before, m[k.mask], first);
    }
    ++l->status_count;

    // Reports shorter than 88 bytes derive the health flags from the masks; longer ones carry
    // eight camera masks at 56..87, and health is reported again only when a flag changed and a
    // health answer has allocated its arrays.
    if (len < 88) {
        healthFlagsFromMasks(l);
        return;
    }
    const int order[8] = {0, 4, 3, 5, 6, 7, 1, 2}; // flags of P+56 .. P+84
    int changed = 0;
    for (int w = 0; w < 8; ++w) {
        const uint32_t mask = be32(p + 56 + 4 * w);
        for (int c = 0; c < live_limits::kCameras; ++c) {
            const uint8_t v = (mask >> c) & 1u;
            if (l->health_flags[order[w]][c] != v) {
                l->health_flags[order[w]][c] = v;
                ++changed;
            }
        }
    }
    if (changed && l->health.item0)
        dl_module_notify(l, CB_PELVAR_HEALTH, reinterpret_cast<intptr_t>(&l->health));
}

// Four ranges of 32 commands carry first-form video, second-form video, audio and text, the
// channel being the offset into the range. Returns 1 only for a status report, which the loop uses
// to schedule its next request; commands after the len == 0 test ignore empty payloads.
int dl_live_dispatch(pelvar_live_t* l, uint16_t cmd, const uint8_t* p, uint32_t len)
{
    if (cmd >= 0x0320 && cmd < 0x0340) {
        videoFrame(l, cmd - 0x0320, p, len, false);
    } else if (cmd >= 0x0380 && cmd < 0x03A0) {
        videoFrame(l, cmd - 0x0380, p, len, true);
    } else if (cmd >= 0x0360 && cmd < 0x0380) {
        audioFrame(l, cmd - 0x0360, p, len);
    } else if (cmd >= 0x0340 && cmd < 0x0360) {
        if (len > 0)
            textInput(l, cmd - 0x0340, p, len);
    } else if (cmd == 0x0305) {
        dl_live_status_report(l, p, len);
        return 1;
    } else if (cmd == 0x0303) {
        // An answer of exactly 0x80000000 posts LIVE_REQ_SHOW with the current mask, so request
        // sends the show mask again on a later pass.
        if (len == 4 && be32(p) == 0x80000000u) {
            hnq_msg_t msg{};
            msg.type = LIVE_REQ_SHOW;
            const int32_t mask = static_cast<int32_t>(l->show_mask.load());
            std::memcpy(msg.data, &mask, sizeof mask);
            hnq_thread_post(l->thread, &msg);
        }
    } else if (cmd == 0x0306) {
        if (len > 0)
            storeCaps(l, p, len, true);
    } else if (len == 0) {
        return 0;
    } else if (cmd == 0x0124) {
        storage(l, p, len);
    } else if (cmd == 0x0125) {
        health(l, p, len);
    } else if (cmd == 0x0131) {
        deviceClock(l, p, len);
    } else if (cmd == 0x0307) {
        eventRecords(l, p, len);
    } else if (cmd == 0x0600) {
        // Without fn_notify setupKind is not run, so no reason is set either.
        if (l->fn_notify)
            dl_module_notify(l, CB_PELVAR_SETUP_TYPE, setupKind(l, p, len));
    } else if (cmd == 0x0700) {
        colourTable(l, p, len);
    } else if (cmd == 0x0701) {
        channelColour(l, p, len);
    } else if (cmd == 0x0708) {
        if (len >= 4)
            dl_module_notify(l, CB_PELVAR_PANIC_RECORD, be32(p));
    } else if (cmd == 0x0710) {
        alarmNames(l, p, len);
    }
    return 0;
}

// ---- The loop
// ------------------------------------------------------------------------------------

namespace {

// Status requests owed to the device, each with the time it is due.
struct StatusAsks
{
    // Kept in the order scheduled; sendDueAsks looks only at the front entry.
    std::vector<double> due;
    // Local milliseconds of the day from dl_time_of_day_ms; -1 until the first report.
    double previousReport = -1.0; // local milliseconds of the day
};

// Where the next status request is due after a report: the frame interval less 5 ms, less what
// passed since the previous report; half a second more while nothing is shown.
void scheduleAsk(pelvar_live_t* l, StatusAsks& asks)
{
    // With frame_interval 0.04 s, full is 35 ms; a report 20 ms after the previous one gives 15,
    // one more than 35 ms later gives 0. Across midnight tod drops below the previous value and
    // the clamp gives full.
    const double full = std::max(0.0, l->frame_interval.load() * 1000.0 - 5.0);
    const double tod = dl_time_of_day_ms();
    double w = full;
    if (asks.previousReport >= 0.0)
        w = std::clamp(full - (tod - asks.previousReport), 0.0, full);
    asks.previousReport = tod;
    l->skip_changed = 0;
    if (l->show_mask.load() == 0)
        w += 500.0;
    asks.due.push_back(steadyMs() + w);
}

// Sends one 0x0305 for every entry due at or before now; a failed send ends the loop.
int sendDueAsks(pelvar_live_t* l, StatusAsks& asks, double now)
{
    while (!asks.due.empty() && asks.due.front() <= now) {
        asks.due.erase(asks.due.begin());
        if (hnq_ra_send(l->ra, 0x0305, nullptr, 0) < 0)
            return -1;
    }
    return 0;
}

// Message words are numbered from 2, so word i lies at data offset 4 * (i - 2), in host byte
// order; memcpy avoids any alignment requirement.
int32_t word(const hnq_msg_t& m, int i)
{
    int32_t v;
    std::memcpy(&v, m.data + 4 * (i - 2), sizeof v);
    return v;
}

// Carries one request to the device; -1 when a send that ends the loop failed.
int request(pelvar_live_t* l, const hnq_msg_t& m)
{
    hnq_ra_t* s = l->ra;
    auto u = [&m](int i) { return static_cast<uint32_t>(word(m, i)); };
    switch (m.type) {
    case LIVE_REQ_PTZ:
        return sendWords(s, 0x0304, {u(2), u(3), u(4)}) < 0 ? -1 : 0;
    case LIVE_REQ_AUDIO: {
        // An audio input outside 0..num_audio_in-1 is replaced by num_audio_in itself before it is
        // stored and sent.
        int a = word(m, 2);
        if (a < 0 || a >= s->num_audio_in)
            a = s->num_audio_in;
        l->audio_channel = a;
        sendWords(s, 0x0303, {1, static_cast<uint32_t>(a)});
        break;
    }
    case LIVE_REQ_SHOW:
        l->show_mask = u(2);
        // A new show mask restarts the pacing choice.
        l->pacing_channel = -1;
        sendWords(s, 0x0303, {0, u(2)});
        break;
    case LIVE_REQ_SD_INFO:
        hnq_ra_send(s, 0x0124, nullptr, 0);
        break;
    case LIVE_REQ_REBOOT:
        // Sends "reboot" with its terminating zero, 7 bytes.
        hnq_ra_send(s, 0x0135, "reboot", 7);
        break;
    case LIVE_REQ_SOUND: {
        uint8_t* packet = nullptr;
        // The packet pointer travels in the message at kLiveMsgPointerWord; its head is written
        // here (0x5AA503A0, then the length) and it goes out raw with kHeadSize added. The request
        // owns the packet and frees it; a null pointer sends an empty 0x0360.
        std::memcpy(&packet, m.data + (kLiveMsgPointerWord - 2) * 4, sizeof packet);
        if (packet) {
            const uint32_t len = u(3);
            putBe32(packet, 0x5AA503A0u);
            putBe32(packet + 4, len);
            hnq_ra_send_raw(s, packet, len + kHeadSize);
            std::free(packet);
        } else {
            hnq_ra_send(s, 0x0360, nullptr, 0);
        }
        break;
    }
    case LIVE_REQ_SHOW_EX: {
        // The three masks are kept for prepare to replay, and the displayed mask becomes their
        // union.
        l->stored_show[0] = u(2);
        l->stored_show[1] = u(3);
        l->stored_show[2] = u(4);
        l->pacing_channel = -1;
        sendWords(s, 0x0303, {2, u(2), u(3), u(4)});
        l->show_mask = u(2) | u(3) | u(4);
        break;
    }
    case LIVE_REQ_ALARM:
        sendWords(s, 0x0138, {u(2), u(3)});
        break;
    case LIVE_REQ_CHECK_COLOR:
        hnq_ra_send(s, 0x0700, nullptr, 0);
        break;
    case LIVE_REQ_SET_COLOR:
        sendWords(s, 0x0701, {u(2), u(3), u(4), u(5), u(6), u(7)});
        break;
    case LIVE_REQ_APPLY_COLOR:
        sendWords(s, 0x0702, {u(2)});
        break;
    case LIVE_REQ_PANIC_RECORD:
        sendWords(s, 0x0708, {u(2)});
        break;
    case LIVE_REQ_START_BACKUP:
        // Recording starts and stops on the session thread, between packets.
        dl_live_rec_start(l, word(m, 2));
        break;
    case LIVE_REQ_STOP_BACKUP:
        dl_live_rec_close(l);
        break;
    case LIVE_REQ_BACKUP_PLAYER:
        // One download at a time; it runs on the player worker with a session of its own.
        if (!l->player_path[0]) {
            // No player path set: reason 38 and CB_PELVAR_REASON -1.
            dl_module_set_reason(l, 38, nullptr, 0);
            dl_module_notify(l, CB_PELVAR_REASON, -1);
        } else if (!l->player || hnq_thread_running(l->player) ||
                   hnq_thread_start(l->player, dl_live_rec_player, l, l->self) != 0) {
            // Reason 37 when there is no player worker, one is already running, or it fails to
            // start.
            dl_module_set_reason(l, 37, nullptr, 0);
            dl_module_notify(l, CB_PELVAR_REASON, -1);
        }
        break;
    case LIVE_REQ_ALARM_NAME:
        hnq_ra_send(s, 0x0710, nullptr, 0);
        break;
    case LIVE_REQ_AUDIO_EX: {
        // A bit outside 0..31 leaves the mask as it was, but the mask is still sent.
        const int bit = word(m, 2);
        if (bit >= 0 && bit < 32) {
            if (word(m, 3))
                l->audio_ex_mask |= 1u << bit;
            else
                l->audio_ex_mask &= ~(1u << bit);
        }
        sendWords(s, 0x0303, {3, l->audio_ex_mask});
        break;
    }
    case LIVE_REQ_SKIPP: {
        // Channel -1 sets or clears all 32 bits at once; other channels outside 0..31 change
        // nothing, yet the mask is still sent.
        const int ch = word(m, 2);
        if (ch == -1)
            l->skip_mask = word(m, 3) ? 0xFFFFFFFFu : 0u;
        else if (ch >= 0 && ch < 32)
            l->skip_mask = word(m, 3) ? (l->skip_mask | 1u << ch) : (l->skip_mask & ~(1u << ch));
        sendWords(s, 0x0303, {4, l->skip_mask});
        break;
    }
    case LIVE_REQ_HEALTH:
        // Storage is asked first, so when its answer arrives first, health() copies a fresh sd.
        hnq_ra_send(s, 0x0124, nullptr, 0);
        hnq_ra_send(s, 0x0125, nullptr, 0);
        break;
    case LIVE_REQ_SETUP_TYPE:
        sendWords(s, 0x0600, {0});
        break;
    default:
        break;
    }
    return 0;
}

// Starts the streams; 0, or -1 with the handle's reason set.
int prepare(pelvar_live_t* l, StatusAsks& asks)
{
    // Order: clear state, ask 0x0123 for the ports, read capabilities, start the streams with
    // 0x0301, send the first status requests, start the slots, and replay a stored show.
    hnq_ra_t* s = l->ra;
    for (auto& name : l->alarm_name)
        name[0] = 0;
    for (int& w : l->key_wait)
        w = 1;
    l->status_count = 0;
    for (int i : {LIVE_EV4, LIVE_EV1, LIVE_EV2, LIVE_EV5, LIVE_EV5B, LIVE_EV6, LIVE_EV7,
                  LIVE_EV_SPARE, LIVE_EV20, LIVE_EV21, LIVE_EV22})
        l->event_mask[i] = 0;
    l->pacing_channel = -1;
    l->pace_anchor_time = 0;
    l->frame_interval = 0.04;

    if (hnq_ra_send(s, 0x0123, nullptr, 0) < 0 || !hnq_ra_recv(s))
        return fail(l);
    // The three ports are payload words 1..3 and need a 16-byte answer.
    if (s->rx_len >= 16) {
        const uint8_t* p = hnq_ra_payload(s);
        dl_module_notify(l, CB_PELVAR_LIVE_PORT1, be32(p + 4));
        dl_module_notify(l, CB_PELVAR_LIVE_PORT2, be32(p + 8));
        dl_module_notify(l, CB_PELVAR_LIVE_PORT3, be32(p + 12));
    }

    // 0x0306 is tried first; a failed send or an empty answer falls back to 0x0300 and its narrow
    // size form, while a failed receive after a sent 0x0306 ends the start.
    const bool sent = hnq_ra_send(s, 0x0306, nullptr, 0) >= 0;
    if (sent && !hnq_ra_recv(s))
        return fail(l);
    if (sent && s->rx_len > 0) {
        storeCaps(l, hnq_ra_payload(s), s->rx_len, true);
    } else {
        if (hnq_ra_send(s, 0x0300, nullptr, 0) < 0 || !hnq_ra_recv(s))
            return fail(l);
        storeCaps(l, hnq_ra_payload(s), s->rx_len, false);
    }

    // Only cameras the session has can be shown.
    const uint32_t show = hnq_ra_cam_mask(s) & l->show_mask.load();
    if (sendWords(s, 0x0301,
                  {show, static_cast<uint32_t>(l->audio_channel), 0, 0, l->audio_ex_mask,
                   l->skip_mask}) < 0 ||
        !hnq_ra_recv(s))
        return fail(l);
    // The start answer's first word must be 0; otherwise reason kReasonWatchStart.
    if (s->rx_len < 4 || be32(hnq_ra_payload(s)) != 0) {
        dl_module_set_reason(l, kReasonWatchStart, nullptr, 0);
        return -1;
    }

    // start_repeat status requests go out at once; later ones are scheduled from the reports.
    for (int i = 0; i < l->start_repeat; ++i)
        if (hnq_ra_send(s, 0x0305, nullptr, 0) < 0)
            return fail(l);
    (void)asks;

    // The anchor is reset both before and after the slots start.
    dl_live_reset_anchor(l);
    const int channels = channelCount(l);
    for (int n = 0; n < channels; ++n)
        dl_live_start_slot(l, n, videoKind(l), static_cast<int>(l->caps_param));
    dl_live_start_slot(l, live_limits::kAudioSlot, audioKind(l), 0);
    dl_live_reset_anchor(l);

    // Under show_lock a pending stored show is taken once, exchange clearing the flag, and posted
    // as SHOW_EX for request to send on a later pass.
    std::lock_guard<std::mutex> lock(l->show_lock);
    if (l->stored_pending.exchange(0)) {
        hnq_msg_t m{};
        m.type = LIVE_REQ_SHOW_EX;
        int32_t w[3];
        for (int i = 0; i < 3; ++i)
            w[i] = static_cast<int32_t>(l->stored_show[i]);
        std::memcpy(m.data, w, sizeof w);
        hnq_thread_post(l->thread, &m);
    }
    return 0;
}

// Waits up to ms for the socket to become readable; 1 readable, 0 not yet, -1 closed or failed.
int waitReadable(hnq_ra_t* s, int ms)
{
    return hnq_ra_wait_readable(s, ms); // the socket, or the relay's queue
}

// The orderly stop: 0x0302, then its own answer. Frames already in flight arrive first and are
// dropped; closing on one of them could reset the connection before the device read the stop.
int stopStreams(pelvar_live_t* l)
{
    // The answer is awaited for at most kStopAnswerMs in all; packets other than 0x0302 are read
    // and discarded, and a timeout sets Recv with ETIMEDOUT.
    hnq_ra_t* s = l->ra;
    if (hnq_ra_send(s, 0x0302, nullptr, 0) < 0)
        return fail(l);
    const double until = steadyMs() + kStopAnswerMs;
    for (;;) {
        const int left = static_cast<int>(until - steadyMs());
        // With no time left the wait counts as timed out without polling.
        const int ready = left > 0 ? waitReadable(s, left) : 0;
        if (ready == 0) {
            hnq_ra_fail(s, dl_reason::Recv, nullptr, ETIMEDOUT);
            return fail(l);
        }
        if (ready < 0 || !hnq_ra_recv(s)) {
            // A receive failure that left no reason of its own gets Recv.
            if (!s->reason)
                hnq_ra_fail(s, dl_reason::Recv);
            return fail(l);
        }
        if (s->rx_cmd == 0x0302)
            return 0;
    }
}

// Each pass: sleep while requests are held, carry every queued request, send due status requests,
// wait for one packet, dispatch it, check for silence, then send the periodic requests; a stop
// request leads to stopStreams.
int loop5aa5(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    StatusAsks asks;
    if (prepare(l, asks) != 0)
        return -1;
    // Holds seconds divided by two, so the 0x0307 request below goes out every two seconds.
    time_t lastRecords = std::time(nullptr) / 2;
    time_t lastClock = std::time(nullptr);
    double lastPacket = steadyMs();
    // s->timeout is in seconds; 0 turns the silence check off.
    const double silenceMs = s->timeout ? s->timeout * 1000.0 : 0.0;
    while (!hnq_thread_stopping(l->thread)) {
        if (l->hold_requests.load()) {
            hnq_thread_sleep(l->thread, kPassWaitMs);
            continue;
        }
        hnq_msg_t m{};
        while (hnq_thread_get(l->thread, &m, 0) == 0)
            if (request(l, m) != 0)
                return fail(l);
        double now = steadyMs();
        if (sendDueAsks(l, asks, now) != 0)
            return fail(l);
        int wait = kPassWaitMs;
        // The +1 makes the wait end just past the due time; for example 30 ms away gives a wait of
        // 31.
        if (!asks.due.empty())
            wait = std::min(wait, static_cast<int>(asks.due.front() - now) + 1);
        const int ready = waitReadable(s, wait);
        if (ready < 0) {
            hnq_ra_fail(s, dl_reason::Recv);
            return fail(l);
        }
        if (ready > 0) {
            if (!hnq_ra_recv(s))
                return fail(l);
            lastPacket = steadyMs();
            if (dl_live_dispatch(l, s->rx_cmd, hnq_ra_payload(s), s->rx_len) == 1)
                scheduleAsk(l, asks);
        } else if (silenceMs > 0 && steadyMs() - lastPacket > silenceMs) {
            // A device that says nothing, not even its status reports, is gone.
            hnq_ra_fail(s, dl_reason::Recv, nullptr, ETIMEDOUT);
            return fail(l);
        }
        const time_t t = std::time(nullptr);
        if (t / 2 != lastRecords) {
            lastRecords = t / 2;
            if (sendWords(s, 0x0307, {16}) < 0)
                return fail(l);
        }
        if (t != lastClock) {
            lastClock = t;
            // The clock request carries one empty byte every second; its result is not checked.
            hnq_ra_send(s, 0x0131, "", 1);
        }
    }
    return stopStreams(l);
}

} // namespace

// dvrs sessions take the dvrs loop whatever their framing; the recording is closed here only after
// the 0x5AA5 loop, whether it ended with 0 or -1.
int dl_live_stream(pelvar_live_t* live)
{
    if (hnq_ra_framing(live->ra) == HNQ_FRAMING_5AA5 && !live->ra->dvrs) {
        const int rc = loop5aa5(live);
        // A recording ends with its session thread.
        dl_live_rec_close(live);
        return rc;
    }
    if (hnq_ra_framing(live->ra) == HNQ_FRAMING_55AA && !live->ra->dvrs)
        return dl_live_stream_55aa(live);
    if (live->ra->dvrs)
        return dl_live_stream_dvrs(live);
    dl_module_set_reason(live, kReasonNotSupported, nullptr, 0);
    return -1;
}
