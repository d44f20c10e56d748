// Feeds one stream body or one status chunk through the Pinetron source's readers, as if the
// recorder had sent it. The first byte picks the reader and the parameters. One source of each
// mode serves every input: each parse starts from the readers' first state, and a new source
// per input would spend most of the run allocating its frame buffer.
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

volatile unsigned g_sink;

// Reads every byte a record points at, so a length past the data shows under ASan.
void touch(const unsigned char* data, int length)
{
    if (length < 0)
        __builtin_trap();
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += data[i];
    g_sink = g_sink + sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static CNetworkService service; // never started: nothing here touches a socket
    const std::uint8_t pick = data[0];
    const bool status = pick & 1;
    OPENSOURCEPARAM p;
    p.host = "127.0.0.1";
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

    static MediaSource_Pinetron streamSource(MediaSource_Pinetron::MODE_STREAM, &service);
    static MediaSource_Pinetron eventSource(MediaSource_Pinetron::MODE_EVENT, &service);
    // Copied so that reads past the end land outside an allocation.
    const std::vector<unsigned char> body(data + 1, data + size);
    (status ? eventSource : streamSource).ParseFromMemory(p, body.data(), body.size());
    return 0;
}
