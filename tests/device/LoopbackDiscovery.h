#pragma once

#include "device/BroadcastSocket.h"

#include <net/if.h>

#include <vector>

namespace discoverytest {

// A search that opens its socket on 127.0.0.1 alone and sends there, to a responder's port.
inline BroadcastOptions loopbackTo(int targetPort)
{
    BroadcastOptions o;
    o.listAddresses = [] {
        return std::vector<HostIPv4Address>{{"lo", ::if_nametoindex("lo"), "127.0.0.1"}};
    };
    o.target = "127.0.0.1";
    o.targetPort = targetPort;
    return o;
}

} // namespace discoverytest
