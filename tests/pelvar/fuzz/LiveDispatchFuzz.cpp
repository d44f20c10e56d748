// Packets of a 0x5AA5 live stream, as arbitrary (command, payload) sequences, into the live
// loop's dispatch on a handle without a connection.
//
// Input: records of a big-endian u16 command, a u16 payload length and that many bytes (cut to
// what is left).

#include "pelvar.h"
#include "pelvar/src/pelvar_live.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void* h = [] {
        void* handle = pelvar_live_new(1, 0);
        pelvar_live_t* l = dl_live_check(handle);
        l->ra->num_cam = 32;
        l->ra->num_sensor = 16;
        l->ra->num_alarm = 32;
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
    return 0;
}
