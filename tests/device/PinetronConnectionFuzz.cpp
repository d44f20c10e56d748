// The Pinetron source's network side as a recorder drives it: the source sends its request on
// one end of a socket pair and reads the answer from it with its own socket handlers (status
// line, the 401 head and body, the authorised request, then the stream or the chunked status
// reports: size lines and bodies). The input is what the recorder sends, written in pieces
// cut where the second byte says, each read by the source before the next is written; then
// the recorder hangs up. The first byte picks the source and the parameters. One source of each
// mode serves every input, and the io_context is run here, on the fuzzing thread.
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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

OPENSOURCEPARAM parameters(std::uint8_t pick)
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

// Runs what the source has to do until it waits on the socket again.
void runDry(boost::asio::io_context& io)
{
    io.restart();
    while (io.poll() > 0)
        io.restart();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static CNetworkService service; // never started: its io_context runs on this thread
    static MediaSource_Pinetron streamSource(MediaSource_Pinetron::MODE_STREAM, &service);
    static MediaSource_Pinetron eventSource(MediaSource_Pinetron::MODE_EVENT, &service);
    boost::asio::io_context& io = service.GetIOService();

    const std::uint8_t pick = data[0];
    const std::uint32_t split = data[1]; // picks the cuts: none when a multiple of 5
    data += 2;
    size -= 2;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // The recorder's end never blocks: what a source that stopped reading leaves is dropped.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    MediaSource_Pinetron& source = (pick & 1) ? eventSource : streamSource;
    source.ReadFromConnection(parameters(pick), pair[0]);
    runDry(io);

    // Up to four cuts at places that follow from the second byte: every boundary of a reply
    // gets split somewhere, and each input costs a few rounds on the socket, not one per byte.
    std::size_t cuts[5] = {};
    std::size_t count = 0;
    std::uint32_t state = split;
    for (std::uint32_t k = split % 5; k > 0 && size > 1; --k) {
        state = state * 1103515245u + 12345u;
        cuts[count++] = 1 + (state >> 8) % (size - 1);
    }
    std::sort(cuts, cuts + count);
    cuts[count++] = size;
    std::size_t at = 0;
    for (std::size_t c = 0; c < count; ++c) {
        while (at < cuts[c]) {
            const ssize_t sent = send(pair[1], data + at, cuts[c] - at, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            at += static_cast<std::size_t>(sent);
        }
        if (at < cuts[c])
            break; // the source stopped reading
        runDry(io);
    }
    close(pair[1]);
    runDry(io);
    return 0;
}
