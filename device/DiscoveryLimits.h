#pragma once

// Tunables of broadcast sockets and device discovery, shared by the code and its tests.

#include <chrono>
#include <cstddef>

namespace DiscoveryLimits {

using namespace std::chrono_literals;

// Receive buffer of each broadcast socket; a longer datagram is cut to this.
constexpr std::size_t kDatagramBuffer = 10240;

// After a failed receive a socket waits this long before it receives again, so a socket that
// keeps failing cannot spin.
constexpr std::chrono::milliseconds kReceiveRetryDelay = 200ms;

// The address every broadcast goes to.
constexpr const char* kBroadcastAddress = "255.255.255.255";

// Ports the discovery thread searches on.
constexpr int kHarloPort = 1010;
constexpr int kPinetronPort = 9998; // and the next one
constexpr int kZubraPort = 0;       // not used: the device library picks its own

// Size of the request buffer each discovery owns for its whole life.
constexpr std::size_t kRequestBuffer = 1024;

} // namespace DiscoveryLimits
