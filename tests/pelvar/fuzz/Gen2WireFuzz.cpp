// What the older recorders send while live: NAL lists, event lists, device logs, status answers,
// and packet sequences into the packet handling of the generation-2 new-protocol, old-protocol
// and split-screen loops and of the generation-3 sound-only loop on a handle without a connection
// (frames decode in-thread and reach an av callback that reads every sample); "DVRS PACKET1.0"
// frame heads and frame packets.
//
// Input: a selector byte (0 NAL list, 1 event list, 2 device log, 3 status answer, 4-95 packets of
// the new protocol, 96-111 of generation 3, 112-119 a DVRS frame head, 120-127 a DVRS packet,
// 128-191 packets of the old protocol, 192-255 of the split screen; packets are records of a
// little-endian u16 command, a u16 payload length and that many bytes, cut to what is left), then
// the bytes. A DVRS packet gets the frame command at offset 24.

#include "pelvar.h"
#include "pelvar/src/live/live_dvrs.h"
#include "pelvar/src/live/live_older.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

volatile uint32_t g_sink;

void readAv(void*, int, const pelvar_time_t* time, const pelvar_picture_t* picture,
            const pelvar_frame_t*, const pelvar_audio_t* audio)
{
    uint32_t sum = static_cast<uint32_t>(time->millisecond);
    if (picture)
        for (int r = 0; r < picture->height; ++r)
            sum += picture->plane[0][r * picture->stride[0] + picture->width - 1];
    if (audio)
        for (int i = 0; i < audio->length / 2; ++i)
            sum += static_cast<uint16_t>(audio->samples[i]);
    g_sink = sum;
}

void readEvent(void*, const pelvar_time_t*, int type, int index, const char* text)
{
    g_sink = static_cast<uint32_t>(type + index) + static_cast<uint32_t>(std::strlen(text));
}

// Pacing waits cost nothing here.
double nowOf(void*)
{
    static double t = 1000000.0;
    return t += 40.0;
}

void waitOf(void*, hnq_thread_t*, int, int) {}

const live_clock_t kClock{nowOf, waitOf, nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void* h = [] {
        pelvar_init();
        dl_live_set_clock(&kClock);
        void* handle = pelvar_live_new(1, 0);
        pelvar_live_t* l = dl_live_check(handle);
        l->ra->num_cam = 16;
        l->ra->num_sensor = 16;
        l->ra->num_audio_in = 4;
        std::strcpy(l->ra->user, "admin");
        l->audio_channel = 1;
        l->active_run = l->starting_run = 1;
        pelvar_live_set_av_cb(handle, readAv, nullptr);
        pelvar_live_set_event_cb(handle, readEvent, nullptr);
        return handle;
    }();
    pelvar_live_t* l = dl_live_check(h);
    if (size < 1)
        return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    l->status_count = 0;
    l->current_date = 20261214;
    const uint32_t n = static_cast<uint32_t>(size);
    if (which >= 112 && which < 120) {
        live_dvrs_frame_t f;
        if (dl_live_dvrs_frame(data, n, &f)) {
            uint32_t sum = static_cast<uint32_t>(f.date + f.time + f.channel);
            for (uint32_t k = 0; k < f.length; ++k)
                sum += f.data[k];
            g_sink = sum;
        }
        return 0;
    }
    if (which >= 120 && which < 128) {
        std::vector<uint8_t> packet(data, data + size);
        if (packet.size() >= 28) {
            const uint8_t cmd[4] = {0x06, 0x13, 0, 0};
            std::memcpy(packet.data() + 24, cmd, 4);
        }
        if (dl_live_dvrs_packet(l, packet.data(), n) == 0 && size > 0 && (data[0] & 1))
            dl_live_dvrs_check(l);
        return 0;
    }
    switch (which) {
    case 0: {
        h264_nal_t units[live_limits::kMaxNalUnits];
        const int count = dl_live_nal_list(data, n, units, live_limits::kMaxNalUnits);
        uint32_t sum = 0;
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < units[i].length; ++k)
                sum += units[i].payload[k];
        g_sink = sum;
        break;
    }
    case 1:
        dl_live_event_list(l, data, n);
        break;
    case 2:
        dl_live_device_log(l, data, n);
        break;
    case 3:
        dl_live_status_811c(l, data, n);
        break;
    default: {
        size_t at = 0;
        while (size - at >= 4) {
            const uint16_t cmd = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
            size_t len = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
            at += 4;
            if (len > size - at)
                len = size - at;
            const uint32_t m = static_cast<uint32_t>(len);
            if (which < 96)
                dl_live_gen2_packet(l, cmd, data + at, m);
            else if (which < 112)
                dl_live_gen3_packet(l, cmd, data + at, m);
            else if (which < 192)
                dl_live_gen2_old_packet(l, cmd, data + at, m);
            else
                dl_live_gen2_multi_packet(l, cmd, data + at, m);
            at += len;
        }
        break;
    }
    }
    return 0;
}
