#pragma once

// The source parameters both Pinetron fuzz targets read with: the pick byte chooses the stream
// mode, the download form and the channel count; every callback touches what it is handed.
#include "device/IMediaSource.h"

#include <cstdint>

namespace pinetronfuzz {

inline volatile unsigned g_sink;

// Reads every byte a record points at, so a length past the data shows under ASan.
inline void touch(const unsigned char* data, int length)
{
    if (length < 0)
        __builtin_trap();
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += data[i];
    g_sink = g_sink + sum;
}

inline OPENSOURCEPARAM parameters(std::uint8_t pick)
{
    OPENSOURCEPARAM p;
    p.host = "127.0.0.1";
    p.port = 80;
    p.user = "admin";
    p.password = "1234";
    p.streamMode = (pick >> 1) % 3;
    p.downloadForm = (pick & 8) ? 100 : 0;
    p.channelCount = (pick >> 4) * 2 + 1; // 1..31
    p.channelMask = 0xFFFF;
    p.videoCallback = [](READVSTREAM* v) { touch(v->data, v->length); };
    p.audioCallback = [](READASTREAM* a) { touch(a->data, a->length); };
    p.downloadCallback = [](DOWNLOADDATA* d) {
        if (d->data)
            touch(d->data, d->length);
    };
    p.eventCallback = [](EVENTDATA* e) { g_sink = g_sink + e->eventChannel + e->eventType; };
    p.networkStatusCallback = [](int, int, int code, const char* text, int, std::int64_t) {
        g_sink = g_sink + code + static_cast<unsigned char>(text[0]);
    };
    p.systemTimeCallback = [](SYSTEIMTIMEINFO* t) { g_sink = g_sink + t->currentTime.size(); };
    p.systemInfoCallback = [](SYSTEMINFO* s) { g_sink = g_sink + s->hardDisk.size(); };
    p.recordStateCallback = [](RECINFO* r) { g_sink = g_sink + r->recording; };
    p.audioChannelCallback = [](RECINFO* r) { g_sink = g_sink + r->audioChannel; };
    return p;
}

} // namespace pinetronfuzz
