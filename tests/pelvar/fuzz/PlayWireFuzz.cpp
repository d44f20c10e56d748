// Search answers and playback packets from a device, into the parsers and handlers that read
// them: month records, hour, minute and second masks, event-list pages of both forms, 0x55AA data
// blocks with generation-2 and generation-3 elements, the stream description and 0x5AA5 packets
// (on a play handle without a connection or decode threads).
//
// Input: byte 0 picks the reader; for 0x5AA5 packets, records of a big-endian u16 command, a u16
// payload length and that many bytes (cut to what is left).

#include "pelvar.h"
#include "pelvar/src/play/pelvar_play.h"
#include "pelvar/src/search/search_wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void* h = [] {
        pelvar_init();
        void* handle = pelvar_play_new(1);
        dl_play_check(handle)->cameras = 16;
        return handle;
    }();
    if (size < 1)
        return 0;
    pelvar_play_t* p = dl_play_check(h);
    const uint8_t kind = data[0];
    // An exact copy, so that a read past the answer is a read past the allocation.
    const std::vector<uint8_t> body(data + 1, data + size);
    const uint8_t* b = body.empty() ? nullptr : body.data();
    const size_t n = body.size();
    const bool be = kind & 0x80;
    switch (kind & 0x0F) {
    case 0: {
        std::vector<search_wire::Month> months(8);
        search_wire::parseMonths(b, n, n ? b[0] % 9 : 0, be, months.data());
        break;
    }
    case 1: {
        const int channels = n ? b[0] % 33 : 1;
        std::vector<uint64_t> rec(size_t(channels) + 1), ev(size_t(channels) + 1);
        search_wire::parseMasks(b, n, channels, be, rec.data(), ev.data());
        break;
    }
    case 2: {
        std::vector<search_wire::Event23> out;
        search_wire::parseEvents23(b, n, n ? b[0] : 0, out);
        break;
    }
    case 3: {
        std::vector<search_wire::Event4> out;
        search_wire::parseEvents4(b, n, n ? b[0] : 0, out);
        break;
    }
    case 4:
    case 5:
        p->ra->gen = (kind & 0x0F) == 4 ? 2 : 3;
        dl_play_block_55aa(p, b, static_cast<uint32_t>(n));
        break;
    case 6:
        dl_play_set_description(p, b, static_cast<uint32_t>(n));
        break;
    default: {
        p->ra->gen = 4;
        p->audio_channel = n ? b[0] % 18 : 0;
        size_t at = 0;
        while (n - at >= 4) {
            const uint16_t cmd = static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
            size_t len = static_cast<size_t>(b[at + 2] << 8 | b[at + 3]);
            at += 4;
            if (len > n - at)
                len = n - at;
            dl_play_dispatch_5aa5(p, cmd, b + at, static_cast<uint32_t>(len), false);
            at += len;
        }
        break;
    }
    }
    return 0;
}
