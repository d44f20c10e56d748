#pragma once

// Tunables of the device communication layer, shared by the code and its tests.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace NetworkLimits {

using namespace std::chrono_literals;

// A connect, send or receive that has not completed within this time is reported as a failure
// (renewed by every new operation). Sockets take it as a constructor argument so tests can
// shorten it.
constexpr std::chrono::milliseconds kTcpOperationTimeout = 15s;

// Largest payload a recorder may announce in one packet header; anything larger is refused
// before a buffer is allocated.
constexpr std::uint32_t kMaxPacketPayload = 10u * 1024u * 1024u;

// Channels a recorder record can describe (stream table, timetable row width, masks in records).
constexpr int kMaxChannels = 128;

// Stream records kept per channel of a service-information answer.
constexpr int kMaxStreamsPerChannel = 4;

// Channels a channel mask covers.
constexpr int kMaskChannels = 32;

// Longest diagnostic text carried in a network result, NUL included.
constexpr std::size_t kNetworkMessageSize = 512;

// H.264 file source: the reader's buffer (a longer unit is skipped), the size of each read, and
// the pause before reading a file again after a whole pass delivered nothing.
constexpr std::size_t kFileReaderBuffer = 4u * 1024u * 1024u;
constexpr std::size_t kFileReadPiece = 4096;
constexpr std::chrono::milliseconds kFileIdlePause = 200ms;

} // namespace NetworkLimits

// Broadcast sockets and device discovery.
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
