// Feeds one stream body or one status chunk through the Pinetron source's readers, as if the
// recorder had sent it. The first byte picks the reader and the parameters. One source of each
// mode serves every input: each parse starts from the readers' first state, and a new source
// per input would spend most of the run allocating its frame buffer.
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "device/PinetronFuzzParams.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static CNetworkService service; // never started: nothing here touches a socket
    const std::uint8_t pick = data[0];
    const bool status = pick & 1;
    const OPENSOURCEPARAM p = pinetronfuzz::parameters(pick);

    static MediaSource_Pinetron streamSource(MediaSource_Pinetron::MODE_STREAM, &service);
    static MediaSource_Pinetron eventSource(MediaSource_Pinetron::MODE_EVENT, &service);
    // Copied so that reads past the end land outside an allocation.
    const std::vector<unsigned char> body(data + 1, data + size);
    (status ? eventSource : streamSource).ParseFromMemory(p, body.data(), body.size());
    return 0;
}
