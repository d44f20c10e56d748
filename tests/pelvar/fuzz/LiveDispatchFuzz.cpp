// Packets of a 0x5AA5 live stream, as arbitrary (command, payload) sequences, into the live
// loop's dispatch on a handle without a connection.
//
// Input: records of a big-endian u16 command, a u16 payload length and that many bytes (cut to
// what is left).
//
// The channel slots have their decode threads, so frames really queue, are taken, passed to an av
// callback that reads every byte, and are emptied by video-loss reports while the threads run;
// what is still queued after an input is dropped.

#include "pelvar.h"
#include "pelvar/src/live/pelvar_live.h"

#include <cstddef>
#include <cstdint>

namespace {

volatile uint32_t g_sink;

void readAll(void*, int, const pelvar_time_t* time, const pelvar_picture_t*,
             const pelvar_frame_t* frame, const pelvar_audio_t* audio)
{
    uint32_t sum = static_cast<uint32_t>(time->millisecond);
    if (frame)
        for (int i = 0; i < frame->length; ++i)
            sum += frame->data[i];
    if (audio)
        for (int i = 0; i < audio->length / 2; ++i)
            sum += static_cast<uint16_t>(audio->samples[i]);
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void* h = [] {
        void* handle = pelvar_live_new(1, 0);
        pelvar_live_t* l = dl_live_check(handle);
        l->ra->num_cam = 32;
        l->ra->num_sensor = 16;
        l->ra->num_alarm = 32;
        pelvar_live_set_dec_mode(handle, 1);
        pelvar_live_set_buffering(handle, 0);
        pelvar_live_set_av_cb(handle, readAll, nullptr);
        for (int n = 0; n < live_limits::kCameras; ++n)
            dl_live_start_slot(l, n, 0, n & 1);
        dl_live_start_slot(l, live_limits::kAudioSlot, 256, 0);
        return handle;
    }();
    pelvar_live_t* l = dl_live_check(h);
    l->status_count = 0;
    size_t at = 0;
    while (size - at >= 4) {
        const uint16_t cmd = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        size_t len = static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
        at += 4;
        if (len > size - at)
            len = size - at;
        dl_live_dispatch(l, cmd, data + at, static_cast<uint32_t>(len));
        at += len;
    }
    for (int n = 0; n < live_limits::kSlots; ++n)
        dl_live_empty_slot(l, n);
    return 0;
}
