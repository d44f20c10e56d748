// Fuzz target of the discovery answer reader: each input is one datagram as heard on the socket.
// Whatever the datagram, a found device's texts stay terminated inside their fields.
#include "pelvar/src/discovery/pelvar_pnp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The socket reads at most 1000 bytes; an exact-size copy lets the sanitizer see overreads.
    std::vector<char> datagram(data, data + (size < 1000 ? size : 1000));
    pelvar_pnp_device_t d;
    if (!dl_pnp_read_answer(datagram.data(), datagram.size(), &d))
        return 0;
    if (!std::memchr(d.ip, 0, sizeof d.ip) || !std::memchr(d.model, 0, sizeof d.model) ||
        !std::memchr(d.nickname, 0, sizeof d.nickname) || d.ip[0] == 0 || d.model[0] == 0)
        std::abort();
    return 0;
}
