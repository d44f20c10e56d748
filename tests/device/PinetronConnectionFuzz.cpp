// The Pinetron source's network side as a recorder drives it: the source sends its request and
// reads the answer with the steps it takes on a connection (status line, the 401 head and body,
// the authorised request, then the stream or the chunked status reports: size lines and
// bodies). The input is what the recorder sends, arriving in pieces cut where the second byte
// says, each read on its own as a socket read returns what one segment brought; then the
// recorder hangs up. The first byte picks the source and the parameters. The recorder lives in
// memory, so an input costs no socket, no poller and no timer. One source of each mode serves
// every input, and the io_context is run here, on the fuzzing thread. The parameters of each pick
// and the list of cuts are kept from input to input, so the harness itself allocates nothing.
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "device/PinetronFuzzParams.h"
#include "fuzz/QuietStdout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzquiet::discardStdout(); // a refused answer prints its status code
    if (size < 2)
        return 0;
    static CNetworkService service; // never started: its io_context runs on this thread
    static MediaSource_Pinetron streamSource(MediaSource_Pinetron::MODE_STREAM, &service);
    static MediaSource_Pinetron eventSource(MediaSource_Pinetron::MODE_EVENT, &service);
    boost::asio::io_context& io = service.GetIOService();
    static std::array<std::unique_ptr<OPENSOURCEPARAM>, 256> paramsOfPick;
    static std::vector<std::size_t> cuts = [] {
        std::vector<std::size_t> v;
        v.reserve(4);
        return v;
    }();

    const std::uint8_t pick = data[0];
    const std::uint32_t split = data[1]; // picks the cuts: none when a multiple of 5
    data += 2;
    size -= 2;

    // Up to four cuts at places that follow from the second byte: every boundary of a reply
    // gets split somewhere, and each input costs a few reads, not one per byte.
    cuts.clear();
    std::uint32_t state = split;
    for (std::uint32_t k = split % 5; k > 0 && size > 1; --k) {
        state = state * 1103515245u + 12345u;
        cuts.push_back(1 + (state >> 8) % (size - 1));
    }
    std::unique_ptr<OPENSOURCEPARAM>& params = paramsOfPick[pick];
    if (!params)
        params = std::make_unique<OPENSOURCEPARAM>(pinetronfuzz::parameters(pick));
    MediaSource_Pinetron& source = (pick & 1) ? eventSource : streamSource;
    source.ReadFromMemoryConnection(*params, data, size, cuts);
    io.restart();
    while (io.poll() > 0)
        io.restart();
    return 0;
}
