// Feeds one UDP datagram through the discovery answer reader.
#include "device/HarloProtocol.h"

#include <cstddef>
#include <cstdint>

namespace {
volatile std::size_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copied so that reads past the datagram's end land outside an allocation.
    Harlo::Bytes own(data, data + size);
    Harlo::AnsDiscovery a;
    if (a.Parse(Harlo::ByteView(own.data(), own.size())) == Harlo::ParseError::None)
        g_sink = a.model.size() + a.address.size() + a.name.size() + a.VersionText().size() +
                 a.MacText().size() + a.servicePort + a.cameraCount + a.relayCount;
    return 0;
}
