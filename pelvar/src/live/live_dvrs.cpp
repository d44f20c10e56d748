// The live loop of "DVRS PACKET1.0" recorders. Their frames carry no parameter sets: key frames
// get the canned ones of their picture size in front before they go to the decode threads.

#include "live_dvrs.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "live_older.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The reason set when waiting for the socket fails.
constexpr int kReasonSockWait = 28;
// Both the size of a request and the first word in it.
constexpr int kRequestSize = 60;
constexpr int kFrameHead = 124;       // packet bytes before a frame's data
constexpr int kWaitSliceMs = 100;     // a stop is looked at this often while nothing comes
constexpr double kSilenceMs = 3000.0; // a shown channel quiet this long has lost its video
constexpr int32_t kDayMs = 86400000;
// Gives the video threads a 40 ms idle sleep.
constexpr double kFrameInterval = 0.04; // seconds

// UTC offsets in seconds of the device's time-zone indexes.
constexpr int kZones[85] = {
    -43200, -39600, -36000, -32400, -28800, -28800, -25200, -25200, -25200, -25200, -21600,
    -21600, -21600, -21600, -21600, -18000, -18000, -18000, -14400, -14400, -14400, -14400,
    -12600, -10800, -10800, -10800, -10800, -3600,  -3600,  -3600,  0,      0,      3600,
    3600,   3600,   3600,   3600,   7200,   7200,   7200,   7200,   7200,   7200,   7200,
    7200,   7200,   10800,  10800,  10800,  10800,  10800,  12600,  14400,  14400,  14400,
    16200,  18000,  18000,  19800,  19800,  20700,  21600,  21600,  23400,  25200,  25200,
    28800,  28800,  28800,  28800,  28800,  32400,  32400,  32400,  34200,  34200,  36000,
    36000,  36000,  36000,  36000,  39600,  43200,  43200,  46800};

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int channelCount(const pelvar_live_t* l)
{
    return std::clamp(static_cast<int>(l->ra->num_cam), 0, live_limits::kCameras);
}

// A date moved by days whole days, through the calendar.
int32_t shiftDate(int year, int month, int day, int days)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day + days;
    t.tm_hour = 12;
    const time_t when = timegm(&t);
    std::tm out{};
    gmtime_r(&when, &out);
    return (out.tm_year + 1900) * 10000 + (out.tm_mon + 1) * 100 + out.tm_mday;
}

// The text sits at offset 0 and four little-endian words follow at 16: size, 1, command, mask. All
// other bytes are zero.
int sendRequest(hnq_ra_t* s, uint32_t command, uint32_t mask)
{
    uint8_t b[kRequestSize] = {};
    std::memcpy(b, "DVRS PACKET1.0", 14);
    const uint32_t words[] = {kRequestSize, 1, command, mask};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            b[16 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    return hnq_ra_send_raw(s, b, sizeof b);
}

void resetCounters(pelvar_live_t* l)
{
    // Counts start again from now, so that the next check only looks at frames that came after it.
    l->dvrs_last_check = dl_live_now();
    for (int c = 0; c < live_limits::kCameras; ++c)
        l->dvrs_frames[c] = l->dvrs_checked[c] = 0;
}

int fail(pelvar_live_t* l)
{
    dl_module_take_session_reason(l);
    return -1;
}

} // namespace

int dl_live_dvrs_zone(int index)
{
    // Indexes outside the table give offset 0.
    return index >= 0 && index < 85 ? kZones[index] : 0;
}

void dl_live_dvrs_size(int resolution, bool ntsc, int* width, int* height)
{
    *width = resolution == 1 || resolution == 9 ? 704 : resolution == 2 ? 352 : 0;
    *height = 0;
    // For example, resolution 2 on NTSC gives 352x240. Unknown resolutions give 0x0.
    if (resolution == 1 || resolution == 2)
        *height = ntsc ? 240 : 288;
    else if (resolution == 9)
        *height = ntsc ? 480 : 576;
}

bool dl_live_dvrs_frame(const uint8_t* p, uint32_t len, live_dvrs_frame_t* f)
{
    if (len < kFrameHead)
        return false;
    // The length has 20 bits: bytes 60 and 61, then the low four bits of 62. A frame is key when
    // the top two bits of 62 are zero.
    f->length = (uint32_t(p[60]) | uint32_t(p[61]) << 8) | uint32_t(p[62] & 0x0F) << 16;
    f->key = (p[62] >> 6) == 0;
    // Values below 16 give a negative channel, which the caller rejects.
    f->channel = (p[63] & 31) - 16;
    f->height_mbs = p[64];
    f->width_mbs = p[65];
    f->resolution = p[67] >> 4;
    f->day = p[108];
    f->month = p[109];
    f->year = 2000 + p[110];
    f->second = p[111];
    f->minute = p[112];
    f->hour = p[113];
    f->zone = p[118];
    f->data = p + kFrameHead;
    // A clock of hour 27 or below midnight after the zone moves into the next or previous day.
    int64_t ms =
        (int64_t(dl_live_dvrs_zone(f->zone)) + f->second + f->minute * 60 + f->hour * 3600) * 1000 +
        be32(p + 84) / 1000;
    // For example, hour 23 with a +3600 zone passes kDayMs, so the time drops a day and the date
    // goes one day on through shiftDate.
    int days = 0;
    while (ms < 0) {
        ms += kDayMs;
        --days;
    }
    while (ms >= kDayMs) {
        ms -= kDayMs;
        ++days;
    }
    f->time = static_cast<int32_t>(ms);
    f->date = days == 0 ? 20000000 + p[110] * 10000 + f->month * 100 + f->day
                        : shiftDate(f->year, f->month, f->day, days);
    // The fields are filled even when false is returned. False means fewer data bytes came than
    // the length says.
    return f->length <= len - kFrameHead;
}

void dl_live_dvrs_check(pelvar_live_t* l)
{
    const uint32_t show = l->show_mask.load();
    const int channels = channelCount(l);
    for (int c = 0; c < channels; ++c) {
        const uint32_t bit = 1u << c;
        // Each shown channel whose frame count has not moved since the last check is marked in
        // LIVE_EV4 once, with a "1" event at the current time.
        if ((show & bit) && l->dvrs_frames[c] == l->dvrs_checked[c] &&
            !(l->event_mask[LIVE_EV4].load() & bit)) {
            l->event_mask[LIVE_EV4].fetch_or(bit);
            dl_live_event(l, dl_live_utc_of(static_cast<int32_t>(std::time(nullptr))), 4, c, "1");
        }
        l->dvrs_checked[c] = l->dvrs_frames[c];
    }
    l->dvrs_last_check = dl_live_now();
}

int dl_live_dvrs_packet(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    // Packets of any other kind are ignored without error.
    if (len < kDvrsHeadSize || le32(p + 24) != 0x1306)
        return 0;
    live_dvrs_frame_t f;
    const bool whole = dl_live_dvrs_frame(p, len, &f);
    // dl_live_dvrs_frame fills nothing for a packet this short, so f cannot be read.
    if (len < kFrameHead)
        return 0;
    const int c = f.channel;
    // A channel out of range returns -1, which ends the live loop as a loss of sync.
    if (c < 0 || c >= channelCount(l))
        return -1;
    ++l->dvrs_frames[c];
    const uint32_t bit = 1u << c;
    // The first frame on a marked channel clears its mark and reports "0" with the frame's own
    // time.
    if (l->event_mask[LIVE_EV4].load() & bit) {
        l->event_mask[LIVE_EV4].fetch_and(~bit);
        pelvar_time_t when{};
        when.year = f.year;
        when.month = f.month;
        when.day = f.day;
        when.hour = f.hour;
        when.minute = f.minute;
        when.second = f.second;
        dl_live_event(l, when, 4, c, "0");
    }
    // A frame cut short leaves its channel waiting for the next key frame.
    if (!whole || f.length == 0) {
        l->key_wait[c] = 1;
        return 0;
    }
    if (f.key)
        l->key_wait[c] = 0;
    if (l->key_wait[c])
        return 0;
    const uint8_t* head = nullptr;
    int headLen = 0;
    // Only key frames get the canned header. If none exists for the size, the frame goes on
    // without one.
    if (!f.key || hnq_codec_h264_header(f.height_mbs, f.width_mbs, &head, &headLen) != 0)
        headLen = 0;
    const int total = headLen + static_cast<int>(f.length);
    live_frame_t* q = dl_live_frame_new(total, live_limits::kFramePaddingDvrs);
    if (!q)
        return 0;
    if (headLen > 0)
        std::memcpy(q->data(), head, static_cast<size_t>(headLen));
    std::memcpy(q->data() + headLen, f.data, f.length);
    q->date = f.date;
    q->time = f.time;
    q->key = f.key ? 1 : 0;
    q->channel = c;
    dl_live_dvrs_size(f.resolution, l->ra->ntsc != 0, &q->width, &q->height);
    l->current_date = f.date;
    // The anchor follows every frame, before the frame is queued.
    dl_live_anchor(l, f.time);
    dl_live_append(l, c, q);
    return 0;
}

int dl_live_stream_dvrs(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    dl_live_clear_older_status(l);
    if (s->num_cam > live_limits::kCameras)
        std::printf("DVRS: %d channels, the first %d are shown\n", s->num_cam,
                    live_limits::kCameras);
    const int channels = channelCount(l);
    l->current_channel = std::clamp(l->current_channel, 0, std::max(0, channels - 1));
    l->frame_interval = kFrameInterval;
    // The check for 32 channels is needed because a shift by 32 is undefined.
    const uint32_t all = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    // The first request must also get a reply before the loop starts.
    if (sendRequest(s, 0x10A1, all) < 0 || !hnq_ra_recv(s))
        return fail(l);
    if (sendRequest(s, 0x1304, l->show_mask.load()) < 0)
        return fail(l);
    // Kind 2 gives each slot the H.264 decoder, with the slot's own decimation off.
    for (int c = 0; c < channels; ++c)
        dl_live_start_slot(l, c, 2, 0);
    dl_live_reset_anchor(l);
    resetCounters(l);

    while (!hnq_thread_stopping(l->thread)) {
        hnq_msg_t m{};
        // Drains all messages without coalescing. A sound request's packet is only freed.
        while (hnq_thread_get(l->thread, &m, 0) == 0) {
            if (m.type == LIVE_REQ_SOUND) {
                uint8_t* packet = nullptr;
                std::memcpy(&packet, m.data + (kLiveMsgPointerWord - 2) * 4, sizeof packet);
                std::free(packet);
            }
            if (m.type != LIVE_REQ_SHOW)
                continue;
            uint32_t mask;
            std::memcpy(&mask, m.data, sizeof mask);
            l->show_mask = mask;
            l->pacing_channel = -1;
            // A show change sends both requests and restarts the silence counters.
            if (sendRequest(s, 0x1307, mask) < 0 || sendRequest(s, 0x1304, mask) < 0)
                return fail(l);
            resetCounters(l);
        }
        // The device's 4-second wait is cut into slices so that a stop is seen at once; a time-out
        // receives nothing either way.
        const int ready = hnq_ra_wait_readable(s, kWaitSliceMs);
        if (ready < 0) {
            dl_module_set_reason(l, kReasonSockWait, s->reason_text, s->reason_num);
            return -1;
        }
        if (ready > 0 && !hnq_ra_recv(s)) {
            if (!s->reason)
                hnq_ra_fail(s, dl_reason::Recv);
            return fail(l);
        }
        if (dl_live_now() - l->dvrs_last_check > kSilenceMs)
            dl_live_dvrs_check(l);
        // The received length counts from the packet's start, including the head.
        if (ready > 0 && dl_live_dvrs_packet(l, s->rx, s->rx_len + kDvrsHeadSize) < 0) {
            dl_module_set_reason(l, dl_reason::RecvSync, nullptr, 0);
            return -1;
        }
    }
    const uint32_t show = l->show_mask.load();
    // Sent twice with the current show mask before the loop ends.
    if (sendRequest(s, 0x1307, show) < 0 || sendRequest(s, 0x1307, show) < 0)
        return fail(l);
    return 0;
}
