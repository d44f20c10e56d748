// The live loops of the 0x55AA recorders. Generation 2 devices send H.264 pictures as NAL lists,
// decoded here on the session thread; the skip value is their flow control. Generations 1 and 3
// need decoders the library does not have.

#include "live_older.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "live_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kReasonStorage = 49;
constexpr int kReasonClosed = 58;
constexpr int kReasonH264 = 72;
constexpr int kReasonChannels = 73;
constexpr int kReasonPort = 74;
constexpr int kReasonMpeg4 = 77;
constexpr int kReasonNoPlayer = 65;
constexpr int kReasonNotSupported = 71;

constexpr int kPassWaitMs = 100;         // longest wait for a packet before the ring is looked at
constexpr int kNoFrameWaitMs = 30;       // status request held back when no frame came since
constexpr int kEmptySplitWaitMs = 100;   // an empty split-screen frame holds the loop back
constexpr int kHiddenWaitMs = 500;       // ... and further while nothing is shown
constexpr int kSkipEverySeconds = 4;     // skip evaluations are more than this apart
constexpr int kEventTextMax = 2000;      // event-list text kept
constexpr int kLogEntry = 76;            // device-log entry size
constexpr int kG711Rate = 6032;          // sample rate of the generation-2 audio
constexpr int kG723Rate = 8000;          // sample rate of the generation-3 audio
constexpr uint32_t kG723Flag = 1u << 29; // audio codec flag of G.723 in the stream capabilities
constexpr int kDefaultWebPort = 8000;    // ports when the device's page tells nothing
constexpr int kDefaultHttpPort = 80;
constexpr int kPaceMinMs = 1;
constexpr int kPaceMaxMs = 300;

const char kPortQuery[] = "cat /www/pages/index_ie.html | grep SetDvrInfo2";
const char kPortKey[] = "location.host";

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t le16s(const uint8_t* p)
{
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int channelCount(const pelvar_live_t* l)
{
    return std::clamp(static_cast<int>(l->ra->num_cam), 0, live_limits::kCameras);
}

int fail(pelvar_live_t* l)
{
    dl_module_take_session_reason(l);
    return -1;
}

int refuse(pelvar_live_t* l, int reason)
{
    dl_module_set_reason(l, reason, nullptr, 0);
    return -1;
}

int sendLe(hnq_ra_t* s, uint16_t cmd, std::initializer_list<int32_t> words)
{
    return hnq_ra_send_words(s, cmd, words, false);
}

// The skip value's lower bound of load per applied skip b, and the next lower skip.
int lowLoad(int b)
{
    if (b == 0)
        return 6;
    if (b == 1)
        return 4;
    if (b <= 3)
        return 3;
    if (b <= 7)
        return 2;
    if (b <= 24)
        return 1;
    return 0;
}

int nextLower(int b)
{
    if (b <= 1)
        return 0;
    if (b <= 4)
        return b - 1;
    if (b <= 6)
        return 4;
    if (b <= 10)
        return 5;
    if (b <= 15)
        return 10;
    if (b <= 29)
        return 15;
    return 29;
}

} // namespace

bool dl_live_skip_step(live_skip_t& s, int a, int b)
{
    // The applied skip divides below; a device value outside the range says nothing.
    if (b < 0 || b > 59)
        return false;
    const int c = std::max(3, (s.frame_rate * 100 / (b + 1)) / 70);
    const int d = s.max_fps > 0 ? s.max_fps : s.frame_rate;
    const int f = s.frame_rate / (std::max(s.skip, 0) + 1);
    if (d > 0 && f > d) {
        s.skip = std::max(0, s.frame_rate / d - 1);
    } else if (a >= c) {
        int v = s.skip + 1;
        if (a > 2 * c)
            ++v;
        if (a > 3 * c)
            ++v;
        s.skip = std::min(v, 59);
        s.changed = 1;
    } else if (s.skip == b && s.skip > 0 && f < d && a <= lowLoad(b)) {
        if (b <= 5 && s.low_rate < 1) {
            s.low_rate = 1;
            return true;
        }
        s.skip = nextLower(b);
    }
    s.low_rate = 0;
    return true;
}

int dl_live_nal_list(const uint8_t* p, uint32_t len, h264_nal_t* units, int max)
{
    if (len < 1)
        return -1;
    const int n = p[0];
    if (n < 1 || n > max)
        return -1;
    const uint64_t head = 1 + 8ull * n;
    if (head > len)
        return -1;
    uint64_t at = head;
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = p + 1 + 8 * i;
        const uint32_t values = le32(e);
        const uint32_t length = le32(e + 4);
        if (length > len - at)
            return -1;
        units[i].nal_ref_idc = static_cast<int32_t>(values & 0xFFFF);
        units[i].nal_unit_type = static_cast<int32_t>(values >> 16);
        units[i].length = static_cast<int32_t>(length);
        units[i].payload = p + at;
        at += length;
    }
    return n;
}

int dl_live_start_reason(const uint8_t* p, uint32_t len, bool storageCase)
{
    if (len >= 4 && le32(p) != 0)
        return 0;
    const int32_t why = len >= 8 ? static_cast<int32_t>(le32(p + 4)) : 0;
    if (why == -1)
        return kReasonChannels;
    if (why == -2 && storageCase)
        return kReasonStorage;
    if (why == -100)
        return kReasonPort;
    return kReasonClosed;
}

void dl_live_event_list(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 4 || !l->event_cb.load() || l->current_date <= 0)
        return;
    const uint32_t n = le32(p);
    uint32_t at = 4;
    std::string text;
    for (uint32_t i = 0; i < n && len - at >= 16; ++i) {
        const uint8_t* e = p + at;
        const int code = e[0];
        const uint32_t textLen = le32(e + 12);
        at += 16;
        text.clear();
        if (code >= 48 && code <= 63 && textLen > 0) {
            // A text running past the answer ends the list.
            if (textLen > len - at)
                break;
            text.assign(reinterpret_cast<const char*>(p + at),
                        std::min<uint32_t>(textLen, kEventTextMax));
            text.resize(std::strlen(text.c_str()));
            at += textLen;
        }
        int type = 0;
        if (code >= 16 && code <= 31)
            type = 1;
        else if (code >= 32 && code <= 47)
            type = 2;
        else if (code >= 48 && code <= 63)
            type = 3;
        else if (code >= 64 && code <= 79)
            type = 4;
        pelvar_time_t when = dl_live_time_of(l->current_date, 0);
        when.hour = e[1];
        when.minute = e[2];
        when.second = e[3];
        dl_live_event(l, when, type, code & 15, text.c_str());
    }
}

void dl_live_device_log(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 4 || std::strcmp(l->ra->user, "admin") != 0 || !l->event_cb.load() ||
        l->current_date <= 0)
        return;
    const uint32_t n = le32(p);
    char name[dl_limits::kTextField];
    char device[kLogEntry];
    char text[2 * dl_limits::kTextField];
    for (uint32_t i = 0; i < n && (len - 4) / kLogEntry > i; ++i) {
        const uint8_t* e = p + 4 + kLogEntry * i;
        pelvar_time_t when = dl_live_time_of(l->current_date, 0);
        when.hour = le16(e + 6);
        when.minute = le16(e + 8);
        when.second = le16(e + 10);
        dl_live_log_text(le16(e + 12), 0, name, sizeof name);
        // The device's text ends inside its entry, terminated or not.
        dl_copy_wire_text(device, sizeof device, e + 16, kLogEntry - 16);
        std::snprintf(text, sizeof text, "%s(%s)", name, device);
        dl_live_event(l, when, 10, 0, text);
    }
}

void dl_live_status_811c(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 24)
        return;
    const int32_t date = static_cast<int32_t>(le32(p));
    const pelvar_time_t when = dl_live_time_of(date, static_cast<int32_t>(le32(p + 4)));
    l->current_date = date;
    const int channels = channelCount(l);
    struct Kind
    {
        int type, mask, count;
    };
    const Kind kinds[] = {{4, LIVE_EV4, channels},
                          {1, LIVE_EV1, l->ra->num_sensor},
                          {2, LIVE_EV2, channels},
                          {5, LIVE_EV5, channels}};
    const bool first = l->status_count == 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t after = le32(p + 8 + 4 * k);
        const uint32_t before = l->event_mask[kinds[k].mask].load();
        if (!first && before == after)
            continue;
        l->event_mask[kinds[k].mask] = after;
        if (kinds[k].type == 4 && !first)
            for (int c = 0; c < channels; ++c)
                if ((before ^ after) & (1u << c))
                    l->key_wait[c] = 1;
        dl_live_mask_events(l, when, kinds[k].type, kinds[k].count, before, after, first);
    }
    ++l->status_count;
    const uint32_t loss = l->event_mask[LIVE_EV4].load();
    const uint32_t sensor = l->event_mask[LIVE_EV1].load();
    const uint32_t motion = l->event_mask[LIVE_EV2].load();
    for (int c = 0; c < live_limits::kCameras; ++c) {
        l->health_flags[0][c] = (loss >> c) & 1u;
        l->health_flags[4][c] = (sensor >> c) & 1u;
        l->health_flags[3][c] = (motion >> c) & 1u;
    }
}

namespace {

// The in-thread pacing of a decoded frame with time t; window in ms around the anchor.
void pace(pelvar_live_t* l, int32_t t, int low, int high)
{
    const int32_t tick = static_cast<int32_t>(static_cast<int64_t>(dl_live_now()));
    if (l->pace_anchor_time == 0 || t < l->pace_anchor_time || tick < l->pace_anchor_tick) {
        l->pace_anchor_time = t;
        l->pace_anchor_tick = tick;
    }
    int64_t delay = int64_t(t) - l->pace_anchor_time + l->pace_anchor_tick - tick;
    if (delay < low || delay > high) {
        l->pace_anchor_time = t;
        l->pace_anchor_tick = tick;
        delay = 0;
    }
    dl_live_clock_wait(l->thread,
                       static_cast<int>(std::clamp<int64_t>(delay, kPaceMinMs, kPaceMaxMs)));
}

void skipAdapt(pelvar_live_t* l, int load, int applied)
{
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (now - l->last_skip_eval <= kSkipEverySeconds)
        return;
    l->last_skip_eval = now;
    live_skip_t s{l->frame_rate, l->max_fps, l->skip_value, l->skip_changed, l->low_rate_count};
    dl_live_skip_step(s, load, applied);
    l->skip_value = s.skip;
    l->skip_changed = s.changed;
    l->low_rate_count = s.low_rate;
}

bool hasIdr(const h264_nal_t* units, int n)
{
    for (int i = 0; i < n; ++i)
        if (units[i].nal_unit_type == 5)
            return true;
    return false;
}

// Decodes a picture of channel ch with its own decoder and hands it to the av callback as
// shownAs; false when it was dropped (the channel then waits for its next key picture).
bool decodePicture(pelvar_live_t* l, int ch, int shownAs, const h264_nal_t* units, int n,
                   int32_t date, int32_t ms)
{
    if (hasIdr(units, n))
        l->key_wait[ch] = 0;
    if (l->key_wait[ch])
        return false;
    live_slot_t& slot = l->slot[ch];
    if (!slot.decoder)
        slot.decoder = hnq_codec_new(HNQ_CODEC_H264);
    if (!slot.decoder || hnq_codec_decode(n, units, slot.decoder, 0) != 0) {
        l->key_wait[ch] = 1;
        return false;
    }
    if (pelvar_av_cb cb = l->av_cb.load()) {
        pelvar_picture_t picture;
        hnq_codec_get_picture(reinterpret_cast<hnq_picture_t*>(&picture), slot.decoder);
        const pelvar_time_t when = dl_live_time_of(date, ms);
        cb(l->av_user.load(), shownAs, &when, &picture, nullptr, nullptr);
    }
    return true;
}

// Sound of the selected audio input; in a split screen the device sends only that one.
void audioFrame(pelvar_live_t* l, const uint8_t* data, uint32_t len, int32_t ms)
{
    const int a = l->audio_channel;
    live_slot_t& slot = l->slot[live_limits::kAudioSlot];
    if (!slot.decoder) {
        slot.decoder = hnq_codec_new(HNQ_CODEC_G711);
        if (!slot.decoder)
            return;
        hnq_codec_set_rate(slot.decoder, kG711Rate);
    }
    if (hnq_codec_decode(static_cast<int>(len), data, slot.decoder, 0) != 0)
        return;
    pelvar_av_cb cb = l->av_cb.load();
    if (!cb)
        return;
    pelvar_audio_t audio;
    hnq_codec_get_audio(slot.decoder, reinterpret_cast<hnq_audio_t*>(&audio));
    const pelvar_time_t when = dl_live_time_of(l->current_date, ms);
    cb(l->av_user.load(), a, &when, nullptr, nullptr, &audio);
}

bool audioInput(const pelvar_live_t* l)
{
    const int a = l->audio_channel;
    return a >= 0 && a < l->ra->num_audio_in && a < 32;
}

// The 20-byte head of the frames 0x811D and 0x811E.
struct FrameHead
{
    int ch;
    bool audio;
    int applied, load;
    int32_t date, ms;
    uint32_t length; // low 24 bits of the length word
};

bool frameHead(const uint8_t* p, uint32_t len, FrameHead& h)
{
    if (len < 20)
        return false;
    h.ch = le16s(p);
    h.audio = le16(p + 2) != 0;
    h.applied = le16s(p + 4);
    h.load = le16s(p + 6);
    h.date = static_cast<int32_t>(le32(p + 8));
    h.ms = static_cast<int32_t>(le32(p + 12));
    h.length = le32(p + 16) & 0xFFFFFF;
    return true;
}

// Frame 0x811D of the new protocol.
void frame811d(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    FrameHead h;
    if (!frameHead(p, len, h) || h.length == 0)
        return;
    const int ch = h.ch;
    // The channel indexes masks and decoders: one the device does not have is dropped.
    if (ch < 0 || ch >= channelCount(l))
        return;
    if (h.length > len - 20) {
        if (!h.audio)
            l->key_wait[ch] = 1;
        return;
    }
    const uint8_t* data = p + 20;
    if (h.audio) {
        if (ch == l->audio_channel && audioInput(l) && (l->show_mask.load() & (1u << ch)))
            audioFrame(l, data, h.length, h.ms);
        return;
    }
    l->current_date = h.date;
    const uint32_t bit = 1u << ch;
    h264_nal_t units[live_limits::kMaxNalUnits];
    const int n = dl_live_nal_list(data, h.length, units, live_limits::kMaxNalUnits);
    if (n < 0 || !(l->show_mask.load() & bit)) {
        l->key_wait[ch] = 1;
        return;
    }
    if (!decodePicture(l, ch, ch, units, n, h.date, h.ms))
        return;
    int pacing = l->pacing_channel.load();
    if (pacing < 0 || pacing >= 32 || (l->event_mask[LIVE_EV4].load() & (1u << pacing))) {
        l->pacing_channel = ch;
        pacing = ch;
    }
    if (ch == pacing) {
        pace(l, h.ms, -1500, 1500);
        skipAdapt(l, h.load, h.applied);
    }
}

// Frame 0x811E of a split screen: one picture composed by the device, decoded in slot 0.
void frame811e(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    FrameHead h;
    if (!frameHead(p, len, h))
        return;
    if (h.length == 0) {
        dl_live_clock_wait(l->thread, kEmptySplitWaitMs);
        return;
    }
    if (h.length > len - 20) {
        if (!h.audio)
            l->key_wait[0] = 1;
        return;
    }
    const uint8_t* data = p + 20;
    if (h.audio) {
        if (audioInput(l))
            audioFrame(l, data, h.length, h.ms);
        return;
    }
    l->current_date = h.date;
    h264_nal_t units[live_limits::kMaxNalUnits];
    const int n = dl_live_nal_list(data, h.length, units, live_limits::kMaxNalUnits);
    if (n < 0)
        l->key_wait[0] = 1;
    else if (decodePicture(l, 0, -1, units, n, h.date, h.ms) && h.ch == l->pacing_channel.load())
        pace(l, h.ms, -1500, 1500);
    skipAdapt(l, h.load, h.applied);
}

// The keep-alive of the frame answers: once every 5 seconds. False when a send failed.
bool keepAlive(pelvar_live_t* l)
{
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (now / 5 == l->last_keepalive / 5)
        return true;
    l->last_keepalive = now;
    return sendLe(l->ra, 0x1008, {20}) >= 0 && sendLe(l->ra, 0x1009, {20}) >= 0;
}

// Frame 0x8119 of the old protocol, the answer to one request; the frame's payload only (no
// acknowledgement, no keep-alive).
void frame8119(pelvar_live_t* l, const uint8_t* p, uint32_t len)
{
    if (len < 16)
        return;
    const int applied = le16s(p);
    const int load = le16s(p + 2);
    const int32_t date = static_cast<int32_t>(le32(p + 4));
    const int32_t ms = static_cast<int32_t>(le32(p + 8));
    const int32_t dataLen = static_cast<int32_t>(le32(p + 12));
    l->current_date = date;
    if (dataLen <= 0) {
        dl_live_clock_wait(l->thread, kNoFrameWaitMs);
        return;
    }
    const int ch = std::clamp(l->current_channel, 0, live_limits::kCameras - 1);
    if (static_cast<uint32_t>(dataLen) > len - 16) {
        l->key_wait[ch] = 1;
        return;
    }
    h264_nal_t units[live_limits::kMaxNalUnits];
    const int n =
        dl_live_nal_list(p + 16, static_cast<uint32_t>(dataLen), units, live_limits::kMaxNalUnits);
    if (n < 0) {
        l->key_wait[ch] = 1;
        return;
    }
    if (decodePicture(l, ch, ch, units, n, date, ms))
        pace(l, ms, -200, 1500);
    skipAdapt(l, load, applied);
}

} // namespace

int dl_live_gen2_old_packet(pelvar_live_t* l, uint16_t cmd, const uint8_t* p, uint32_t len)
{
    if (cmd == 0x8119) {
        frame8119(l, p, len);
        return 1;
    }
    if (cmd == 0x1008)
        dl_live_event_list(l, p, len);
    else if (cmd == 0x1009)
        dl_live_device_log(l, p, len);
    return 0;
}

int dl_live_gen2_multi_packet(pelvar_live_t* l, uint16_t cmd, const uint8_t* p, uint32_t len)
{
    if (cmd == 0x811E) {
        frame811e(l, p, len);
        return 1;
    }
    return dl_live_gen2_old_packet(l, cmd == 0x8119 ? 0 : cmd, p, len);
}

int dl_live_gen2_packet(pelvar_live_t* l, uint16_t cmd, const uint8_t* p, uint32_t len)
{
    switch (cmd) {
    case 0x1009:
        dl_live_device_log(l, p, len);
        break;
    case 0x100B:
        if (len > 0)
            dl_live_storage(l, p, len, HNQ_FRAMING_55AA);
        break;
    case 0x811C:
        dl_live_status_811c(l, p, len);
        return 1;
    case 0x811D:
        ++l->gen2_frames;
        frame811d(l, p, len);
        break;
    default:
        break;
    }
    return 0;
}

int dl_live_gen3_packet(pelvar_live_t* l, uint16_t cmd, const uint8_t* p, uint32_t len)
{
    if (cmd != 0x811D)
        return dl_live_gen2_packet(l, cmd, p, len);
    ++l->gen2_frames;
    if (len < 20)
        return 0;
    const uint32_t dataLen = le32(p + 16) & 0xFFFFFF;
    if (dataLen == 0)
        return 0;
    // Pictures of these devices need a decoder the library does not have.
    if (le16(p + 2) == 0)
        return -1;
    const int ch = le16s(p);
    const int a = l->audio_channel;
    if (dataLen > len - 20 || ch != a || a < 0 || a >= l->ra->num_audio_in || a >= 32)
        return 0;
    const int32_t ms = static_cast<int32_t>(le32(p + 12));
    const uint8_t* data = p + 20;
    if (dl_live_rec_on(l))
        dl_live_rec_audio(l, a, l->current_date, ms, data, static_cast<int>(dataLen));
    live_frame_t* f = dl_live_frame_new(static_cast<int>(dataLen), live_limits::kFramePadding);
    if (!f)
        return 0;
    f->date = l->current_date;
    f->time = ms;
    f->channel = a;
    std::memcpy(f->data(), data, dataLen);
    dl_live_append(l, live_limits::kAudioSlot, f);
    return 0;
}

namespace {

// Status requests owed to the device, each with the steady time it is due.
struct Asks
{
    std::vector<double> due;
};

int sendStatusAsk(pelvar_live_t* l)
{
    const int channels = channelCount(l);
    std::vector<uint8_t> b(12 + 4 * static_cast<size_t>(channels));
    hnq_ra_put_word(HNQ_FRAMING_55AA, b.data(), hnq_ra_cam_mask(l->ra) & l->show_mask.load());
    hnq_ra_put_word(HNQ_FRAMING_55AA, b.data() + 4, static_cast<uint32_t>(l->audio_channel));
    const uint32_t skip =
        static_cast<uint32_t>(l->skip_changed) * 65536u + static_cast<uint32_t>(l->skip_value);
    for (int c = 0; c < channels; ++c)
        hnq_ra_put_word(HNQ_FRAMING_55AA, b.data() + 8 + 4 * c, skip);
    hnq_ra_put_word(HNQ_FRAMING_55AA, b.data() + 8 + 4 * channels, l->event_cb.load() ? 1 : 0);
    l->skip_changed = 0;
    return hnq_ra_send(l->ra, 0x811C, b.data(), static_cast<uint32_t>(b.size()));
}

// Receives until the answer with the command arrives; what comes before it is dropped.
bool answerOf(pelvar_live_t* l, uint16_t cmd)
{
    hnq_ra_t* s = l->ra;
    while (!hnq_thread_stopping(l->thread)) {
        if (!hnq_ra_recv(s))
            return false;
        if (s->rx_cmd == cmd)
            return true;
    }
    hnq_ra_fail(s, dl_reason::Recv);
    return false;
}

int startAnswer(pelvar_live_t* l, uint16_t cmd, bool storageCase)
{
    if (!answerOf(l, cmd))
        return fail(l);
    const int reason = dl_live_start_reason(hnq_ra_payload(l->ra), l->ra->rx_len, storageCase);
    return reason ? refuse(l, reason) : 0;
}

// The device's ports: its own answer, or read off its web page.
int ports(pelvar_live_t* l)
{
    if (!l->fn_notify)
        return 0;
    hnq_ra_t* s = l->ra;
    if (hnq_ra_send(s, 0x100A, nullptr, 0) < 0 || !answerOf(l, 0x100A))
        return fail(l);
    if (s->rx_len >= 12) {
        const uint8_t* p = hnq_ra_payload(s);
        dl_module_notify(l, CB_PELVAR_LIVE_PORT1, static_cast<int32_t>(le32(p)));
        dl_module_notify(l, CB_PELVAR_LIVE_PORT2, static_cast<int32_t>(le32(p + 4)));
        dl_module_notify(l, CB_PELVAR_LIVE_PORT3, static_cast<int32_t>(le32(p + 8)));
        return 0;
    }
    if (hnq_ra_send(s, 0x0003, kPortQuery, sizeof kPortQuery) < 0 || !answerOf(l, 0x0003))
        return fail(l);
    int first = 0, second = kDefaultWebPort;
    const char* text = reinterpret_cast<const char*>(hnq_ra_payload(s));
    const size_t n = s->rx_len;
    // The page text carries no terminator of its own.
    const char* at = static_cast<const char*>(memmem(text, n, kPortKey, sizeof kPortKey - 1));
    if (at) {
        const std::string rest(at, std::min<size_t>(64, n - static_cast<size_t>(at - text)));
        if (std::sscanf(rest.c_str(), "location.host, %d, %d", &first, &second) < 2)
            second = kDefaultWebPort;
    }
    dl_module_notify(l, CB_PELVAR_LIVE_PORT1, second);
    dl_module_notify(l, CB_PELVAR_LIVE_PORT2, kDefaultWebPort);
    dl_module_notify(l, CB_PELVAR_LIVE_PORT3, kDefaultHttpPort);
    return 0;
}

int32_t word(const hnq_msg_t& m, int i)
{
    int32_t v;
    std::memcpy(&v, m.data + 4 * (i - 2), sizeof v);
    return v;
}

uint8_t* packetOf(const hnq_msg_t& m)
{
    uint8_t* packet = nullptr;
    std::memcpy(&packet, m.data + (kLiveMsgPointerWord - 2) * 4, sizeof packet);
    return packet;
}

int ptz(pelvar_live_t* l, int command, int channel, int param)
{
    if (command == 100)
        return hnq_ra_send(l->ra, 0x1012, nullptr, 0) < 0 ? -1 : 0;
    return sendLe(l->ra, 0x1011, {channel, command, param}) < 0 ? -1 : 0;
}

// A talk packet prepared with room for the 8-byte header in front of its length bytes, or an
// empty one.
void sendTalk(pelvar_live_t* l, const hnq_msg_t& m)
{
    uint8_t* packet = packetOf(m);
    if (!packet) {
        hnq_ra_send(l->ra, 0x8210, nullptr, 0);
        return;
    }
    const uint32_t len = static_cast<uint32_t>(word(m, 3));
    packet[0] = 0xAA;
    packet[1] = 0x55;
    packet[2] = 0x10;
    packet[3] = 0x82;
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = static_cast<uint8_t>(len >> (8 * i));
    hnq_ra_send_raw(l->ra, packet, len + kHeadSize);
    std::free(packet);
}

// One request of the new protocol (gen3: the sound-only loop of generation 3); -1 when a send
// that ends the loop failed.
int request(pelvar_live_t* l, const hnq_msg_t& m, bool gen3)
{
    hnq_ra_t* s = l->ra;
    switch (m.type) {
    case LIVE_REQ_PTZ:
        return ptz(l, word(m, 2), word(m, 3), word(m, 4));
    case LIVE_REQ_AUDIO: {
        int a = word(m, 2);
        if (a < 0 || a >= s->num_audio_in)
            a = s->num_audio_in;
        l->audio_channel = a; // the next status request carries it
        break;
    }
    case LIVE_REQ_SHOW:
        l->show_mask = static_cast<uint32_t>(word(m, 2));
        l->pacing_channel = -1;
        break;
    case LIVE_REQ_SD_INFO:
        hnq_ra_send(s, 0x100B, nullptr, 0);
        break;
    case LIVE_REQ_REBOOT:
        hnq_ra_send(s, 0x0003, "reboot", 7);
        break;
    case LIVE_REQ_SOUND:
        if (gen3)
            sendTalk(l, m);
        else
            std::free(packetOf(m));
        break;
    case LIVE_REQ_SHOW_EX:
        l->show_mask = static_cast<uint32_t>(word(m, 2) | word(m, 3) | word(m, 4));
        l->pacing_channel = -1;
        break;
    case LIVE_REQ_ALARM:
        if (gen3)
            sendLe(s, 0x100C, {word(m, 2), word(m, 3)});
        break;
    case LIVE_REQ_START_BACKUP:
        if (gen3)
            dl_live_rec_start(l, word(m, 2));
        break;
    case LIVE_REQ_STOP_BACKUP:
        if (gen3)
            dl_live_rec_close(l);
        break;
    case LIVE_REQ_BACKUP_PLAYER:
        if (gen3) {
            dl_module_set_reason(l, kReasonNoPlayer, nullptr, 0);
            dl_module_notify(l, CB_PELVAR_REASON, -1);
        }
        break;
    default:
        break;
    }
    return 0;
}

// Waits up to ms for a packet and receives it: 1 received, 0 nothing yet, -1 failed (the
// handle then holds the session's reason).
int receive(pelvar_live_t* l, int ms)
{
    hnq_ra_t* s = l->ra;
    const int ready = hnq_ra_wait_readable(s, ms);
    if (ready < 0) {
        hnq_ra_fail(s, dl_reason::Recv);
        return fail(l);
    }
    if (ready == 0)
        return 0;
    return hnq_ra_recv(s) ? 1 : fail(l);
}

// Every channel decodes with a decoder of its own: a decoder keeps one channel's reference
// picture. Slot 0's is made at the start; failing that, the stream cannot start.
int resetDecoders(pelvar_live_t* l)
{
    for (int c = 0; c < live_limits::kCameras; ++c) {
        live_slot_t& slot = l->slot[c];
        if (slot.decoder) {
            hnq_codec_delete(slot.decoder);
            slot.decoder = nullptr;
        }
    }
    l->slot[0].decoder = hnq_codec_new(HNQ_CODEC_H264);
    return l->slot[0].decoder ? 0 : refuse(l, kReasonH264);
}

// A stream loop's start: every channel waits for a key frame, pacing and keep-alive start
// afresh, and the decoders are reset.
int startLoop(pelvar_live_t* l)
{
    for (int& w : l->key_wait)
        w = 1;
    l->pace_anchor_time = 0;
    l->last_keepalive = 0;
    return resetDecoders(l);
}

// The start shared by generation 2 new and generation 3: 0x8114 with every shown channel and
// bits 16 to 31 set, its answer, the ports, the first status requests.
int startNew(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    const uint32_t show = (hnq_ra_cam_mask(s) & 0xFFFFu & l->show_mask.load()) | 0xFFFF0000u;
    if (sendLe(s, 0x8114, {static_cast<int32_t>(show), l->skip_value, l->audio_channel}) < 0)
        return fail(l);
    if (startAnswer(l, 0x8114, true) != 0 || ports(l) != 0)
        return -1;
    for (int i = 0; i < l->start_repeat; ++i)
        if (sendStatusAsk(l) < 0)
            return fail(l);
    return 0;
}

// The passes of the new protocol after its start. Generation 3 waits for the next status
// request as the 0x5AA5 loop does; generation 2 only when no frame came since the last report.
int runNew(pelvar_live_t* l, bool gen3)
{
    Asks asks;
    int framesAtReport = l->gen2_frames;
    double previousReport = -1.0;
    while (!hnq_thread_stopping(l->thread)) {
        hnq_msg_t m{};
        while (hnq_thread_get(l->thread, &m, 0) == 0)
            if (request(l, m, gen3) != 0)
                return fail(l);
        const double now = dl_live_now();
        while (!asks.due.empty() && asks.due.front() <= now) {
            asks.due.erase(asks.due.begin());
            if (sendStatusAsk(l) < 0)
                return fail(l);
        }
        int wait = kPassWaitMs;
        if (!asks.due.empty())
            wait = std::clamp(static_cast<int>(asks.due.front() - now) + 1, 0, kPassWaitMs);
        const int got = receive(l, wait);
        if (got < 0)
            return -1;
        if (got == 0)
            continue;
        hnq_ra_t* s = l->ra;
        const int r = gen3 ? dl_live_gen3_packet(l, s->rx_cmd, hnq_ra_payload(s), s->rx_len)
                           : dl_live_gen2_packet(l, s->rx_cmd, hnq_ra_payload(s), s->rx_len);
        if (r < 0)
            return refuse(l, kReasonH264);
        if (r != 1)
            continue;
        // The loop goes on receiving while the next request waits.
        double w = 0;
        if (gen3) {
            const double full = std::max(0.0, l->frame_interval.load() * 1000.0 - 5.0);
            const double tod = dl_time_of_day_ms();
            w = previousReport < 0 ? full : std::clamp(full - (tod - previousReport), 0.0, full);
            previousReport = tod;
        } else if (l->gen2_frames == framesAtReport) {
            w = kNoFrameWaitMs;
        }
        if (l->show_mask.load() == 0)
            w += kHiddenWaitMs;
        framesAtReport = l->gen2_frames;
        asks.due.push_back(dl_live_now() + w);
    }
    return 0;
}

int loopGen2New(pelvar_live_t* l)
{
    dl_live_clear_older_status(l);
    if (resetDecoders(l) != 0 || startNew(l) != 0)
        return -1;
    return runNew(l, false);
}

// Generation 3: cameras need a decoder of a kind the codec objects refuse; a device without
// cameras streams its G.723 sound through the audio slot's decode thread.
int loopGen3(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    l->multi_view = 0;
    dl_live_clear_older_status(l);
    if (startNew(l) != 0)
        return -1;
    if (s->num_cam > 0) {
        l->slot[0].kind = 2;
        return refuse(l, kReasonH264);
    }
    l->caps_audio = kG723Flag;
    l->caps_audio_rate = kG723Rate;
    dl_live_reset_anchor(l);
    dl_live_start_slot(l, live_limits::kAudioSlot, HNQ_CODEC_G723, 0);
    const int rc = runNew(l, true);
    // A recording ends with its session thread.
    dl_live_rec_close(l);
    return rc;
}

// A request the old protocol and the split screen have no command for: only a talk packet it
// carries is freed.
hnq_msg_t dropped(const hnq_msg_t& m)
{
    hnq_msg_t out = m;
    if (out.type != LIVE_REQ_SOUND)
        out.type = 0;
    return out;
}

// Generation 2, old protocol: one channel, one frame per request.
int loopGen2Old(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    const int channels = channelCount(l);
    if (l->current_channel < 0 || l->current_channel >= channels)
        l->current_channel = 0;
    if (startLoop(l) != 0)
        return -1;
    if (sendLe(s, 0x8114, {l->current_channel, l->skip_value}) < 0)
        return fail(l);
    if (startAnswer(l, 0x8114, true) != 0)
        return -1;
    for (int i = 0; i < l->start_repeat; ++i)
        if (sendLe(s, 0x8119, {l->skip_value, 0}) < 0)
            return fail(l);
    while (!hnq_thread_stopping(l->thread)) {
        hnq_msg_t m{};
        if (hnq_thread_get(l->thread, &m, 0) == 0) {
            if (m.type == LIVE_REQ_PTZ && ptz(l, word(m, 2), l->current_channel, word(m, 4)) != 0)
                return fail(l);
            if (m.type != LIVE_REQ_PTZ)
                request(l, dropped(m), false); // frees what the message carries, sends nothing
        }
        const int got = receive(l, kPassWaitMs);
        if (got < 0)
            return -1;
        if (got == 0)
            continue;
        if (s->rx_cmd == 0x8119) {
            // Every frame is answered with the next request, before anything else.
            if (sendLe(s, 0x8119, {l->skip_value, l->skip_changed}) < 0)
                return fail(l);
            l->skip_changed = 0;
            if (!keepAlive(l))
                return fail(l);
        }
        dl_live_gen2_old_packet(l, s->rx_cmd, hnq_ra_payload(s), s->rx_len);
    }
    return 0;
}

// The split type and first channel the device can show, and an audio input it has.
void normaliseSplit(pelvar_live_t* l)
{
    const int channels = channelCount(l);
    if (l->split_type <= 0 || l->split_type > channels)
        l->split_type = channels;
    if (l->audio_channel < 0 || l->audio_channel >= l->ra->num_audio_in)
        l->audio_channel = l->ra->num_audio_in;
    if (l->split_first < 0 || l->split_first >= channels || l->split_type <= 0)
        l->split_first = 0;
    else
        l->split_first = l->split_first / l->split_type * l->split_type;
}

// The first frame requests of a split screen; flag is 1 at the start, 0 after a new split.
int sendSplitAsks(pelvar_live_t* l, int flag)
{
    for (int i = 0; i < l->start_repeat; ++i)
        if (sendLe(l->ra, 0x811E, {l->skip_value, flag}) < 0)
            return -1;
    return 0;
}

// Message 2 while the split screen runs: the device is stopped, then started on the new split.
int newSplit(pelvar_live_t* l, int type, int first)
{
    if (type == l->split_type && first == l->split_first)
        return 0;
    l->split_type = type;
    l->split_first = first;
    hnq_ra_t* s = l->ra;
    if (hnq_ra_send(s, 0x8111, nullptr, 0) < 0 || !answerOf(l, 0x8111))
        return fail(l);
    if (sendLe(s, 0x8110, {type, first, l->audio_channel, 0, l->skip_value}) < 0 ||
        !hnq_ra_recv(s) || sendSplitAsks(l, 0) < 0)
        return fail(l);
    return 0;
}

// Generation 2, split screen: the device composes the shown channels into one picture.
int loopGen2Multi(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    if (startLoop(l) != 0)
        return -1;
    normaliseSplit(l);
    if (sendLe(s, 0x8110, {l->split_type, l->split_first, l->audio_channel}) < 0)
        return fail(l);
    if (startAnswer(l, 0x8110, false) != 0)
        return -1;
    if (sendSplitAsks(l, 1) < 0 || sendLe(s, 0x1008, {20}) < 0 || sendLe(s, 0x1009, {20}) < 0)
        return fail(l);
    while (!hnq_thread_stopping(l->thread)) {
        hnq_msg_t m{};
        if (hnq_thread_get(l->thread, &m, 0) == 0) {
            int rc = 0;
            if (m.type == LIVE_REQ_PTZ) {
                rc = ptz(l, word(m, 2), word(m, 3), word(m, 4));
            } else if (m.type == LIVE_REQ_MULTI_VIEW) {
                rc = newSplit(l, word(m, 2), word(m, 3));
            } else if (m.type == LIVE_REQ_AUDIO) {
                int a = word(m, 2);
                if (a < 0 || a >= s->num_audio_in)
                    a = s->num_audio_in;
                if (a != l->audio_channel) {
                    l->audio_channel = a;
                    rc = sendLe(s, 0x8113, {a}) < 0 ? -1 : 0;
                }
            } else {
                request(l, dropped(m), false);
            }
            if (rc != 0)
                return fail(l);
        }
        const int got = receive(l, kPassWaitMs);
        if (got < 0)
            return -1;
        if (got == 0)
            continue;
        if (s->rx_cmd == 0x811E) {
            if (sendLe(s, 0x811E, {l->skip_value, l->skip_changed}) < 0)
                return fail(l);
            l->skip_changed = 0;
        }
        if (dl_live_gen2_multi_packet(l, s->rx_cmd, hnq_ra_payload(s), s->rx_len) == 1 &&
            !keepAlive(l))
            return fail(l);
    }
    return 0;
}

} // namespace

void dl_live_clear_older_status(pelvar_live_t* l)
{
    l->status_count = 0;
    for (int i : {LIVE_EV4, LIVE_EV1, LIVE_EV2, LIVE_EV5})
        l->event_mask[i] = 0;
    l->pacing_channel = -1;
    l->pace_anchor_time = 0;
    for (int& w : l->key_wait)
        w = 1;
}

int dl_live_stream_55aa(pelvar_live_t* l)
{
    hnq_ra_t* s = l->ra;
    if (s->gen == 1)
        return refuse(l, kReasonMpeg4);
    if (s->gen == 3)
        return loopGen3(l);
    if (s->gen != 2)
        return refuse(l, kReasonNotSupported);
    if (l->multi_view)
        return loopGen2Multi(l);
    return s->has_rights ? loopGen2New(l) : loopGen2Old(l);
}
