// The Pinetron source's network side as a recorder drives it: the source sends its request on
// one end of a socket pair and reads the answer from it with its own socket handlers (status
// line, the 401 head and body, the authorised request, then the stream or the chunked status
// reports: size lines and bodies). The input is what the recorder sends, written in pieces
// cut where the second byte says, each read by the source before the next is written; then
// the recorder hangs up. The first byte picks the source and the parameters. One source of each
// mode serves every input, and the io_context is run here, on the fuzzing thread.
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "device/PinetronFuzzParams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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
    source.ReadFromConnection(pinetronfuzz::parameters(pick), pair[0]);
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
