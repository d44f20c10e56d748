// Feeds one UDP datagram through the Pinetron discovery answer reader.
#include "device/Discovery_Pinetron.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
volatile std::size_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copied so that reads past the datagram's end land outside an allocation.
    std::vector<char> own(data, data + size);
    FINDSTREAM r;
    if (CDiscovery_Pinetron::ParseAnswer(own.data(), static_cast<int>(own.size()), "10.0.0.1", &r))
        g_sink = std::strlen(r.name) + std::strlen(r.ip) + r.cameraCount + r.port + r.relayCount;
    return 0;
}
